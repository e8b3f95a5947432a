#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "sc2api.pb.h"

namespace sc2v::test {

// A game's API on 127.0.0.1, served on the test's own context: it takes one WebSocket
// connection and answers each request with what `answer` makes of it, after `delay`, keeping
// the requests it received. The test shapes each answer exactly (its case, its error list, the
// game's status), which the simulator's switches cannot all give.
class ScriptedGame {
public:
    using Answer = std::function<SC2APIProtocol::Response(const SC2APIProtocol::Request&)>;

    // Listens at once; serves once the context runs.
    ScriptedGame(boost::asio::io_context& ctx, Answer answer);
    // Stops, as `stop` does.
    ~ScriptedGame();
    ScriptedGame(const ScriptedGame&) = delete;
    ScriptedGame& operator=(const ScriptedGame&) = delete;

    std::uint16_t port() const;

    // How long the game waits before each answer from now on.
    void set_delay(std::chrono::milliseconds delay);

    // The requests received so far, in order.
    const std::vector<SC2APIProtocol::Request>& requests() const;

    // Closes the listening socket and the connection; what it had under way ends on the
    // context's next run.
    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// An answer with the case `asked` would have (an empty message of it), the game's `status`
// when given, and the error list `errors`.
SC2APIProtocol::Response answer_with_case(const SC2APIProtocol::Request& asked,
                                          std::optional<SC2APIProtocol::Status> status,
                                          std::vector<std::string> errors = {});

// An answer without a case: the error list `errors` and the game's `status` when given.
SC2APIProtocol::Response answer_without_case(std::optional<SC2APIProtocol::Status> status,
                                             std::vector<std::string> errors);

}  // namespace sc2v::test
