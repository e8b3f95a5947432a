#include <unistd.h>

#include "sim_common/platform.hpp"

namespace sc2v::tools {

void write_lines_as_they_are() {}

long process_id() { return static_cast<long>(::getpid()); }

}  // namespace sc2v::tools
