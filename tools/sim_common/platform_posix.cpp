/*
 * Only the process id needs a system call here; the rest is empty.
 */
#include <unistd.h>

#include "sim_common/platform.hpp"

namespace sc2v::sim_common {

void write_lines_as_they_are() {}

void leave_console_interrupts_to_the_program() {}

long process_id()
{
    return static_cast<long>(::getpid());
}

}  // namespace sc2v::sim_common
