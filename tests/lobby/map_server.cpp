#include "map_server.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "harness/programs.hpp"
#include "runtime/use_tuple.hpp"
#include "support/program.hpp"

namespace sc2v::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// An io_context on a thread of its own, accepting on 127.0.0.1 with an ephemeral port and
// running `session` for each connection. Destroying it stops the thread and drops every session.
class Loop {
public:
    using Session = std::function<asio::awaitable<void>(tcp::socket)>;

    explicit Loop(Session session) : acceptor_(ctx_, {asio::ip::address_v4::loopback(), 0})
    {
        port_ = acceptor_.local_endpoint().port();
        asio::co_spawn(ctx_, accept_all(acceptor_, std::move(session)), asio::detached);
        thread_ = std::thread([this] { ctx_.run(); });
    }

    ~Loop()
    {
        ctx_.stop();
        thread_.join();
    }

    std::uint16_t port() const { return port_; }

private:
    static asio::awaitable<void> accept_all(tcp::acceptor& acceptor, Session session)
    {
        for (;;) {
            auto [error, socket] = co_await acceptor.async_accept(use_tuple);
            if (error)
                co_return;
            asio::co_spawn(acceptor.get_executor(), session(std::move(socket)), asio::detached);
        }
    }

    asio::io_context ctx_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

namespace {

void openssl(const std::filesystem::path& folder, const std::vector<std::string>& args)
{
    auto run = run_program(test::programs::openssl, args, "", folder);
    if (run.exit_status != 0)
        throw std::runtime_error("openssl failed: " + run.err);
}

// Makes `name`.key and `name`.pem: an authority when `issuer` is empty, else a server
// certificate for `host` signed by `issuer`.
void make_cert(const std::filesystem::path& folder, const std::string& name, const std::string& host,
               const std::string& issuer)
{
    std::vector<std::string> args{
        "req",        "-x509", "-newkey", "ec",      "-pkeyopt",    "ec_paramgen_curve:prime256v1",
        "-nodes",     "-days", "2",       "-keyout", name + ".key", "-out",
        name + ".pem"};
    if (issuer.empty()) {
        args.insert(args.end(), {"-subj", "/CN=" + name});
    } else {
        args.insert(args.end(),
                    {"-subj", "/CN=" + host, "-CA", issuer + ".pem", "-CAkey", issuer + ".key", "-addext",
                     "subjectAltName=DNS:" + host, "-addext", "basicConstraints=critical,CA:FALSE"});
    }
    openssl(folder, args);
}

KeyPair read_pair(const std::filesystem::path& folder, const std::string& name)
{
    return {test::read_file(folder / (name + ".pem")), test::read_file(folder / (name + ".key"))};
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

TestPki TestPki::make(const std::filesystem::path& folder)
{
    make_cert(folder, "test-ca", "", "");
    make_cert(folder, "other-ca", "", "");
    make_cert(folder, "localhost", "localhost", "test-ca");
    make_cert(folder, "elsewhere", "elsewhere.invalid", "test-ca");
    make_cert(folder, "untrusted", "localhost", "other-ca");
    return {test::read_file(folder / "test-ca.pem"),
            test::read_file(folder / "other-ca.pem"),
            folder / "test-ca.pem",
            read_pair(folder, "localhost"),
            read_pair(folder, "elsewhere"),
            read_pair(folder, "untrusted")};
}

struct HttpsServer::State {
    asio::ssl::context tls{asio::ssl::context::tls_server};
    std::function<Reply(const SeenRequest&)> answer;
    mutable std::mutex mutex;
    std::vector<SeenRequest> requests;
};

namespace {

asio::awaitable<void> send_paced(asio::ssl::stream<tcp::socket>& stream, const Reply& reply)
{
    auto piece = (reply.raw.size() + static_cast<std::size_t>(reply.pieces) - 1) /
                 static_cast<std::size_t>(reply.pieces);
    for (std::size_t at = 0; at < reply.raw.size(); at += piece) {
        if (at > 0) {
            asio::steady_timer timer(stream.get_executor(), reply.pause);
            co_await timer.async_wait(use_tuple);
        }
        auto part = std::string_view(reply.raw).substr(at, piece);
        if (auto [error, n] = co_await asio::async_write(stream, asio::buffer(part), use_tuple); error)
            co_return;
    }
}

asio::awaitable<void> serve_https(tcp::socket socket, std::shared_ptr<HttpsServer::State> state)
{
    asio::ssl::stream<tcp::socket> stream(std::move(socket), state->tls);
    if (auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple); error)
        co_return;
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> request;
        if (auto [error, n] = co_await http::async_read(stream, buffer, request, use_tuple); error)
            co_return;
        SeenRequest seen{
            std::string(request.method_string()), std::string(request.target()), request.version(), {}};
        for (const auto& field : request)
            seen.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
        {
            std::lock_guard lock(state->mutex);
            state->requests.push_back(seen);
        }
        Reply reply = state->answer(seen);
        if (!reply.raw.empty()) {
            co_await send_paced(stream, reply);
            break;
        }
        http::response<http::string_body> response(static_cast<http::status>(reply.status), 11);
        response.body() = reply.body;
        if (!reply.location.empty())
            response.set(http::field::location, reply.location);
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        if (auto [error, n] = co_await http::async_write(stream, response, use_tuple);
            error || !response.keep_alive())
            break;
    }
    co_await stream.async_shutdown(use_tuple);
}

asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to)
{
    std::array<char, 16384> data;
    for (;;) {
        auto [read_error, n] = co_await from.async_read_some(asio::buffer(data), use_tuple);
        if (read_error)
            co_return;
        if (auto [write_error, m] = co_await asio::async_write(to, asio::buffer(data, n), use_tuple);
            write_error)
            co_return;
    }
}

// Answers "CONNECT host:port HTTP/1.1" by joining the client to 127.0.0.1:port.
asio::awaitable<void> serve_tunnel(tcp::socket client, std::shared_ptr<std::atomic<int>> tunnels)
{
    std::string head;
    if (auto [error, n] =
            co_await asio::async_read_until(client, asio::dynamic_buffer(head), "\r\n\r\n", use_tuple);
        error)
        co_return;
    auto target_end = head.find(' ', 8);
    auto colon = head.rfind(':', target_end);
    if (!head.starts_with("CONNECT ") || target_end == std::string::npos || colon == std::string::npos) {
        co_await asio::async_write(client, asio::buffer(std::string_view("HTTP/1.1 400 Bad Request\r\n\r\n")),
                                   use_tuple);
        co_return;
    }
    auto port = static_cast<std::uint16_t>(std::stoi(head.substr(colon + 1, target_end - colon - 1)));
    tcp::socket server(client.get_executor());
    if (auto [error] = co_await server.async_connect({asio::ip::address_v4::loopback(), port}, use_tuple);
        error) {
        co_await asio::async_write(client, asio::buffer(std::string_view("HTTP/1.1 502 Bad Gateway\r\n\r\n")),
                                   use_tuple);
        co_return;
    }
    ++*tunnels;
    auto established = std::string_view("HTTP/1.1 200 Connection established\r\n\r\n");
    if (auto [error, n] = co_await asio::async_write(client, asio::buffer(established), use_tuple); error)
        co_return;
    co_await (pump(client, server) || pump(server, client));
}

}  // namespace

HttpsServer::HttpsServer(const KeyPair& identity, std::function<Reply(const SeenRequest&)> answer)
    : state_(std::make_shared<State>())
{
    state_->tls.use_certificate_chain(asio::buffer(identity.cert));
    state_->tls.use_private_key(asio::buffer(identity.key), asio::ssl::context::pem);
    state_->answer = std::move(answer);
    loop_ = std::make_unique<Loop>(
        [state = state_](tcp::socket socket) { return serve_https(std::move(socket), state); });
}

HttpsServer::~HttpsServer() = default;

std::uint16_t HttpsServer::port() const
{
    return loop_->port();
}

std::vector<SeenRequest> HttpsServer::requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

ConnectProxy::ConnectProxy()
    : tunnels_(std::make_shared<std::atomic<int>>(0)),
      loop_(std::make_unique<Loop>(
          [tunnels = tunnels_](tcp::socket socket) { return serve_tunnel(std::move(socket), tunnels); }))
{
}

ConnectProxy::~ConnectProxy() = default;

std::uint16_t ConnectProxy::port() const
{
    return loop_->port();
}

EnvOverride::EnvOverride(const std::vector<std::pair<std::string, std::optional<std::string>>>& values)
{
    for (const auto& [name, value] : values) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            set_environment(name.c_str(), *value);
        else
            clear_environment(name.c_str());
    }
}

EnvOverride::~EnvOverride()
{
    // Restored in reverse, so that a name given twice ends as it was at the start.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second)
            set_environment(it->first.c_str(), *it->second);
        else
            clear_environment(it->first.c_str());
    }
}

StdoutCapture::StdoutCapture(bool terminal)
{
    int target = -1;
    if (terminal) {
        terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        target = ::open(::ptsname(terminal_), O_RDWR | O_NOCTTY);
        // Raw, so that what is read is what was written, carriage returns included.
        termios mode{};
        ::tcgetattr(target, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(target, TCSANOW, &mode);
    } else {
        file_ = std::tmpfile();
        target = file_ ? ::fileno(file_) : -1;
    }
    if (target < 0)
        throw std::runtime_error("nowhere to capture standard output");
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(target, STDOUT_FILENO);
    if (terminal)
        ::close(target);
}

StdoutCapture::~StdoutCapture()
{
    restore();
    if (file_)
        std::fclose(file_);
    if (terminal_ >= 0)
        ::close(terminal_);
}

void StdoutCapture::restore()
{
    if (saved_ < 0)
        return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
}

std::string StdoutCapture::text()
{
    restore();
    std::string out;
    std::array<char, 4096> chunk;
    if (file_) {
        std::rewind(file_);
        while (auto n = std::fread(chunk.data(), 1, chunk.size(), file_))
            out.append(chunk.data(), n);
        return out;
    }
    // Every writer is closed now: the master side reads what is buffered, then fails.
    ::fcntl(terminal_, F_SETFL, O_NONBLOCK);
    for (;;) {
        auto n = ::read(terminal_, chunk.data(), chunk.size());
        if (n <= 0)
            return out;
        out.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace sc2v::test
