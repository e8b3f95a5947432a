#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "client/sc2_client.hpp"
#include "support/program.hpp"

namespace sc2v::test {

// The game simulator running as a child process on an ephemeral port (or the one given),
// recording what it receives. Stopped and reaped when destroyed.
class SimProcess {
public:
    // Starts the simulator with `extra` switches; with `port` 0 it picks a free port and the
    // constructor waits until it listens. With another port it returns at once.
    explicit SimProcess(std::vector<std::string> extra = {}, std::uint16_t port = 0);
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    std::uint16_t port() const { return port_; }

    // The lines recorded so far: "request HEX", "pong HEX", "close none" or "close CODE".
    std::vector<std::string> record() const;

    // Waits (bounded) until a recorded line equals `line`; false when it never came.
    bool wait_for_record(const std::string& line) const;

private:
    TempDir dir_;
    std::optional<BackgroundProgram> program_;
    std::uint16_t port_ = 0;
};

// The built-in settings, with the game's API on `port` and Protoss chosen.
SharedSettings settings_for(std::uint16_t port);

// A client connected to `sim`, run on `ctx`, printing on `console`, its connection lines
// included. A client that could not connect fails the test.
std::unique_ptr<Sc2Client> connected_client(boost::asio::io_context& ctx, const SimProcess& sim,
                                            ConsoleOutput& console);

}  // namespace sc2v::test
