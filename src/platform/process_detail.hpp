#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.hpp"

// What the platforms' halves of the child-process layer share; process*.cpp alone use it.
namespace sc2v::process_detail {

// True when `text` holds a NUL, which no argument or path handed to the platform can carry.
bool holds_nul(std::string_view text);

// The error for text that a command line or a path cannot carry.
std::unexpected<Error> invalid_argument();

// The handles of the started processes that `kill_started_processes` reaches: one is kept from
// the process's start until its handle is about to be closed or handed on (`forget`).
void keep(std::intptr_t handle);
void forget(std::intptr_t handle) noexcept;

// Ends the process of `handle` at once without waiting; the platform's half.
void kill_now(std::intptr_t handle) noexcept;

}  // namespace sc2v::process_detail
