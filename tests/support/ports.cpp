#include "support/ports.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace sc2v::test {

namespace asio = boost::asio;

std::uint16_t free_tcp_port()
{
    asio::io_context ctx;
    asio::ip::tcp::acceptor acceptor(ctx, {asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

std::uint16_t free_udp_port()
{
    asio::io_context ctx;
    asio::ip::udp::socket socket(ctx, {asio::ip::address_v4::any(), 0});
    return socket.local_endpoint().port();
}

}  // namespace sc2v::test
