#include <cstdio>
#include <string>

#include "platform/process.hpp"

namespace sc2v {

std::string exit_status_text(std::int64_t status)
{
    // A 32-bit status with its top bit set, whether it came signed or not.
    bool top_bit =
        (status >= 0x80000000LL && status <= 0xFFFFFFFFLL) || (status < 0 && status >= -0x80000000LL);
    if (!top_bit)
        return std::to_string(status);
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status & 0xFFFFFFFF));
    return text;
}

}  // namespace sc2v
