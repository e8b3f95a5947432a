#include "scripted_game.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "runtime/io.hpp"

namespace sc2v::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

struct ScriptedGame::State {
    State(asio::io_context& ctx, Answer answer_with)
        : acceptor(ctx, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)),
          ws(ctx),
          pause(ctx),
          answer(std::move(answer_with))
    {
    }
    TcpAcceptor acceptor;
    DefaultToken::as_default_on_t<beast::websocket::stream<beast::tcp_stream>> ws;
    Timer pause;
    Answer answer;
    std::chrono::milliseconds delay{0};
    std::vector<SC2APIProtocol::Request> requests;
};

namespace {

asio::awaitable<void> serve(std::shared_ptr<ScriptedGame::State> state)
{
    auto& socket = beast::get_lowest_layer(state->ws).socket();
    if (auto [accepted] = co_await state->acceptor.async_accept(socket); accepted)
        co_return;
    if (auto [handshake] = co_await state->ws.async_accept(); handshake)
        co_return;
    state->ws.binary(true);
    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        if (auto [read, size] = co_await state->ws.async_read(buffer); read)
            co_return;
        SC2APIProtocol::Request request;
        request.ParseFromArray(buffer.data().data(), static_cast<int>(buffer.size()));
        state->requests.push_back(request);
        if (state->delay.count() > 0) {
            state->pause.expires_after(state->delay);
            if (auto [waited] = co_await state->pause.async_wait(); waited)
                co_return;
        }
        auto encoded = state->answer(request).SerializeAsString();
        if (auto [written, size] = co_await state->ws.async_write(asio::buffer(encoded)); written)
            co_return;
    }
}

}  // namespace

ScriptedGame::ScriptedGame(asio::io_context& ctx, Answer answer)
    : state_(std::make_shared<State>(ctx, std::move(answer)))
{
    asio::co_spawn(ctx, serve(state_), asio::detached);
}

ScriptedGame::~ScriptedGame()
{
    // A test's tear-down: a timer that cannot be cancelled leaves nothing to do.
    try {
        stop();
    } catch (const std::exception&) {
    }
}

std::uint16_t ScriptedGame::port() const
{
    return state_->acceptor.local_endpoint().port();
}

void ScriptedGame::set_delay(std::chrono::milliseconds delay)
{
    state_->delay = delay;
}

const std::vector<SC2APIProtocol::Request>& ScriptedGame::requests() const
{
    return state_->requests;
}

void ScriptedGame::stop()
{
    boost::system::error_code ignored;
    state_->acceptor.close(ignored);
    state_->pause.cancel();
    beast::get_lowest_layer(state_->ws).socket().close(ignored);
}

SC2APIProtocol::Response answer_with_case(const SC2APIProtocol::Request& asked,
                                          std::optional<SC2APIProtocol::Status> status,
                                          std::vector<std::string> errors)
{
    auto response = answer_without_case(status, std::move(errors));
    switch (asked.request_case()) {
        case SC2APIProtocol::Request::kCreateGame:
            response.mutable_create_game();
            break;
        case SC2APIProtocol::Request::kJoinGame:
            response.mutable_join_game()->set_player_id(1);
            break;
        case SC2APIProtocol::Request::kLeaveGame:
            response.mutable_leave_game();
            break;
        case SC2APIProtocol::Request::kObservation:
            response.mutable_observation();
            break;
        case SC2APIProtocol::Request::kStep:
            response.mutable_step()->set_simulation_loop(1);
            break;
        case SC2APIProtocol::Request::kSaveReplay:
            response.mutable_save_replay()->set_data("replay");
            break;
        case SC2APIProtocol::Request::REQUEST_NOT_SET:
            break;
    }
    return response;
}

SC2APIProtocol::Response answer_without_case(std::optional<SC2APIProtocol::Status> status,
                                             std::vector<std::string> errors)
{
    SC2APIProtocol::Response response;
    for (auto& error : errors)
        response.add_error(std::move(error));
    if (status)
        response.set_status(*status);
    return response;
}

}  // namespace sc2v::test
