#pragma once

#include <cstdint>

namespace sc2v::test {

// A TCP port on 127.0.0.1 that nothing listens on: it was free a moment ago.
std::uint16_t free_tcp_port();

// A UDP port that was free on every interface a moment ago.
std::uint16_t free_udp_port();

}  // namespace sc2v::test
