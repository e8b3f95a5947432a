#include "game_sim.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "multiplayer.hpp"

namespace sc2v::sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Socket = websocket::stream<beast::tcp_stream>;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

template <typename T>
bool parse_number(std::string_view text, T& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

std::string hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4];
        out += digits[b & 0xf];
    }
    return out;
}

void write_port_file(const std::string& path, std::uint16_t port)
{
    // Written aside and renamed, so that a reader never sees a partial number.
    std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary);
        out << port << "\n";
        if (!out.flush())
            throw std::runtime_error("cannot write " + temporary);
    }
    std::filesystem::rename(temporary, path);
}

asio::awaitable<void> pause_for(int milliseconds)
{
    if (milliseconds <= 0)
        co_return;
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(milliseconds));
    co_await timer.async_wait(use_tuple);
}

// What goes out before each answer when the simulator is told to send an extra frame.
asio::awaitable<boost::system::error_code> send_extra_frame(Socket& ws, const std::string& kind, int count)
{
    std::string payload = "sim-" + kind + "-" + std::to_string(count);
    if (kind == "ping") {
        auto [ec] = co_await ws.async_ping(websocket::ping_data(payload.c_str()), use_tuple);
        co_return ec;
    }
    if (kind == "pong") {
        auto [ec] = co_await ws.async_pong(websocket::ping_data(payload.c_str()), use_tuple);
        co_return ec;
    }
    if (kind == "text") {
        ws.text(true);
        auto [ec, n] = co_await ws.async_write(asio::buffer(payload), use_tuple);
        ws.binary(true);
        co_return ec;
    }
    co_return boost::system::error_code{};
}

void drop_connection(Socket& ws)
{
    boost::system::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

asio::awaitable<void> serve(GameSim& sim, tcp::socket socket)
{
    Socket ws(beast::tcp_stream(std::move(socket)));
    Recorder& recorder = sim.recorder();
    ws.control_callback([&ws, &recorder](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::pong)
            recorder.line("pong", std::string_view(payload.data(), payload.size()), true);
        else if (kind == websocket::frame_type::close)
            recorder.line("close",
                          ws.reason().code == websocket::close_code::none
                              ? std::string("none")
                              : std::to_string(static_cast<unsigned>(ws.reason().code)),
                          false);
    });
    if (auto [ec] = co_await ws.async_accept(use_tuple); ec)
        co_return;
    ws.binary(true);

    const SimOptions& options = sim.options();
    beast::flat_buffer buffer;
    int answered = 0;
    for (;;) {
        buffer.clear();
        if (auto [ec, n] = co_await ws.async_read(buffer, use_tuple); ec)
            co_return;
        if (!ws.got_binary())
            continue;
        std::string payload = beast::buffers_to_string(buffer.data());
        recorder.line("request", payload, true);

        SC2APIProtocol::Request request;
        bool decoded = request.ParseFromString(payload);
        if (options.close_instead) {
            co_await ws.async_close(websocket::close_code::normal, use_tuple);
            co_return;
        }
        if (options.end_after_ping) {
            co_await send_extra_frame(ws, "ping", ++answered);
            drop_connection(ws);
            co_return;
        }
        if (options.end_abruptly || (decoded && request.has_step() && sim.step_fails()) ||
            (decoded && request.has_join_game() && options.end_on_join)) {
            drop_connection(ws);
            co_return;
        }

        std::string reply;
        if (options.undecodable) {
            reply = std::string("\x0a\x05\x01", 3);  // a length-delimited field cut short
        } else {
            SC2APIProtocol::Response response;
            if (decoded)
                response = co_await sim.answer(request);
            else
                response.add_error("the request does not decode");
            reply = response.SerializeAsString();
        }
        if (!options.before_response.empty()) {
            if (auto ec = co_await send_extra_frame(ws, options.before_response, ++answered); ec)
                co_return;
        }
        if (auto [ec, n] = co_await ws.async_write(asio::buffer(reply), use_tuple); ec)
            co_return;
    }
}

}  // namespace

std::optional<SimOptions> parse_options(std::span<char* const> args, std::string& problem)
{
    SimOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view name = args[i];
        bool has_value = i + 1 < args.size();
        std::string_view value = has_value ? std::string_view(args[i + 1]) : std::string_view();
        auto number = [&](auto& target) {
            if (!has_value || !parse_number(value, target)) {
                problem = "expected a number after " + std::string(name);
                return false;
            }
            ++i;
            return true;
        };
        auto text = [&]() -> std::optional<std::string> {
            if (!has_value) {
                problem = "expected a value after " + std::string(name);
                return std::nullopt;
            }
            ++i;
            return std::string(value);
        };

        bool ok = true;
        if (name == "-listen") {
            auto t = text();
            ok = t.has_value();
            if (ok)
                options.listen = *t;
        } else if (name == "-port") {
            ok = number(options.port);
        } else if (name == "-dataVersion" || name == "-displaymode") {
            ok = text().has_value();
        } else if (name == "--port-file") {
            options.port_file = text();
            ok = options.port_file.has_value();
        } else if (name == "--record") {
            options.record_file = text();
            ok = options.record_file.has_value();
        } else if (name == "--before-response") {
            auto t = text();
            ok = t && (*t == "ping" || *t == "pong" || *t == "text");
            if (ok)
                options.before_response = *t;
            else
                problem = "--before-response takes ping, pong or text";
        } else if (name == "--close-instead") {
            options.close_instead = true;
        } else if (name == "--end-abruptly") {
            options.end_abruptly = true;
        } else if (name == "--end-after-ping") {
            options.end_after_ping = true;
        } else if (name == "--end-on-join") {
            options.end_on_join = true;
        } else if (name == "--undecodable") {
            options.undecodable = true;
        } else if (name == "--create-error") {
            ok = number(options.create_error.emplace());
        } else if (name == "--join-error") {
            ok = number(options.join_error.emplace());
        } else if (name == "--error-details") {
            options.error_details = text();
            ok = options.error_details.has_value();
        } else if (name == "--join-no-case") {
            options.join_no_case = true;
        } else if (name == "--slow-step-ms") {
            ok = number(options.slow_step_ms);
        } else if (name == "--start-delay-ms") {
            ok = number(options.start_delay_ms);
        } else if (name == "--fail-after-steps") {
            ok = number(options.fail_after_steps.emplace());
        } else if (name == "--multiplayer") {
            options.multiplayer = true;
        } else if (name == "--multiplayer-rounds") {
            ok = number(options.multiplayer_rounds.emplace());
        } else {
            problem = "unknown switch " + std::string(name);
            ok = false;
        }
        if (!ok)
            return std::nullopt;
    }
    return options;
}

Recorder::Recorder(const std::optional<std::string>& path)
{
    if (path) {
        out_.emplace(*path, std::ios::app);
        if (!*out_)
            throw std::runtime_error("cannot open " + *path);
    }
}

void Recorder::line(std::string_view kind, std::string_view payload_or_text, bool as_hex)
{
    if (!out_)
        return;
    *out_ << kind << ' ' << (as_hex ? hex(payload_or_text) : std::string(payload_or_text)) << '\n';
    out_->flush();
}

GameSim::GameSim(SimOptions options) : options_(std::move(options)), recorder_(options_.record_file) {}

asio::awaitable<void> GameSim::run()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.start_delay_ms));
    auto executor = co_await asio::this_coro::executor;
    tcp::endpoint endpoint(asio::ip::make_address(options_.listen), options_.port);
    tcp::acceptor acceptor(executor, endpoint);
    std::uint16_t port = acceptor.local_endpoint().port();
    std::printf("listening on %u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    if (options_.port_file)
        write_port_file(*options_.port_file, port);

    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
        if (ec)
            co_return;
        socket.set_option(tcp::no_delay(true), ec);
        asio::co_spawn(executor, serve(*this, std::move(socket)), asio::detached);
    }
}

asio::awaitable<SC2APIProtocol::Response> GameSim::answer(const SC2APIProtocol::Request& request)
{
    if (request.has_create_game())
        co_return co_await answer_create(request.create_game());
    if (request.has_join_game())
        co_return co_await answer_join(request.join_game());
    if (request.has_step())
        co_return co_await answer_step(request.step());
    SC2APIProtocol::Response response;
    response.add_error("the simulator answers create, join and step only");
    co_return response;
}

namespace {

// Sets an error number, named or not: a number the enumeration does not name goes on the
// wire as it is, the way a newer game would send it.
template <typename Message, typename IsValid, typename Setter>
void set_error(Message& message, int number, int field_number, IsValid is_valid, Setter setter)
{
    if (is_valid(number))
        setter(number);
    else
        message.mutable_unknown_fields()->AddVarint(field_number, static_cast<std::uint64_t>(number));
}

}  // namespace

asio::awaitable<SC2APIProtocol::Response> GameSim::answer_create(const SC2APIProtocol::RequestCreateGame&)
{
    using SC2APIProtocol::ResponseCreateGame;
    SC2APIProtocol::Response response;
    auto& create = *response.mutable_create_game();
    if (options_.create_error) {
        set_error(create, *options_.create_error, ResponseCreateGame::kErrorFieldNumber,
                  ResponseCreateGame::Error_IsValid,
                  [&create](int n) { create.set_error(static_cast<ResponseCreateGame::Error>(n)); });
        if (options_.error_details)
            create.set_error_details(*options_.error_details);
    }
    response.set_status(SC2APIProtocol::init_game);
    co_return response;
}

asio::awaitable<SC2APIProtocol::Response> GameSim::answer_join(const SC2APIProtocol::RequestJoinGame& request)
{
    using SC2APIProtocol::ResponseJoinGame;
    if (options_.multiplayer && request.has_server_ports() && request.client_ports_size() > 0)
        co_await join_multiplayer(options_.listen, static_cast<std::uint16_t>(request.server_ports().game_port()),
                                  static_cast<std::uint16_t>(request.client_ports(0).game_port()),
                                  options_.multiplayer_rounds, recorder_);
    SC2APIProtocol::Response response;
    if (options_.join_no_case) {
        response.add_error("the simulator was told to answer without a join case");
        co_return response;
    }
    auto& join = *response.mutable_join_game();
    if (options_.join_error) {
        set_error(join, *options_.join_error, ResponseJoinGame::kErrorFieldNumber,
                  ResponseJoinGame::Error_IsValid,
                  [&join](int n) { join.set_error(static_cast<ResponseJoinGame::Error>(n)); });
        if (options_.error_details)
            join.set_error_details(*options_.error_details);
    } else {
        join.set_player_id(1);
    }
    response.set_status(SC2APIProtocol::in_game);
    co_return response;
}

asio::awaitable<SC2APIProtocol::Response> GameSim::answer_step(const SC2APIProtocol::RequestStep& request)
{
    co_await pause_for(options_.slow_step_ms);
    game_loop_ += request.count();
    ++steps_answered_;
    SC2APIProtocol::Response response;
    response.mutable_step()->set_simulation_loop(game_loop_);
    response.set_status(SC2APIProtocol::in_game);
    co_return response;
}

bool GameSim::step_fails()
{
    return options_.fail_after_steps && steps_answered_ >= *options_.fail_after_steps;
}

}  // namespace sc2v::sim
