#pragma once

#include <string>
#include <string_view>

namespace sc2v::sim_common {

// Writes `text` to the file `path`, whole: first to `path` with ".part" added, then renamed
// into place, so that a reader waiting for `path` to appear never sees part of it. Yields
// false when either step failed.
bool write_port_file(const std::string& path, std::string_view text);

}  // namespace sc2v::sim_common
