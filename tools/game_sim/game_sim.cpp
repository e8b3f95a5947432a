#include "game_sim.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "multiplayer.hpp"
#include "runtime/io.hpp"
#include "runtime/pause.hpp"
#include "sim_common/hex.hpp"
#include "sim_common/listen.hpp"
#include "sim_common/port_file.hpp"

namespace sc2v::game_sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using SC2APIProtocol::Status;
using Socket = DefaultToken::as_default_on_t<websocket::stream<beast::tcp_stream>>;

namespace {

// What goes out before each answer when the simulator is told to send an extra frame.
asio::awaitable<boost::system::error_code> send_extra_frame(Socket& ws, const std::string& kind, int count)
{
    std::string payload = "sim-" + kind + "-" + std::to_string(count);
    if (kind == "ping") {
        auto [ec] = co_await ws.async_ping(websocket::ping_data(payload.c_str()));
        co_return ec;
    }
    if (kind == "pong") {
        auto [ec] = co_await ws.async_pong(websocket::ping_data(payload.c_str()));
        co_return ec;
    }
    if (kind == "text") {
        ws.text(true);
        auto [ec, n] = co_await ws.async_write(asio::buffer(payload));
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

// The opening handshake, as a game that is still loading gives it: a connection taken while it
// is silent is never answered at all (it is read until its peer gives up), then every handshake
// is answered with HTTP 404 until it is ready. True once the WebSocket is open.
asio::awaitable<bool> accept_handshake(GameSim& sim, Socket& ws)
{
    if (std::chrono::steady_clock::now() < sim.silent_until()) {
        std::array<char, 4096> ignored;
        for (;;) {
            if (auto [ec, n] = co_await ws.next_layer().async_read_some(asio::buffer(ignored)); ec)
                co_return false;
        }
    }
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    if (auto [ec, n] = co_await http::async_read(ws.next_layer(), buffer, request); ec)
        co_return false;
    if (std::chrono::steady_clock::now() < sim.ready_at()) {
        http::response<http::string_body> not_found(http::status::not_found, request.version());
        not_found.set(http::field::content_type, "text/plain");
        not_found.body() = "Not Found";
        not_found.keep_alive(false);
        not_found.prepare_payload();
        co_await http::async_write(ws.next_layer(), not_found);
        drop_connection(ws);
        co_return false;
    }
    auto [ec] = co_await ws.async_accept(request);
    co_return !ec;
}

asio::awaitable<void> serve(GameSim& sim, TcpSocket socket)
{
    Socket ws(std::move(socket));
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
    if (!co_await accept_handshake(sim, ws))
        co_return;
    ws.binary(true);

    const SimOptions& options = sim.options();
    beast::flat_buffer buffer;
    int answered = 0;
    for (;;) {
        buffer.clear();
        if (auto [ec, n] = co_await ws.async_read(buffer); ec)
            co_return;
        if (!ws.got_binary())
            continue;
        std::string payload = beast::buffers_to_string(buffer.data());
        recorder.line("request", payload, true);

        SC2APIProtocol::Request request;
        bool decoded = request.ParseFromString(payload);
        if (options.close_instead) {
            co_await ws.async_close(websocket::close_code::normal);
            co_return;
        }
        if (options.end_after_ping) {
            co_await send_extra_frame(ws, "ping", ++answered);
            drop_connection(ws);
            co_return;
        }
        if (decoded && request.has_step() && sim.step_hangs()) {
            // Hung: nothing more is read or answered, until the process ends.
            co_await pause(std::chrono::hours(24 * 365));
            co_return;
        }
        if (decoded && request.has_save_replay() && options.replay == "hang")
            continue;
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
            if (response.has_save_replay())
                recorder.line("replay-sent", response.save_replay().data(), true);
        }
        if (!options.before_response.empty()) {
            if (auto ec = co_await send_extra_frame(ws, options.before_response, ++answered); ec)
                co_return;
        }
        if (auto [ec, n] = co_await ws.async_write(asio::buffer(reply)); ec)
            co_return;
    }
}

}  // namespace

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
    *out_ << kind << ' ' << (as_hex ? sim_common::hex(payload_or_text) : std::string(payload_or_text))
          << '\n';
    out_->flush();
}

namespace {

// The game's state table: the error a request gets when the state `status` does not take it,
// in the words the game's clients meet; nothing when it takes it.
std::optional<std::string> out_of_state(Status status, const SC2APIProtocol::Request& request)
{
    auto in_game_only = [status]() -> std::optional<std::string> {
        if (status == SC2APIProtocol::in_game)
            return std::nullopt;
        return status == SC2APIProtocol::ended ? "Game has already ended" : "Not in a game";
    };
    bool in_or_after_a_game = status == SC2APIProtocol::in_game || status == SC2APIProtocol::ended;
    if (request.has_create_game()) {
        if (status == SC2APIProtocol::launched)
            return std::nullopt;
        return "Already in the process of starting a game";
    }
    if (request.has_join_game()) {
        // The host joins the game it created; another client joins the host's by its ports.
        if (status == SC2APIProtocol::init_game ||
            (status == SC2APIProtocol::launched && request.join_game().has_server_ports()))
            return std::nullopt;
        if (status == SC2APIProtocol::launched)
            return "Must first start a game with CreateGame or specify ports to join another client's game";
        return "Already in a game";
    }
    if (request.has_step() || request.has_leave_game())
        return in_game_only();
    if (request.has_observation() && !in_or_after_a_game)
        return "A game has not been started yet";
    if (request.has_save_replay() && !in_or_after_a_game)
        return "Not in a game";
    return std::nullopt;
}

// The words of a refusal the simulator was told to make, when none were given.
std::string usual_refusal(const SC2APIProtocol::Request& request)
{
    if (request.has_create_game())
        return "Already in the process of starting a game";
    if (request.has_join_game())
        return "Must first start a game with CreateGame or specify ports to join another client's game";
    return "Not in a game";
}

}  // namespace

GameSim::GameSim(SimOptions options)
    : options_(std::move(options)),
      recorder_(options_.record_file),
      silent_until_(std::chrono::steady_clock::now() + std::chrono::seconds(options_.silent_for_s)),
      ready_at_(std::chrono::steady_clock::now() + std::chrono::seconds(options_.not_ready_for_s)),
      status_(options_.in_game ? SC2APIProtocol::in_game : SC2APIProtocol::launched)
{
}

asio::awaitable<void> GameSim::run()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.start_delay_ms));
    auto executor = co_await asio::this_coro::executor;
    auto listening = sim_common::listen_on(executor, asio::ip::make_address(options_.listen), options_.port);
    if (!listening)
        throw std::runtime_error(listening.error());
    auto& acceptor = *listening;
    std::uint16_t port = acceptor.local_endpoint().port();
    std::printf("listening on %u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    if (options_.port_file && !sim_common::write_port_file(*options_.port_file, std::to_string(port) + "\n"))
        throw std::runtime_error("cannot write " + *options_.port_file);

    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept();
        if (ec)
            co_return;
        socket.set_option(tcp::no_delay(true), ec);
        asio::co_spawn(executor, serve(*this, std::move(socket)), asio::detached);
    }
}

asio::awaitable<SC2APIProtocol::Response> GameSim::answer(const SC2APIProtocol::Request& request)
{
    SC2APIProtocol::Response response;
    std::optional<std::vector<std::string>> refused;
    if (auto error = out_of_state(status_, request))
        refused.emplace(1, std::move(*error));
    else
        refused = told_to_refuse(request);
    if (refused) {
        for (auto& error : *refused)
            response.add_error(std::move(error));
    } else if (request.has_create_game()) {
        response = co_await answer_create(request.create_game());
    } else if (request.has_join_game()) {
        response = co_await answer_join(request.join_game());
    } else if (request.has_step()) {
        response = co_await answer_step(request.step());
    } else if (request.has_observation()) {
        response = answer_observation();
    } else if (request.has_leave_game()) {
        response = answer_leave();
    } else if (request.has_save_replay()) {
        if (options_.replay == "error")
            response.add_error("the simulator was told to refuse the replay");
        else
            response.mutable_save_replay()->set_data(replay_body());
    } else {
        response.add_error("the simulator answers create, join, step, observation, leave and replay only");
    }
    response.set_status(status_);
    co_return response;
}

std::optional<std::vector<std::string>> GameSim::told_to_refuse(const SC2APIProtocol::Request& request)
{
    const Refusals& refuse = options_.refuse;
    bool refused = (request.has_create_game() && refuse.create) || (request.has_join_game() && refuse.join);
    if (request.has_step()) {
        ++steps_taken_;
        refused = std::find(refuse.steps.begin(), refuse.steps.end(), steps_taken_) != refuse.steps.end();
    }
    if (!refused)
        return std::nullopt;
    if (options_.refusal.empty())
        return std::vector{usual_refusal(request)};
    return options_.refusal;
}

void GameSim::move_to(Status status)
{
    if (status == status_)
        return;
    status_ = status;
    recorder_.line("status", SC2APIProtocol::Status_Name(status), false);
}

const std::string& GameSim::replay_body()
{
    static const std::string body = [] {
        std::string bytes = "simulated replay\r\n";
        bytes.push_back('\0');
        for (std::size_t i = 0; bytes.size() < 200 * 1024; ++i)
            bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xff));
        return bytes;
    }();
    return body;
}

SC2APIProtocol::Response GameSim::answer_observation()
{
    SC2APIProtocol::Response response;
    auto& observation = *response.mutable_observation();
    if (match_.game_over && !(options_.result_late && observations_after_end_++ == 0)) {
        auto first = options_.result == "victory"  ? SC2APIProtocol::Victory
                     : options_.result == "defeat" ? SC2APIProtocol::Defeat
                                                   : SC2APIProtocol::Tie;
        auto second = first == SC2APIProtocol::Victory  ? SC2APIProtocol::Defeat
                      : first == SC2APIProtocol::Defeat ? SC2APIProtocol::Victory
                                                        : SC2APIProtocol::Tie;
        std::uint32_t id = 1;
        for (auto result : {first, second}) {
            auto& player = *observation.add_player_result();
            player.set_player_id(id++);
            player.set_result(result);
        }
    }
    return response;
}

SC2APIProtocol::Response GameSim::answer_leave()
{
    // Leaving is surrendering: the other side's game learns of it from the multiplayer stream.
    match_.left = true;
    recorder_.line("game", "left", false);
    move_to(SC2APIProtocol::launched);
    SC2APIProtocol::Response response;
    response.mutable_leave_game();
    return response;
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
    } else {
        move_to(SC2APIProtocol::init_game);
    }
    co_return response;
}

asio::awaitable<SC2APIProtocol::Response> GameSim::answer_join(const SC2APIProtocol::RequestJoinGame& request)
{
    using SC2APIProtocol::ResponseJoinGame;
    if (options_.multiplayer && request.has_server_ports() && request.client_ports_size() > 0)
        co_await join_multiplayer(
            options_.listen, static_cast<std::uint16_t>(request.server_ports().game_port()),
            static_cast<std::uint16_t>(request.client_ports(0).game_port()), options_.multiplayer_rounds,
            std::chrono::milliseconds(options_.join_wait_ms), recorder_, match_);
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
        move_to(SC2APIProtocol::in_game);
    }
    co_return response;
}

asio::awaitable<SC2APIProtocol::Response> GameSim::answer_step(const SC2APIProtocol::RequestStep& request)
{
    if (options_.slow_step_ms > 0)
        co_await pause(std::chrono::milliseconds(options_.slow_step_ms));
    game_loop_ += request.count();
    ++steps_answered_;
    SC2APIProtocol::Response response;
    response.mutable_step()->set_simulation_loop(game_loop_);
    if (options_.end_after_steps && steps_answered_ >= *options_.end_after_steps) {
        match_.game_over = true;
        recorder_.line("game", "ended", false);
        move_to(SC2APIProtocol::ended);
    }
    co_return response;
}

bool GameSim::step_fails()
{
    return options_.fail_after_steps && steps_answered_ >= *options_.fail_after_steps;
}

bool GameSim::step_hangs() const
{
    return options_.hang_from_step && steps_answered_ + 1 >= *options_.hang_from_step;
}

}  // namespace sc2v::game_sim
