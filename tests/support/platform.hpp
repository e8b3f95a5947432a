#pragma once

namespace sc2v::test {

// Whether the tests run on Windows (under Wine on the build machine), where a few of the
// network's and the simulators' answers differ and some checks cannot be made.
#ifdef _WIN32
inline constexpr bool on_windows = true;
#else
inline constexpr bool on_windows = false;
#endif

}  // namespace sc2v::test
