// Asio brings in the Windows headers in the order that Windows Sockets needs.
#include "network/connect_platform.hpp"

#include <mstcpip.h>

namespace sc2v {

// Windows turns the "port unreachable" answer to an earlier datagram into a reset of the next
// receive; the report is switched off.
void ignore_unreachable_reports(UdpSocket& socket)
{
    BOOL report_unreachable = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(socket.native_handle(), SIO_UDP_CONNRESET, &report_unreachable, sizeof report_unreachable,
               nullptr, 0, &returned, nullptr, nullptr);
}

}  // namespace sc2v
