#include "network/connect_platform.hpp"

namespace sc2v {

// Elsewhere than on Windows, an unconnected datagram socket is never told of unreachable ports.
void ignore_unreachable_reports(UdpSocket&) {}

}  // namespace sc2v
