// sc2-match-server-sim: the match server's side of the two tunnels, for tests and the demo.
//
// It listens for the TCP tunnel and the UDP tunnel, serves one connection on each and plays
// the bot's side: whatever arrives on a tunnel is written back unchanged (for the UDP tunnel
// each chunk that one read returns is written back as one payload). An end of stream from the
// client is answered with a half-close. Switches make it misbehave the way a test needs.
// It exits with status 0 once both connections have ended, 2 when --max-seconds passed
// first, 1 on a usage or listening error.

#include <charconv>
#include <chrono>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Milliseconds = std::chrono::milliseconds;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view usage =
    "usage: sc2-match-server-sim [--listen ADDR] [--tcp-port N] [--udp-port N] [--port-file FILE]\n"
    "       [--early-bytes TEXT] [--end-tcp-after-ms N] [--end-udp-after-ms N]\n"
    "       [--reset-tcp-after-ms N] [--reset-udp-after-ms N] [--log FILE] [--max-seconds N]\n"
    "Ports may be 0; the bound ports are printed as \"ports TCP UDP\" and written to the port file.\n"
    "Times count from the acceptance of the tunnel's connection. Ending the TCP tunnel half-closes\n"
    "it and closes it once the client has ended its side; ending the UDP tunnel half-closes and\n"
    "closes it at once; a reset closes with an abortive close.\n";

// How one tunnel misbehaves.
struct TunnelPlan {
    std::string early_bytes;  // sent right after accepting
    std::optional<Milliseconds> end_after;
    bool end_closes = false;  // true: close right after the half-close
    std::optional<Milliseconds> reset_after;
};

struct Options {
    std::string listen = "127.0.0.1";
    unsigned short tcp_port = 10044;
    unsigned short udp_port = 10055;
    std::string port_file;
    std::string log_file;
    unsigned max_seconds = 120;
    TunnelPlan tcp;
    TunnelPlan udp;
};

template <typename Number>
bool parse_number(std::string_view text, Number& out)
{
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

bool parse_duration(std::string_view text, std::optional<Milliseconds>& out)
{
    unsigned value = 0;
    if (!parse_number(text, value))
        return false;
    out = Milliseconds(value);
    return true;
}

// The options, or nothing when the command line is not understood.
std::optional<Options> parse_options(int argc, char** argv)
{
    Options options;
    options.udp.end_closes = true;
    for (int i = 1; i < argc; i += 2) {
        std::string_view name = argv[i];
        if (i + 1 == argc)
            return std::nullopt;
        std::string_view value = argv[i + 1];
        bool ok = true;
        if (name == "--listen")
            options.listen = value;
        else if (name == "--tcp-port")
            ok = parse_number(value, options.tcp_port);
        else if (name == "--udp-port")
            ok = parse_number(value, options.udp_port);
        else if (name == "--port-file")
            options.port_file = value;
        else if (name == "--log")
            options.log_file = value;
        else if (name == "--max-seconds")
            ok = parse_number(value, options.max_seconds);
        else if (name == "--early-bytes")
            options.tcp.early_bytes = value;
        else if (name == "--end-tcp-after-ms")
            ok = parse_duration(value, options.tcp.end_after);
        else if (name == "--end-udp-after-ms")
            ok = parse_duration(value, options.udp.end_after);
        else if (name == "--reset-tcp-after-ms")
            ok = parse_duration(value, options.tcp.reset_after);
        else if (name == "--reset-udp-after-ms")
            ok = parse_duration(value, options.udp.reset_after);
        else
            ok = false;
        if (!ok)
            return std::nullopt;
    }
    return options;
}

// The traffic log: a line per event, flushed at once so that a reader sees it while we run.
class Log {
public:
    explicit Log(const std::string& path)
    {
        if (!path.empty())
            file_.open(path, std::ios::trunc);
    }
    void line(std::string_view text)
    {
        if (file_.is_open())
            file_ << text << std::endl;
    }

private:
    std::ofstream file_;
};

// Up to 256 bytes of `data`: printable ASCII as it is, other bytes as \xNN.
std::string escaped(std::string_view data)
{
    std::string out;
    for (unsigned char c : data.substr(0, 256)) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        }
    }
    if (data.size() > 256)
        out += "...";
    return out;
}

// What a tunnel's connection is doing; shared by its echo loop and its timed action, which
// run on the one thread.
struct Tunnel {
    Tunnel(std::string tunnel_name, tcp::socket connection)
        : name(std::move(tunnel_name)), socket(std::move(connection))
    {
    }

    std::string name;
    tcp::socket socket;
    bool sending_ended = false;
    std::size_t received = 0;
    std::size_t sent = 0;
};

asio::awaitable<void> sleep_for(Milliseconds duration)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(use_tuple);
}

asio::awaitable<void> sleep_forever()
{
    co_await sleep_for(std::chrono::hours(24 * 365));
}

// Writes back what arrives until the client ends its side or the connection fails or is closed.
asio::awaitable<void> echo(Tunnel& tunnel, Log& log)
{
    std::string buffer(65536, '\0');
    for (;;) {
        auto [read_error, n] = co_await tunnel.socket.async_read_some(asio::buffer(buffer), use_tuple);
        if (read_error == asio::error::eof) {
            log.line(tunnel.name + " end of stream");
            boost::system::error_code ignored;
            if (!tunnel.sending_ended)
                tunnel.socket.shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
        if (read_error) {
            if (tunnel.socket.is_open())  // not closed on purpose by `misbehave`
                log.line(tunnel.name + " read failed: " + read_error.message());
            co_return;
        }
        tunnel.received += n;
        log.line(tunnel.name + " received " + std::to_string(n) + ": " +
                 escaped(std::string_view(buffer).substr(0, n)));
        if (tunnel.sending_ended)
            continue;
        auto [write_error, written] =
            co_await asio::async_write(tunnel.socket, asio::buffer(buffer, n), use_tuple);
        tunnel.sent += written;
        if (write_error) {
            log.line(tunnel.name + " write failed: " + write_error.message());
            co_return;
        }
    }
}

// The tunnel's timed misbehaviour, if it has one (the earlier of an end and a reset).
// Never completes by itself: the echo loop ends the session.
asio::awaitable<void> misbehave(Tunnel& tunnel, const TunnelPlan& plan, Log& log)
{
    auto delay = plan.end_after;
    bool reset = plan.reset_after && (!delay || *plan.reset_after < *delay);
    if (reset)
        delay = plan.reset_after;
    if (delay) {
        co_await sleep_for(*delay);
        boost::system::error_code ignored;
        if (reset) {
            log.line(tunnel.name + " reset");
            tunnel.socket.set_option(asio::socket_base::linger(true, 0), ignored);
            tunnel.socket.close(ignored);
        } else {
            log.line(tunnel.name + " ended");
            tunnel.sending_ended = true;
            tunnel.socket.shutdown(tcp::socket::shutdown_send, ignored);
            if (plan.end_closes)
                tunnel.socket.close(ignored);
        }
    }
    co_await sleep_forever();
}

// Serves one connection on `acceptor`'s port, then stops listening.
asio::awaitable<void> serve_tunnel(tcp::acceptor acceptor, std::string name, const TunnelPlan& plan, Log& log)
{
    auto [accept_error, socket] = co_await acceptor.async_accept(use_tuple);
    acceptor.close();
    if (accept_error) {
        log.line(name + " accept failed: " + accept_error.message());
        co_return;
    }
    Tunnel tunnel(std::move(name), std::move(socket));
    boost::system::error_code ignored;
    tunnel.socket.set_option(tcp::no_delay(true), ignored);
    log.line(tunnel.name + " connected");
    if (!plan.early_bytes.empty()) {
        auto [error, written] =
            co_await asio::async_write(tunnel.socket, asio::buffer(plan.early_bytes), use_tuple);
        tunnel.sent += written;
    }
    co_await (echo(tunnel, log) || misbehave(tunnel, plan, log));
    log.line(tunnel.name + " closed: received " + std::to_string(tunnel.received) + " bytes, sent " +
             std::to_string(tunnel.sent) + " bytes");
}

asio::awaitable<int> serve(tcp::acceptor tcp_acceptor, tcp::acceptor udp_acceptor, const Options& options,
                           Log& log)
{
    auto ended = co_await ((serve_tunnel(std::move(tcp_acceptor), "tcp", options.tcp, log) &&
                            serve_tunnel(std::move(udp_acceptor), "udp", options.udp, log)) ||
                           sleep_for(std::chrono::seconds(options.max_seconds)));
    if (ended.index() == 1) {
        log.line("time is up");
        co_return 2;
    }
    co_return 0;
}

std::optional<tcp::acceptor> listen_on(asio::io_context& ctx, const asio::ip::address& address,
                                       unsigned short port)
{
    tcp::acceptor acceptor(ctx);
    tcp::endpoint endpoint(address, port);
    boost::system::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error)
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        acceptor.bind(endpoint, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        std::cerr << "cannot listen on " << endpoint << ": " << error.message() << '\n';
        return std::nullopt;
    }
    return acceptor;
}

// Writes the file whole under another name first, so that a reader never sees part of it.
bool write_port_file(const std::string& path, const std::string& text)
{
    auto part = path + ".part";
    std::ofstream(part, std::ios::trunc) << text;
    std::error_code error;
    std::filesystem::rename(part, path, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    // Lines end in "\n" alone, as the program's own do: no text mode on standard output.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    // Ctrl+C on a console shared with the program under test is for that program: what this
    // simulator stands for never gets it (the match server runs elsewhere).
    ::SetConsoleCtrlHandler(nullptr, TRUE);
#endif
    auto options = parse_options(argc, argv);
    boost::system::error_code address_error;
    auto address = options ? asio::ip::make_address(options->listen, address_error) : asio::ip::address();
    if (!options || address_error) {
        std::cerr << usage;
        return 1;
    }

    asio::io_context ctx;
    auto tcp_acceptor = listen_on(ctx, address, options->tcp_port);
    auto udp_acceptor = listen_on(ctx, address, options->udp_port);
    if (!tcp_acceptor || !udp_acceptor)
        return 1;
    auto ports = "ports " + std::to_string(tcp_acceptor->local_endpoint().port()) + " " +
                 std::to_string(udp_acceptor->local_endpoint().port()) + "\n";
    std::cout << ports << std::flush;
    if (!options->port_file.empty() && !write_port_file(options->port_file, ports)) {
        std::cerr << "cannot write " << options->port_file << '\n';
        return 1;
    }

    Log log(options->log_file);
    int status = 1;
    asio::co_spawn(ctx, serve(std::move(*tcp_acceptor), std::move(*udp_acceptor), *options, log),
                   [&](std::exception_ptr failure, int result) {
                       if (failure)
                           std::rethrow_exception(failure);
                       status = result;
                   });
    ctx.run();
    return status;
}
