#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "platform/console.hpp"

namespace sc2v {

// While the lobby talks with the player, before any game has been started, an interrupt (Ctrl+C,
// Ctrl+Break or the console window closing on Windows; SIGINT, SIGTERM or SIGHUP elsewhere) ends
// the program at once, as the platform ends it, with the status the platform gives it: nothing
// is left to clean up. The record of the last game, the console's, is finished first, so that
// it does not stop in the middle of a question: "Game: not started", "Ended: interrupted" and that status. A
// signal that was ignored when this was made (the program was started under `nohup`) stays
// ignored. Installed while this lives; once it is gone, an interrupt is handled as before.
class LobbyInterrupt {
public:
    // Installs the handler, which finishes `console`'s record; signals are taken on `executor`,
    // which must not be the executor of the thread that waits at the lobby's prompts.
    // `console` must outlive the handler.
    LobbyInterrupt(const boost::asio::any_io_executor& executor, ProgramConsole& console);
    ~LobbyInterrupt();
    LobbyInterrupt(const LobbyInterrupt&) = delete;
    LobbyInterrupt& operator=(const LobbyInterrupt&) = delete;

private:
    // The platform's part, in lobby_interrupt_posix.cpp or lobby_interrupt_windows.cpp.
    struct Platform;
    struct Remove {
        void operator()(Platform* platform) const;
    };
    static std::unique_ptr<Platform, Remove> install(const boost::asio::any_io_executor& executor,
                                                     ProgramConsole& console);

    std::unique_ptr<Platform, Remove> platform_;
};

// Finishes `console`'s record of the last game as an interrupt in the lobby ends the program,
// with `exit_status`, the status the platform is about to end it with.
void finish_record_at_interrupt(ProgramConsole& console, int exit_status);

}  // namespace sc2v
