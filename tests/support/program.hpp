#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sc2v::test {

// What a finished program left behind.
struct ProgramRun {
    int exit_status = -1;  // the exit status, or -1 when it did not exit normally
    std::string out;       // everything it wrote to standard output
    std::string err;       // everything it wrote to standard error
};

// What a test does while the program runs: called every few milliseconds with the program's
// process id and what it has written so far, until it returns true.
using WhileRunning = std::function<bool(long pid, const ProgramRun& so_far)>;

// Runs `program` with `args` in `cwd`, feeding it `input` on standard input and closing it
// then, or with `while_running`, once that has returned true. Kills the program and throws
// when it runs longer than `timeout`.
ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::string& input, const std::filesystem::path& cwd,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30),
                       const WhileRunning& while_running = {});

// How `run_program` runs a program, beyond its input.
struct RunOptions {
    std::chrono::milliseconds timeout = std::chrono::seconds(30);
    WhileRunning while_running;
    // Standard output on a pseudo-terminal instead of a pipe, set raw, so that what is read is
    // what was written (POSIX only: elsewhere the run throws).
    bool terminal = false;
    // Standard input on a terminal, so that the program reads from one: on POSIX, with
    // `terminal`, the same pseudo-terminal; on Windows the console this process runs on (see
    // `has_console`), typed into as keys. `input` is typed at the start and the input never ends.
    bool terminal_input = false;
    // Called with the output so far every few milliseconds while the program runs: what it
    // yields is typed into the program's input then (with `terminal_input` only; "\r" is Enter).
    std::function<std::string(const ProgramRun& so_far)> type;
    // Called with the output so far every few milliseconds while the program runs, until it
    // returns true: the test then closes its end of the program's standard output (the pipe's,
    // or the terminal's other side) and reads no more of it.
    std::function<bool(const ProgramRun& so_far)> close_output_when;
    // Keeps the installation folder that an earlier run remembered in the state home (see
    // `StateHome`); by default each run starts without one, as a player's first run does.
    bool keep_remembered_installation = false;
    // Called likewise, until it returns true: the test then fills the pipe of the program's
    // standard output and reads no more of it, so that the program's next write to it blocks
    // for as long as the program runs (POSIX only: elsewhere the run throws).
    std::function<bool(const ProgramRun& so_far)> block_output_when;
};

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::string& input, const std::filesystem::path& cwd, const RunOptions& options);

// A program running beside the test, with its standard output readable by the test and its
// standard error passed through. Destroying the object kills the program and reaps it.
class BackgroundProgram {
public:
    BackgroundProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd = std::filesystem::current_path());
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // The next line of its standard output, without the line end; throws when none comes within `timeout`.
    std::string read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Waits up to `timeout` for the program to exit and yields its exit status (-1 when it
    // did not exit normally); throws when it is still running then.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    // Takes the first whole line out of what was read so far, without its line end.
    std::optional<std::string> take_line()
    {
        auto end = buffered_.find('\n');
        if (end == std::string::npos)
            return std::nullopt;
        auto line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
    }

#ifdef _WIN32
    void* process_ = nullptr;  // the process handle
    void* out_ = nullptr;      // our end of the pipe of its standard output
#else
    int pid_ = -1;
    int out_ = -1;
#endif
    bool reaped_ = false;
    std::string buffered_;
};

// False, with the reason in `why`, where this process has no console whose input a program it
// starts can read (Windows, where Wine gives a program a console only on a terminal). True
// elsewhere, where `RunOptions::terminal` gives the program a terminal of its own.
bool has_console(std::string& why);

// False, with the reason in `why`, where no interrupt can be sent to a program this process
// starts: on Windows Ctrl+C needs a console (which Wine gives a program only on a terminal),
// and this process is then set to take no notice of the Ctrl+C it sends. True elsewhere.
bool can_interrupt(std::string& why);

// Interrupts the program `pid` as the player's Ctrl+C does: on Windows, Ctrl+C on the console
// this process shares with it, to every process there (see `can_interrupt`); elsewhere SIGINT
// to it alone.
void interrupt_program(long pid);

// Ends the session for the program `pid` as Windows does when the player signs out: asks the
// program's hidden window (of class "sc2-versus session end") whether the session may end, then
// tells it that it ends, and returns once the window has answered that. False when the program
// has no such window (yet), or refused the session's end. Windows only: elsewhere it throws.
bool end_session(long pid);

// Ends the process `pid` at once, as Task Manager or `kill -9` does; throws when it cannot be
// reached.
void kill_process(long pid);

// True when the process `pid` has ended (on POSIX: and been reaped, or was never there).
bool process_gone(long pid);

// Sets the environment variable `name` to `value`, for this process and the programs it starts.
void set_environment(const char* name, const std::string& value);

// Removes the environment variable `name` (on Windows, empties it).
void clear_environment(const char* name);

// Where the programs the tests start keep their state (the record of their last game) and their
// data (replays): the variables XDG_STATE_HOME and, for Windows programs, LOCALAPPDATA name a
// folder, and XDG_DATA_HOME its "data" folder. They name a folder of the test process's own
// unless a test chooses one, so that no test writes into the home of whoever runs it. While a
// `StateHome` lives, they name its folder.
class StateHome {
public:
    explicit StateHome(const std::filesystem::path& folder);
    ~StateHome();
    StateHome(const StateHome&) = delete;
    StateHome& operator=(const StateHome&) = delete;
};

// Points the state variables at the test process's own folder, unless a `StateHome` lives;
// run before each program the tests start.
void prepare_state_home();

// Removes the installation folder that a program remembered in the state home.
void forget_remembered_installation();

// A fresh, empty folder under the system's temporary folder, removed with its content
// when the object is destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Creates the file `path` (and its folders) holding `content`.
void write_file(const std::filesystem::path& path, const std::string& content);

// The content of the file `path`, byte for byte; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The content of the text file `path`, the platform's line ends read as "\n"; empty when it
// cannot be read.
std::string read_text(const std::filesystem::path& path);

// The lines of `text`, without their line ends.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace sc2v::test
