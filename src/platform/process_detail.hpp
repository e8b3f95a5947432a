#pragma once

#include <string_view>

#include "common/error.hpp"

// What the platforms' halves of the child-process layer share; process*.cpp alone use it.
namespace sc2v::process_detail {

// True when `text` holds a NUL, which no argument or path handed to the platform can carry.
bool holds_nul(std::string_view text);

// The error for text that a command line or a path cannot carry.
std::unexpected<Error> invalid_argument();

}  // namespace sc2v::process_detail
