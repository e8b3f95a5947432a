#include "whole_game.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "harness/installation.hpp"

extern char** environ;

namespace sc2v::bench {

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// The number after `key` in a /proc status text, or 0.
std::uint64_t status_field(const std::string& status, const std::string& key)
{
    auto at = status.find(key);
    if (at == std::string::npos)
        return 0;
    return std::strtoull(status.c_str() + at + key.size(), nullptr, 10);
}

fs::path proc_dir(pid_t pid)
{
    return pid == 0 ? fs::path("/proc/self") : fs::path("/proc") / std::to_string(pid);
}

// A number of each count's own within this process.
unsigned next_count_number()
{
    static std::atomic<unsigned> counted{0};
    return counted++;
}

}  // namespace

void enter_network_namespace(char** argv)
{
    if (std::getenv("SC2V_BENCH_NAMESPACE"))
        return;
    setenv("SC2V_BENCH_NAMESPACE", "1", 1);
    if (std::system("unshare -rn true 2>/dev/null") != 0) {
        std::fprintf(stderr, "note: no network namespace available; the built-in ports must be free\n");
        return;
    }
    std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-rn"), const_cast<char*>("sh"),
                            const_cast<char*>("-c"),
                            const_cast<char*>("ip link set lo up && exec \"$0\" \"$@\"")};
    for (char** arg = argv; *arg; ++arg)
        args.push_back(*arg);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    std::perror("unshare");
    std::exit(2);
}

Child::Child(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& input,
             const fs::path& output)
{
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!input.empty())
        posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // A process group of its own, so that what it starts ends with it (an older program's game
    // outlives the program otherwise).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    int failed = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::runtime_error("cannot start " + args.front());
}

Child::~Child()
{
    if (!reaped_)
        stop(SIGKILL);
}

int Child::stop(int signal)
{
    int status = 0;
    if (reaped_)
        return status;
    if (kill(-pid_, signal) != 0)
        kill(pid_, signal);
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
}

WholeGame::WholeGame(const fs::path& program, const fs::path& game_sim,
                     const std::vector<std::string>& sim_switches)
{
    folder_ = fs::temp_directory_path() / ("sc2v-bench-" + std::to_string(getpid()));
    test::Installation install(folder_ / "StarCraft II");
    install.lay_out();
    std::string game = "#!/bin/sh\nexec '" + game_sim.string() + "' \"$@\"";
    for (const auto& word : sim_switches)
        game += " '" + word + "'";
    write_file(install.game, game + " >/dev/null\n");
    fs::permissions(install.game, fs::perms::owner_all);
    write_file(folder_ / "answers", install.folder.string() + "\n3\n");
    // Its record, its replays and its claim to be the one copy running go in the folder too,
    // so that another copy on the machine (a player's, another benchmark's) stops neither.
    program_ = std::make_unique<Child>(
        std::vector<std::string>{"env", "XDG_STATE_HOME=" + (folder_ / "state").string(),
                                 "XDG_DATA_HOME=" + (folder_ / "data").string(), program.string()},
        folder_, folder_ / "answers", folder_ / "output");
}

WholeGame::~WholeGame()
{
    program_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::string WholeGame::output() const
{
    return read_file(folder_ / "output");
}

bool WholeGame::wait_for_line(const std::string& line, double seconds) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Built by appending: GCC 12 at -O3 takes a text put before a returned string for an
    // impossible copy (-Warray-bounds).
    std::string wanted = "\n";
    wanted += line;
    wanted += '\n';
    while (std::chrono::steady_clock::now() < deadline) {
        std::string text = "\n";
        text += output();
        if (text.find(wanted) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::set<pid_t> threads_of(pid_t pid)
{
    std::set<pid_t> threads;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(proc_dir(pid) / "task", error))
        threads.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    return threads;
}

Usage usage_of(pid_t pid, const std::set<pid_t>& threads)
{
    Usage usage;
    for (auto thread : threads.empty() ? threads_of(pid) : threads) {
        auto dir = proc_dir(pid) / "task" / std::to_string(thread);
        auto schedstat = read_file(dir / "schedstat");
        if (schedstat.empty())
            continue;
        usage.cpu_seconds += static_cast<double>(std::strtoull(schedstat.c_str(), nullptr, 10)) / 1e9;
        auto status = read_file(dir / "status");
        usage.switches += status_field(status, "\nvoluntary_ctxt_switches:") +
                          status_field(status, "nonvoluntary_ctxt_switches:");
    }
    return usage;
}

SyscallCount::SyscallCount(pid_t pid, const std::set<pid_t>& threads)
    // A file of each count's own: counts made side by side must not write into one another's.
    : file_(fs::temp_directory_path() /
            ("sc2v-strace-" + std::to_string(getpid()) + "-" + std::to_string(next_count_number())))
{
    std::vector<std::string> args{"strace", "-c", "-o", file_.string()};
    if (threads.empty()) {
        args.insert(args.end(), {"-f", "-p", std::to_string(pid == 0 ? getpid() : pid)});
    } else {
        for (auto thread : threads)
            args.insert(args.end(), {"-p", std::to_string(thread)});
    }
    strace_ = std::make_unique<Child>(args, fs::path{}, fs::path{}, fs::path("/dev/null"));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // until it has attached
}

std::pair<double, std::string> SyscallCount::finish(double per)
{
    strace_->stop(SIGINT);
    auto table = read_file(file_);
    fs::remove(file_);
    double calls = 0;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" total") == std::string::npos)
            continue;
        std::istringstream fields(line);
        double percent = 0, seconds = 0, usecs = 0;
        fields >> percent >> seconds >> usecs >> calls;
    }
    return {calls / per, table};
}

double thread_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace sc2v::bench
