#include "main/console_window.hpp"

#include <string>

#include "config/build_config.hpp"
#include "platform/text.hpp"

namespace sc2v {

bool window_closes_with_program(std::span<const std::uint32_t> console_processes, std::uint32_t self,
                                bool streams_on_console)
{
    return streams_on_console && console_processes.size() == 1 && console_processes.front() == self;
}

void hold_own_window(Console& console, const std::optional<std::filesystem::path>& record,
                     std::string_view contact)
{
    if (record)
        console.print("The record of this game is in " + path_text(*record) + "\n");
    if (!contact.empty())
        console.print("For help, contact " + std::string(contact) + "\n");
    console.print("Press Enter to close this window.\n");
    // The end of input or a failed read closes the window as well as Enter does.
    (void)console.read_line();
}

void hold_console_window(ProgramConsole& console)
{
    if (console_window_to_hold())
        hold_own_window(console, console.record_file(), build_config::support_contact);
}

}  // namespace sc2v
