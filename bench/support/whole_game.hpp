#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

// What the benchmarks share: child processes, the real program in a whole simulated game, a
// network namespace for the program's built-in ports, and what a process costs the machine.
namespace sc2v::bench {

// Re-executes this program inside a network namespace of its own, with loopback up, so that
// the program's built-in ports are free whatever else runs on the machine. Returns at once
// when already inside one; when the system has no unprivileged namespaces, prints a note and
// returns (the built-in ports must then be free).
void enter_network_namespace(char** argv);

// A child process in a process group of its own, killed with its group and reaped with the
// object.
class Child {
public:
    // Starts `args` (the program first, looked up in PATH when it has no slash) in `cwd`, with
    // standard input from `input` and standard output and error to `output` (empty: inherited).
    Child(const std::vector<std::string>& args, const std::filesystem::path& cwd = {},
          const std::filesystem::path& input = {}, const std::filesystem::path& output = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Sends `signal` to the child's group and waits for the child to end; yields its wait status.
    int stop(int signal);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// The real program playing one whole game on its built-in ports: its installation is a
// temporary folder whose game is the game simulator (given `sim_switches` too), and the
// player's answers (the folder, race 3) come on its standard input, and its state and data
// folders are in that folder too. The match server's and the local game's ends of the relay
// are the caller's to serve. Ends the program with the object.
class WholeGame {
public:
    WholeGame(const std::filesystem::path& program, const std::filesystem::path& game_sim,
              const std::vector<std::string>& sim_switches = {});
    ~WholeGame();
    WholeGame(const WholeGame&) = delete;
    WholeGame& operator=(const WholeGame&) = delete;

    pid_t pid() const { return program_->pid(); }

    // Everything the program has printed so far, standard output and error together.
    std::string output() const;

    // Waits up to `seconds` until the program has printed `line`; false when it has not.
    bool wait_for_line(const std::string& line, double seconds) const;

private:
    std::filesystem::path folder_;
    std::unique_ptr<Child> program_;
};

// What a process has cost so far: CPU time on its threads and the times they left the CPU.
struct Usage {
    double cpu_seconds = 0;
    std::uint64_t switches = 0;  // voluntary and involuntary context switches

    Usage operator-(const Usage& earlier) const
    {
        return {cpu_seconds - earlier.cpu_seconds, switches - earlier.switches};
    }
};

// The threads of process `pid` (0 for this process).
std::set<pid_t> threads_of(pid_t pid);

// The usage of the threads `threads` of process `pid` (0 for this process), or of all of its
// threads when `threads` is empty. Threads that have ended are not counted.
Usage usage_of(pid_t pid, const std::set<pid_t>& threads = {});

// The time on CPU of the calling thread, in seconds.
double thread_cpu_seconds();

// strace counting the system calls of process `pid` (0 for this one) and its threads, or of
// the threads `threads` alone, from when it is made until `finish`. strace slows every call it
// sees: whatever is timed meanwhile is not the traced program's own speed.
class SyscallCount {
public:
    SyscallCount(pid_t pid, const std::set<pid_t>& threads = {});

    // Stops counting; yields the calls counted, divided by `per`, and strace's table.
    std::pair<double, std::string> finish(double per);

private:
    std::filesystem::path file_;
    std::unique_ptr<Child> strace_;
};

}  // namespace sc2v::bench
