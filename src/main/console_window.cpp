#include "main/console_window.hpp"

#include "platform/console.hpp"

namespace sc2v {

bool window_closes_with_program(std::span<const std::uint32_t> console_processes, std::uint32_t self,
                                bool streams_on_console)
{
    return streams_on_console && console_processes.size() == 1 && console_processes.front() == self;
}

void hold_console_window()
{
    if (!console_window_to_hold())
        return;
    print("Press Enter to close this window.\n");
    // The end of input or a failed read closes the window as well as Enter does.
    (void)read_line();
}

}  // namespace sc2v
