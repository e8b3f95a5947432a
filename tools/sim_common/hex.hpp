#pragma once

#include <string>
#include <string_view>

namespace sc2v::tools {

// `bytes` as lower-case hexadecimal digits, two a byte.
std::string hex(std::string_view bytes);

}  // namespace sc2v::tools
