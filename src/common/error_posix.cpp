#include "common/error.hpp"

namespace sc2v {

const std::string_view system_error_label = "errno";

std::string platform_text(std::error_code code, std::span<const std::string>)
{
    return code.message();
}

}  // namespace sc2v
