#include "platform/ports.hpp"

namespace sc2v {

std::optional<std::string> port_holder(const LocalPort&)
{
    return std::nullopt;
}

const bool check_reuses_tcp_address = true;

}  // namespace sc2v
