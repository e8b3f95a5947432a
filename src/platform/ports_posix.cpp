#include "platform/ports.hpp"

#include <boost/asio/socket_base.hpp>

#include "platform/ports_probe.hpp"

namespace asio = boost::asio;

namespace sc2v {

boost::system::error_code probe_port(const LocalPort& port)
{
    std::optional<asio::socket_base::reuse_address> reuse;
    if (port.kind == LocalPort::Kind::tcp)
        reuse.emplace(true);
    return try_bind(port, asio::ip::address_v4::any(), reuse);
}

std::optional<std::string> port_holder(const LocalPort&)
{
    return std::nullopt;
}

}  // namespace sc2v
