#include "common/error.hpp"

namespace sc2v {

const std::string_view system_error_label = "Windows error";

std::string platform_text(std::error_code code, std::span<const std::string> inserts)
{
    // Windows gives its texts with their placeholders in place ("Bad EXE format for %1").
    return fill_message_inserts(code.message(), inserts);
}

}  // namespace sc2v
