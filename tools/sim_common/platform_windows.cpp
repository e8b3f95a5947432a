/*
 * Sets process-wide console and stream state through the C runtime and Win32.
 */
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <cstdio>

#include "sim_common/platform.hpp"

namespace sc2v::sim_common {

// The mode belongs to the descriptor, so it governs every later write through it.
void write_lines_as_they_are()
{
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

void leave_console_interrupts_to_the_program()
{
    ::SetConsoleCtrlHandler(nullptr, TRUE);
}

long process_id()
{
    return static_cast<long>(::_getpid());
}

}  // namespace sc2v::sim_common
