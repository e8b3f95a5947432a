#include <fcntl.h>
#include <io.h>
#include <process.h>

#include <cstdio>

#include "sim_common/platform.hpp"

namespace sc2v::tools {

void write_lines_as_they_are() { ::_setmode(::_fileno(stdout), _O_BINARY); }

long process_id() { return static_cast<long>(::_getpid()); }

}  // namespace sc2v::tools
