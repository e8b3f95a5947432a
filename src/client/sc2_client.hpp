#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "client/messages.hpp"
#include "client/pacing.hpp"
#include "common/error.hpp"
#include "config/settings.hpp"
#include "platform/console.hpp"
#include "sc2api.pb.h"

namespace sc2v {

// How long `connect` keeps trying the game's API, how long it waits between attempts, and how
// long one attempt (the TCP connection and the WebSocket handshake together) may take: a game
// that is still loading can take the connection and answer nothing.
struct ConnectTiming {
    std::chrono::steady_clock::duration window = std::chrono::seconds(120);
    std::chrono::steady_clock::duration pause = std::chrono::seconds(3);
    std::chrono::steady_clock::duration attempt = std::chrono::seconds(10);
};

// The client of the game's API: a WebSocket at ws://local_host:api_port/sc2api carrying one
// `Request` or `Response` per binary message. Every operation runs on the caller's executor and
// needs the client to itself until it completes. It prints on `console`, which must outlive it.
class Sc2Client {
public:
    // A client that is not connected; nothing is attempted before `connect`.
    Sc2Client(SharedSettings settings, ConsoleOutput& console, ConnectTiming timing = {});
    ~Sc2Client();
    Sc2Client(const Sc2Client&) = delete;
    Sc2Client& operator=(const Sc2Client&) = delete;

    // Tries to open the connection until an attempt succeeds or an attempt falls due once the
    // connection window has passed, printing each attempt and its failure; pauses between
    // attempts. An attempt not done within its bound fails with "the attempt timed out after
    // {bound}". Fails with "unable to connect to StarCraft II" when the window has passed.
    boost::asio::awaitable<Result<void>> connect();

    // Sends `request` and completes with the first binary message that follows, decoded as a
    // `Response`; pings are answered on the way, text messages and pongs skipped. Fails with
    // "SC2 client is not connected", "SC2 websocket closed", "SC2 websocket ended", the
    // WebSocket's or the decoder's error; the connection stays as it is, unless the exchange was
    // abandoned while it waited for the answer (a terminal cancellation): the WebSocket layer
    // then gives the connection up, and the client drops it and notes why in the record.
    boost::asio::awaitable<Result<SC2APIProtocol::Response>> send_request(SC2APIProtocol::Request request);

    // Prints "Disconnecting..." and, when connected, sends a close message without a status
    // code and drops the connection. On failure the connection stays as it is.
    boost::asio::awaitable<Result<void>> disconnect();

    // The requests below read every answer alike: a change of the game's status is noted in the
    // record, the error list of an answer that holds its case is noted as warnings, an answer
    // that took longer than a second is noted with its wait; one without its case fails the
    // request as `check_answer` says.

    // Asks the game to create a two-participant game on the local map and prints its answer.
    // Fails when the exchange fails, or, once the answer is printed, when it has no create
    // result (`check_answer`) or carries an error: "the game refused to create the game: " and
    // what `refusal` makes of the answer.
    boost::asio::awaitable<Result<void>> create_game();

    // Joins the game with the settings' race, name and ports and prints the game's answer.
    // Fails when the exchange fails, or, once the answer is printed, when it has no join result
    // (`check_answer`) or carries an error: "the game refused to join: " and what `refusal`
    // makes of the answer. Otherwise keeps the player id the answer gives.
    boost::asio::awaitable<Result<void>> join_game();

    // The player id of the join's answer, once the game has answered the join with one.
    std::optional<std::uint32_t> player_id() const { return player_id_; }

    // True while the client holds a connection that can carry an exchange: connected, and no
    // exchange on it has failed to read its answer (abandoned while it read, or the connection
    // lost), which leaves the stream unusable or out of step.
    bool connected() const;

    // Asks the game for an observation and yields its answer; fails as `send_request` does, or
    // when the answer holds no observation (`check_answer`).
    boost::asio::awaitable<Result<SC2APIProtocol::Response>> request_observation();

    // Asks the game for the replay of its game and yields its answer; fails as `send_request`
    // does, or when the answer holds no replay (`check_answer`).
    boost::asio::awaitable<Result<SC2APIProtocol::Response>> request_replay();

    // Asks the game to leave the game under way (the other player's game then ends at once,
    // as after a surrender) and yields its answer; fails as `send_request` does, or when the
    // answer holds no leave result (`check_answer`).
    boost::asio::awaitable<Result<SC2APIProtocol::Response>> leave_game();

    // The game's status as its last answer that gave one told it; absent before that.
    std::optional<SC2APIProtocol::Status> status() const { return status_; }

    // Completes once the game ends the connection or sends something unasked (which the game
    // does only as it closes), or at once when not connected; or when the awaiting operation
    // is cancelled, which leaves the connection as it was: it reads nothing.
    boost::asio::awaitable<void> wait_for_closing();

    // Advances the game by one game loop, then pauses to keep 22.4 steps a second. Fails with
    // "Game over" when the game's status is `ended` after its answer (the step that ended the
    // match, or one refused after it), and as `check_answer` says when the game refused the
    // step; a step that failed leaves the pacing's count and schedule as they were, and no
    // pause follows it. A partial cancellation winds the step down: an
    // exchange under way is let finish (its read does not take that cancellation) and the pause
    // is skipped or cut short, the step then succeeding; the connection stays usable. A
    // terminal cancellation abandons an exchange under way, which fails, and the connection is
    // dropped, as `send_request` says.
    boost::asio::awaitable<Result<void>> step();

    // The pacing state of `step`.
    const StepPacer& pacer() const { return pacer_; }

    // The open WebSocket connection, known only to the implementation.
    struct Connection;

private:
    // Sends `request`, the request `asked`, and yields the answer once `read_answer` has read it.
    boost::asio::awaitable<Result<SC2APIProtocol::Response>> ask(SC2APIProtocol::Request request,
                                                                 Asked asked);
    // The same, failing as `check_answer` says.
    boost::asio::awaitable<Result<SC2APIProtocol::Response>> ask_checked(SC2APIProtocol::Request request,
                                                                         Asked asked);
    // Keeps the game's status from `response` and notes its change and the answer's warnings.
    void read_answer(const SC2APIProtocol::Response& response, Asked asked);
    // Notes an answer to `asked` that came after more than a second.
    void note_wait(Asked asked, std::chrono::steady_clock::duration waited);

    // Drops the connection when `exchange` (as the record names it) was abandoned on it.
    void drop_if_abandoned(std::string_view exchange);

    SharedSettings settings_;
    ConsoleOutput& console_;
    ConnectTiming timing_;
    std::unique_ptr<Connection> connection_;
    StepPacer pacer_;
    std::optional<std::uint32_t> player_id_;
    std::optional<SC2APIProtocol::Status> status_;
};

}  // namespace sc2v
