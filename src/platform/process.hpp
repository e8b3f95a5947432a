#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"

// Child processes: started with arguments and a working folder, ended forcibly, waited for
// without blocking a thread. The platform-specific parts live in process_posix.cpp and
// process_windows.cpp.
namespace sc2v {

// What to start: the program, its arguments (without the program itself) and its working folder.
struct ProcessStart {
    std::filesystem::path program;
    std::vector<std::string> arguments;  // UTF-8 text, each passed as one argument
    std::filesystem::path working_directory;
};

// How a child process ended, as `terminate_and_wait` learnt it.
struct ProcessEnd {
    enum class Way {
        terminated,  // ended by `terminate_and_wait`
        exited,      // it had exited by itself, with `status`
        signalled,   // a signal other than the one sent to end it ended it: `status` is its number
        unknown,     // already gone (collected elsewhere), or its end could not be learnt
    };
    Way way = Way::unknown;
    std::int64_t status = 0;

    friend bool operator==(const ProcessEnd&, const ProcessEnd&) = default;
};

// An exit status as a player and support read it: in decimal ("3"), or, with the top bit of its
// 32 bits set, as Windows' status codes are written ("0xC0000005"), whether it came signed or
// not. (process_exit_text.cpp)
std::string exit_status_text(std::int64_t status);

// A started child process. Dropping it closes the handle but leaves the process running.
class ChildProcess {
public:
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // The platform's process id.
    long id() const noexcept { return id_; }

private:
    friend Result<ChildProcess> start_process(const ProcessStart& start);
    friend boost::asio::awaitable<ProcessEnd> terminate_and_wait(ChildProcess child);
    friend boost::asio::awaitable<std::optional<ProcessEnd>> wait_for_exit(const ChildProcess& child);
    friend std::optional<ProcessEnd> exited_so_far(const ChildProcess& child);
    friend void kill_at_once(const ChildProcess& child) noexcept;

    ChildProcess(long id, std::intptr_t handle) noexcept : id_(id), handle_(handle) {}
    void close_handle() noexcept;

    long id_;
    // A process handle on Windows, a process file descriptor (or -1 without one) elsewhere.
    std::intptr_t handle_;
};

// Starts `start.program` in `start.working_directory` with the standard streams and the
// environment of this program. Completes at once; yields the platform's error, unchanged,
// when the process cannot be started (missing program or folder, no permission).
// The process does not outlive this program, however it ends (killed included): on Windows it
// runs in a job of the program's that ends its processes when the program's handle of it
// closes; on Linux it is killed when the thread that started it ends, so it is started from a
// thread that lives as long as the program (the main thread).
Result<ChildProcess> start_process(const ProcessStart& start);

// Ends `child` at once, without waiting for it to exit: for the program's last moment, when it
// ends without its clean-up. Safe from any thread while nothing else uses `child`'s handle.
void kill_at_once(const ChildProcess& child) noexcept;

// Ends `child` forcibly and completes once it has exited (and, where the platform keeps
// exited children, once it has been reaped), telling how it ended. The wait suspends the
// caller without blocking a thread. Every failure is swallowed; when the platform refuses to
// end the process, this waits until it exits by itself.
boost::asio::awaitable<ProcessEnd> terminate_and_wait(ChildProcess child);

// How `child` ended, once it has exited by itself (`exited` with its status, or `signalled`),
// without collecting it; nothing while it runs. Looks without waiting.
// (process_exit_posix.cpp, process_exit_windows.cpp)
std::optional<ProcessEnd> exited_so_far(const ChildProcess& child);

// Completes once `child` has exited by itself, telling how (`exited` with its status, or
// `signalled`), without collecting it: `terminate_and_wait` still learns its end. A terminal
// cancellation ends the wait early, yielding nothing. `child` must outlive the wait. Where the
// process cannot be watched for its exit, it is looked at every 100 ms.
// (process_exit_posix.cpp, process_exit_windows.cpp)
boost::asio::awaitable<std::optional<ProcessEnd>> wait_for_exit(const ChildProcess& child);

// The command line that starts `start`, for a person to read: the absolute program and the
// arguments, each quoted as a Windows command line quotes it (on Windows, the very line the
// process is created with).
std::string command_line_text(const ProcessStart& start);

// The command line that makes a Windows program see `program` and `arguments` as its
// argument vector, by the rules of the usual C runtime parser: the program name in quotes,
// each argument quoted when it is empty or holds white space or a quote, with backslashes
// doubled where they precede a quote. Fails for text a command line cannot carry
// (a NUL, or a quote in the program name).
Result<std::string> windows_command_line(std::string_view program, std::span<const std::string> arguments);

}  // namespace sc2v
