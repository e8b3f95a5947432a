#pragma once

#include <string>
#include <string_view>

namespace sc2v::sim_common {

// `bytes` as lower-case hexadecimal digits, two a byte.
std::string hex(std::string_view bytes);

// The bytes that `digits` give, two digits a byte, as `hex` writes them (a last odd digit is
// ignored); for reading a simulator's record.
std::string from_hex(std::string_view digits);

}  // namespace sc2v::sim_common
