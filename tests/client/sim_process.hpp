#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace sc2v::test
