#include "platform/ports.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/socket_base.hpp>

namespace asio = boost::asio;

namespace sc2v {

namespace {

// Binds `port` on every IPv4 address and releases it: the bind's error, if it failed.
boost::system::error_code try_bind(const LocalPort& port)
{
    asio::io_context ctx;
    boost::system::error_code error;
    if (port.kind == LocalPort::Kind::tcp) {
        asio::ip::tcp::acceptor acceptor(ctx);
        acceptor.open(asio::ip::tcp::v4(), error);
        if (!error && check_reuses_tcp_address)
            acceptor.set_option(asio::socket_base::reuse_address(true), error);
        if (!error)
            acceptor.bind({asio::ip::address_v4::any(), port.number}, error);
        if (!error)
            acceptor.listen(1, error);
    } else {
        asio::ip::udp::socket socket(ctx);
        socket.open(asio::ip::udp::v4(), error);
        if (!error)
            socket.bind({asio::ip::address_v4::any(), port.number}, error);
    }
    return error;
}

}  // namespace

Result<void> check_ports_free(std::span<const LocalPort> ports)
{
    for (const auto& port : ports) {
        auto error = try_bind(port);
        if (!error)
            continue;
        auto name = "port " + std::to_string(port.number);
        auto holder = port_holder(port);
        if (error != asio::error::address_in_use && !holder)
            return fail(Error::from(error).context(name + " cannot be used"));
        auto message = name + " is in use by another program";
        if (holder)
            message += " (" + *holder + ")";
        return fail(Error::from(error).context(message));
    }
    return {};
}

}  // namespace sc2v
