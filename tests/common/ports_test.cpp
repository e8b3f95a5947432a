#include "platform/ports.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace sc2v {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;

// A port held on 127.0.0.1, as the game holds its own, and one held on every address: on
// Windows a bind on every address alone succeeds beside the first.
TEST(PortCheck, AHeldPortIsNamedAndAFreeOneLeftFree)
{
    for (const auto& address : {asio::ip::address_v4::loopback(), asio::ip::address_v4::any()}) {
        SCOPED_TRACE(address.to_string());
        asio::io_context ctx;
        tcp::acceptor tcp_holder(ctx, {address, 0});
        udp::socket udp_holder(ctx, {address, 0});
        const LocalPort tcp_port{tcp_holder.local_endpoint().port(), LocalPort::Kind::tcp};
        const LocalPort udp_port{udp_holder.local_endpoint().port(), LocalPort::Kind::udp};

        for (const auto& held : {tcp_port, udp_port}) {
            SCOPED_TRACE(held.number);
            const LocalPort ports[] = {held};
            auto checked = check_ports_free(ports);
            ASSERT_FALSE(checked);
            EXPECT_TRUE(checked.error().message().starts_with("port " + std::to_string(held.number) +
                                                              " is in use by another program"))
                << checked.error().message();
        }

        tcp_holder.close();
        udp_holder.close();
        const LocalPort both[] = {tcp_port, udp_port};
        EXPECT_TRUE(check_ports_free(both));
        // Nothing is kept: the ports can be taken again at once.
        tcp::acceptor again(ctx, {address, tcp_port.number});
        udp::socket udp_again(ctx, {address, udp_port.number});
    }
}

// A port whose last connection this side closed first is left in TIME_WAIT for a while; the game
// can listen on it again, so it is free.
TEST(PortCheck, APortOnlyClosedConnectionsAreLeavingIsFree)
{
    asio::io_context ctx;
    tcp::acceptor listener(ctx, {asio::ip::address_v4::loopback(), 0});
    const LocalPort port{listener.local_endpoint().port(), LocalPort::Kind::tcp};
    tcp::socket client(ctx);
    client.connect(listener.local_endpoint());
    auto served = listener.accept();
    listener.close();
    served.shutdown(tcp::socket::shutdown_both);
    served.close();
    // The client reads the end and closes: the served side, which closed first, waits.
    char byte = 0;
    boost::system::error_code ended;
    client.read_some(asio::buffer(&byte, 1), ended);
    EXPECT_EQ(ended, asio::error::eof);
    client.close();

    const LocalPort ports[] = {port};
    auto checked = check_ports_free(ports);
    EXPECT_TRUE(checked) << checked.error().message();
}

}  // namespace
}  // namespace sc2v
