#pragma once

#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include "platform/ports.hpp"

// The platform files' common part of the check of a port: one bind, released at once.
namespace sc2v {

// Binds `port` on `address` (a TCP port also listening), with `option` set on the socket first
// when given, and releases it: the error of the step that failed, if one did.
template <typename Option>
boost::system::error_code try_bind(const LocalPort& port, const boost::asio::ip::address_v4& address,
                                   const std::optional<Option>& option)
{
    boost::asio::io_context ctx;
    boost::system::error_code error;
    auto bind = [&](auto& socket, auto protocol, auto endpoint) {
        socket.open(protocol, error);
        if (!error && option)
            socket.set_option(*option, error);
        if (!error)
            socket.bind(endpoint, error);
    };
    if (port.kind == LocalPort::Kind::tcp) {
        boost::asio::ip::tcp::acceptor acceptor(ctx);
        bind(acceptor, boost::asio::ip::tcp::v4(), boost::asio::ip::tcp::endpoint(address, port.number));
        if (!error)
            acceptor.listen(1, error);
    } else {
        boost::asio::ip::udp::socket socket(ctx);
        bind(socket, boost::asio::ip::udp::v4(), boost::asio::ip::udp::endpoint(address, port.number));
    }
    return error;
}

}  // namespace sc2v
