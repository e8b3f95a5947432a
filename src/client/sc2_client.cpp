#include "client/sc2_client.hpp"

#include <climits>
#include <cstdio>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "client/messages.hpp"
#include "platform/console.hpp"
#include "runtime/io.hpp"

namespace sc2v {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

// The close message is written at once; the game's reply is only given this long before the
// socket is shut, since nothing depends on it.
constexpr auto close_grace = std::chrono::milliseconds(200);

// An answer that takes longer than this is noted in the record: the game may be waiting for the
// other player, or have stopped answering.
constexpr auto slow_answer = std::chrono::seconds(1);

// The WebSocket over TCP that the client speaks, with the program's completion token as its default.
using WebSocket = DefaultToken::as_default_on_t<websocket::stream<beast::tcp_stream>>;

}  // namespace

struct Sc2Client::Connection {
    explicit Connection(const asio::any_io_executor& executor) : ws(executor), pause(executor) {}
    WebSocket ws;
    beast::flat_buffer buffer;
    // What a step keeps from one call to the next: its answer, decoded into the same message
    // (which keeps its storage), and the timer of its pause.
    SC2APIProtocol::Response step_response;
    Timer pause;
    // An exchange was abandoned while its read was pending: the WebSocket layer has given the
    // connection up, and the client drops it.
    bool abandoned = false;
    // False once an exchange has failed to read its answer: the stream is then unusable (a
    // read abandoned part-way) or gone, or an answer may still come that belongs to no request.
    bool usable = true;
};

namespace {

// The step request, encoded once: it never changes.
const std::string& encoded_step_request()
{
    static const std::string encoded = make_step_request().SerializeAsString();
    return encoded;
}

// The Host header of the handshake: the host as configured, bracketed when it is an IPv6 literal.
std::string host_header(const std::string& host, std::uint16_t port)
{
    bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// A bound as an attempt's error gives it: "10 s", or "500 ms" when not whole seconds.
std::string bound_text(std::chrono::steady_clock::duration bound)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(bound).count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// One attempt: resolve, connect to the first address that accepts, WebSocket handshake; the
// connection and the handshake together within `bound`.
asio::awaitable<Result<std::unique_ptr<Sc2Client::Connection>>> open_connection(
    std::string host, std::uint16_t port, std::chrono::steady_clock::duration bound)
{
    auto executor = co_await asio::this_coro::executor;
    TcpResolver resolver(executor);
    // Each value named first (GCC 12 `co_await` temporaries).
    auto service = std::to_string(port);
    auto [resolve_error, endpoints] = co_await resolver.async_resolve(host, service);
    if (resolve_error)
        co_return fail(resolve_error);

    auto connection = std::make_unique<Sc2Client::Connection>(executor);
    auto& socket_layer = beast::get_lowest_layer(connection->ws);
    auto timed_out = [&bound] { return fail("the attempt timed out after " + bound_text(bound)); };
    socket_layer.expires_after(bound);
    auto [connect_error, endpoint] = co_await socket_layer.async_connect(endpoints);
    if (connect_error == beast::error::timeout)
        co_return timed_out();
    if (connect_error)
        co_return fail(connect_error);
    // Each step is one small message awaited by the other side: never hold it back.
    boost::system::error_code ignored;
    socket_layer.socket().set_option(tcp::no_delay(true), ignored);

    // The handshake carries the standard headers only.
    connection->ws.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
    auto host_field = host_header(host, port);
    auto [handshake_error] = co_await connection->ws.async_handshake(host_field, "/sc2api");
    if (handshake_error == beast::error::timeout)
        co_return timed_out();
    if (handshake_error)
        co_return fail(handshake_error);
    socket_layer.expires_never();
    connection->ws.binary(true);
    co_return connection;
}

Error not_connected()
{
    return Error("SC2 client is not connected");
}

// Sends the encoded request on `connection` and decodes into `response` the first binary
// message that follows, as `send_request` describes.
asio::awaitable<Result<void>> exchange(Sc2Client::Connection& connection, std::string_view encoded,
                                       SC2APIProtocol::Response& response)
{
    auto& ws = connection.ws;
    auto& buffer = connection.buffer;
    // One small message, written while nothing else is: the socket takes it at once, so the
    // write is done in place rather than as an operation completing through the scheduler.
    boost::system::error_code write_error;
    ws.write(asio::buffer(encoded.data(), encoded.size()), write_error);
    if (write_error) {
        connection.usable = false;
        co_return fail(write_error);
    }

    // Pings are answered by the WebSocket layer inside the read, with one pong of the same
    // payload; pongs never surface as messages.
    for (;;) {
        buffer.clear();
        connection.usable = false;
        auto [ec, read] = co_await ws.async_read(buffer);
        // Only a terminal cancellation ends a pending read this way.
        if (ec == asio::error::operation_aborted)
            connection.abandoned = true;
        if (!ec)
            connection.usable = true;
        if (ec == websocket::error::closed)
            co_return fail("SC2 websocket closed");
        if (ec == asio::error::eof)
            co_return fail("SC2 websocket ended");
        if (ec)
            co_return fail(ec);
        if (!ws.got_binary())
            continue;
        if (buffer.size() > static_cast<std::size_t>(INT_MAX) ||
            !response.ParseFromArray(buffer.data().data(), static_cast<int>(buffer.size())))
            co_return fail("failed to decode the game's response: not a valid Response message (" +
                           std::to_string(buffer.size()) + " bytes)");
        co_return Result<void>{};
    }
}

}  // namespace

Sc2Client::Sc2Client(SharedSettings settings, ConsoleOutput& console, ConnectTiming timing)
    : settings_(std::move(settings)), console_(console), timing_(timing)
{
}

Sc2Client::~Sc2Client() = default;

asio::awaitable<Result<void>> Sc2Client::connect()
{
    auto executor = co_await asio::this_coro::executor;
    auto deadline = std::chrono::steady_clock::now() + timing_.window;
    while (std::chrono::steady_clock::now() < deadline) {
        console_.print("Connecting to StarCraft II...\n");
        auto attempt = co_await open_connection(settings_->local_host, settings_->api_port, timing_.attempt);
        if (attempt) {
            console_.print("Connected\n");
            connection_ = std::move(*attempt);
            co_return Result<void>{};
        }
        console_.print("Error on attempt to connect to StarCraft II: " + attempt.error().message() + "\n");
        // The console shows the platform's text, in the player's language; the record adds its number.
        console_.note("API connection attempt failed: " + render_detailed(attempt.error()));
        Timer pause(executor, timing_.pause);
        if (auto [ec] = co_await pause.async_wait(); ec)
            co_return fail(ec);
    }
    console_.print("Unable to connect to StarCraft II\n");
    co_return fail("unable to connect to StarCraft II");
}

asio::awaitable<Result<SC2APIProtocol::Response>> Sc2Client::send_request(SC2APIProtocol::Request request)
{
    if (!connection_)
        co_return fail(not_connected());

    std::size_t size = request.ByteSizeLong();
    if (size > static_cast<std::size_t>(INT_MAX))
        co_return fail("failed to encode the request: it is larger than 2 GiB");
    std::string encoded(size, '\0');
    if (!request.SerializeToArray(encoded.data(), static_cast<int>(size)))
        co_return fail("failed to encode the request");
    SC2APIProtocol::Response response;
    if (auto exchanged = co_await exchange(*connection_, encoded, response); !exchanged) {
        drop_if_abandoned("a request");
        co_return fail(std::move(exchanged.error()));
    }
    co_return response;
}

asio::awaitable<Result<void>> Sc2Client::disconnect()
{
    console_.print("Disconnecting...\n");
    if (!connection_)
        co_return Result<void>{};

    auto& ws = connection_->ws;
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = close_grace;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws.set_option(limits);
    auto [ec] = co_await ws.async_close(websocket::close_reason{});
    // A timeout here means the close message went out and the reply did not come in time.
    if (ec && ec != beast::error::timeout)
        co_return fail(ec);
    connection_.reset();
    co_return Result<void>{};
}

asio::awaitable<Result<void>> Sc2Client::create_game()
{
    console_.print("Creating game\n");
    auto response = co_await ask(make_create_game_request(*settings_), Asked::create_game);
    if (!response)
        co_return fail(std::move(response.error()));
    const auto& created = response->create_game();
    console_.print("Game created: " + render_response(created) + "\n");
    if (auto checked = check_answer(*response, Asked::create_game); !checked)
        co_return checked;
    if (auto refused = refusal(created))
        co_return fail("the game refused to create the game: " + *refused);
    co_return Result<void>{};
}

asio::awaitable<Result<void>> Sc2Client::join_game()
{
    console_.print("Joining game...\n");
    auto response = co_await ask(make_join_game_request(*settings_), Asked::join_game);
    if (!response)
        co_return fail(std::move(response.error()));
    const auto& joined = response->join_game();
    console_.print("Game joined: " + render_response(joined) + "\n");
    if (auto checked = check_answer(*response, Asked::join_game); !checked)
        co_return checked;
    if (auto refused = refusal(joined))
        co_return fail("the game refused to join: " + *refused);
    if (joined.has_player_id())
        player_id_ = joined.player_id();
    co_return Result<void>{};
}

bool Sc2Client::connected() const
{
    return connection_ && connection_->usable;
}

asio::awaitable<Result<SC2APIProtocol::Response>> Sc2Client::request_observation()
{
    SC2APIProtocol::Request request;
    request.mutable_observation();
    co_return co_await ask_checked(std::move(request), Asked::observation);
}

asio::awaitable<Result<SC2APIProtocol::Response>> Sc2Client::request_replay()
{
    SC2APIProtocol::Request request;
    request.mutable_save_replay();
    co_return co_await ask_checked(std::move(request), Asked::replay);
}

asio::awaitable<Result<SC2APIProtocol::Response>> Sc2Client::leave_game()
{
    co_return co_await ask_checked(make_leave_game_request(), Asked::leave_game);
}

asio::awaitable<Result<SC2APIProtocol::Response>> Sc2Client::ask(SC2APIProtocol::Request request, Asked asked)
{
    auto sent = std::chrono::steady_clock::now();
    auto response = co_await send_request(std::move(request));
    if (response) {
        note_wait(asked, std::chrono::steady_clock::now() - sent);
        read_answer(*response, asked);
    }
    co_return response;
}

asio::awaitable<Result<SC2APIProtocol::Response>> Sc2Client::ask_checked(SC2APIProtocol::Request request,
                                                                         Asked asked)
{
    auto response = co_await ask(std::move(request), asked);
    if (!response)
        co_return response;
    if (auto checked = check_answer(*response, asked); !checked)
        co_return fail(std::move(checked.error()));
    co_return response;
}

void Sc2Client::read_answer(const SC2APIProtocol::Response& response, Asked asked)
{
    if (response.has_status() && response.status() != status_) {
        status_ = response.status();
        console_.note("The game's status: " + SC2APIProtocol::Status_Name(*status_));
    }
    if (response.error_size() > 0 && check_answer(response, asked))
        console_.note("The game warned on " + std::string(asked_name(asked)) + ": " +
                      joined_errors(response));
}

void Sc2Client::note_wait(Asked asked, std::chrono::steady_clock::duration waited)
{
    if (waited <= slow_answer)
        return;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", std::chrono::duration<double>(waited).count());
    console_.note("The game answered " + std::string(asked_name(asked)) + " after " + seconds + " s");
}

asio::awaitable<void> Sc2Client::wait_for_closing()
{
    if (!connected())
        co_return;
    // The socket is only watched: the WebSocket reads nothing, so that a wait cut short
    // leaves it whole for the close message.
    auto& socket = beast::get_lowest_layer(connection_->ws).socket();
    (void)co_await socket.async_wait(tcp::socket::wait_read);
}

asio::awaitable<Result<void>> Sc2Client::step()
{
    if (!connection_)
        co_return fail(not_connected());
    auto& connection = *connection_;
    pacer_.send_step(StepPacer::Clock::now());
    auto& response = connection.step_response;
    if (auto exchanged = co_await exchange(connection, encoded_step_request(), response); !exchanged) {
        if (connection.abandoned)
            pacer_.abandon_step(StepPacer::Clock::now());
        drop_if_abandoned("the last step");
        co_return exchanged;
    }
    auto now = StepPacer::Clock::now();
    note_wait(Asked::step, pacer_.answer_step(now));
    read_answer(response, Asked::step);
    // The game's own end, whether it answered the step that ended the match or refused one after it.
    if (status_ == SC2APIProtocol::ended)
        co_return fail("Game over");
    if (auto checked = check_answer(response, Asked::step); !checked)
        co_return checked;
    auto pause = pacer_.complete_step(now);
    // A partial cancellation while the exchange was under way (which the exchange does not take)
    // leaves no pause to take; one that comes during the pause ends it.
    auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (pause.count() > 0 && cancelled == asio::cancellation_type::none) {
        auto& timer = connection.pause;
        timer.expires_after(pause);
        co_await timer.async_wait();
    }
    co_return Result<void>{};
}

void Sc2Client::drop_if_abandoned(std::string_view exchange)
{
    if (!connection_ || !connection_->abandoned)
        return;
    connection_.reset();
    console_.note("API connection dropped: the game did not answer " + std::string(exchange) + " in time");
}

}  // namespace sc2v
