#pragma once

#include "runtime/io.hpp"

// The platform's half of binding, used by connect.cpp alone.
namespace sc2v {

// Keeps the "port unreachable" answer to an earlier datagram from failing the socket's next
// receive, where the platform reports it so: a datagram socket has no connection to lose.
void ignore_unreachable_reports(UdpSocket& socket);

}  // namespace sc2v
