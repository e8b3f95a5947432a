#include "platform/ports.hpp"

#include <boost/asio/error.hpp>

namespace asio = boost::asio;

namespace sc2v {

Result<void> check_ports_free(std::span<const LocalPort> ports)
{
    for (const auto& port : ports) {
        auto error = probe_port(port);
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
