#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <boost/system/error_code.hpp>

#include "common/error.hpp"

// Whether the local ports the game and the relay are to take are free, before anything takes
// them. The platform's part, which tells what holds a port, lives in ports_posix.cpp and
// ports_windows.cpp.
namespace sc2v {

// A local port, and whether it is a TCP or a UDP port.
struct LocalPort {
    enum class Kind { tcp, udp };
    std::uint16_t number;
    Kind kind;
};

// Checks each of `ports`, in order, by binding it (`probe_port`) and releasing it at once: nothing is held
// afterwards and nothing is sent to whatever holds one. A TCP port that only closed connections are still
// leaving counts as free. Fails for the first that cannot be bound: "port 10001 is in use by another program"
// when another socket has it, with what `port_holder` says of it in parentheses when it says anything ("port
// 10001 is in use by another program (SC2_x64.exe, process 4242)"); otherwise "port 10001 cannot be used",
// over the platform's error.
Result<void> check_ports_free(std::span<const LocalPort> ports);

// What holds `port`, as the platform can tell ("SC2_x64.exe, process 4242"; on Windows, from its
// tables of TCP and UDP ports and their owners); nothing where it cannot.
std::optional<std::string> port_holder(const LocalPort& port);

// The platform's probe of one port for `check_ports_free`: binds it and releases it at once,
// yielding the error of the bind that failed, if one did. On POSIX, a bind on every IPv4 address
// (a TCP port with the address reused, so that a port whose closed connections are still ending
// counts as free, while one on which another socket listens does not). On Windows, where a bind
// on every address succeeds beside a socket on one address, exclusive binds on every address and
// on 127.0.0.1, which fail beside any socket on the port. The system's tables of ports are read
// only to name a holder: under Wine each reading looks through every descriptor of every process
// on the machine, many seconds on a busy one.
boost::system::error_code probe_port(const LocalPort& port);

}  // namespace sc2v
