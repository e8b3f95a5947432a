#include "support/program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace sc2v::test {

namespace {

[[noreturn]] void throw_errno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// A pipe: the reading end fds[0], the writing end fds[1].
struct Pipe {
    int fds[2]{-1, -1};
    Pipe()
    {
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw_errno("pipe");
    }
    struct Unmade {};
    explicit Pipe(Unmade) {}
    ~Pipe()
    {
        close_end(0);
        close_end(1);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void close_end(int i)
    {
        if (fds[i] >= 0)
            ::close(fds[i]);
        fds[i] = -1;
    }
};

// A pseudo-terminal in the place of a pipe: its master side is the reading end, its terminal
// side the writing end, set raw, so that what is read is what was written.
std::unique_ptr<Pipe> terminal_pipe()
{
    auto pipe = std::make_unique<Pipe>(Pipe::Unmade{});
    pipe->fds[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pipe->fds[0] < 0 || ::grantpt(pipe->fds[0]) != 0 || ::unlockpt(pipe->fds[0]) != 0)
        throw_errno("posix_openpt");
    pipe->fds[1] = ::open(::ptsname(pipe->fds[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pipe->fds[1] < 0)
        throw_errno("open the pseudo-terminal");
    termios mode{};
    ::tcgetattr(pipe->fds[1], &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(pipe->fds[1], TCSANOW, &mode);
    return pipe;
}

// Starts `program` with `args` in `cwd`, each (from, to) pair of `redirections` duplicating
// descriptor `from` onto `to` in the child.
pid_t spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::filesystem::path& cwd, std::initializer_list<std::pair<int, int>> redirections)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (auto [from, to] : redirections)
        posix_spawn_file_actions_adddup2(&actions, from, to);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    prepare_state_home();
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "posix_spawn " + program.string());
    return pid;
}

// Fills the pipe whose reading end is `reading` up to its capacity, through a writing end of
// its own (the system's name for the pipe opens one).
void fill_pipe(int reading)
{
    int writing =
        ::open(("/proc/self/fd/" + std::to_string(reading)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writing < 0)
        throw_errno("open the pipe for writing");
    // Pages first, then byte by byte into what is left of the last one.
    const std::string filler(4096, '.');
    for (std::size_t size : {filler.size(), std::size_t{1}}) {
        while (::write(writing, filler.data(), size) > 0) {
        }
    }
    ::close(writing);
}

}  // namespace

bool has_console(std::string&)
{
    return true;
}

bool can_interrupt(std::string&)
{
    return true;
}

void interrupt_program(long pid)
{
    ::kill(static_cast<pid_t>(pid), SIGINT);
}

bool end_session(long)
{
    throw std::logic_error("no session's end outside Windows");
}

void kill_process(long pid)
{
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0)
        throw std::system_error(errno, std::generic_category(), "kill " + std::to_string(pid));
}

bool process_gone(long pid)
{
    errno = 0;
    return ::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH;
}

void set_environment(const char* name, const std::string& value)
{
    ::setenv(name, value.c_str(), 1);
}

void clear_environment(const char* name)
{
    ::unsetenv(name);
}

ProgramRun run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::string& input, const std::filesystem::path& cwd, const RunOptions& options)
{
    if (!options.keep_remembered_installation)
        forget_remembered_installation();
    Pipe in, err;
    auto out_end = options.terminal ? terminal_pipe() : std::make_unique<Pipe>();
    auto& out = *out_end;
    bool typing = options.terminal && options.terminal_input;
    pid_t pid =
        spawn(program, args, cwd, {{typing ? out.fds[1] : in.fds[0], 0}, {out.fds[1], 1}, {err.fds[1], 2}});
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);
    // Typed on the terminal's other side, a little at a time: it takes it at once.
    auto type = [&out](std::string_view text) {
        while (!text.empty() && out.fds[0] >= 0) {
            auto n = ::write(out.fds[0], text.data(), text.size());
            if (n <= 0)
                return;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
    };
    if (typing) {
        in.close_end(1);
        type(input);
    }

    ProgramRun run;
    std::size_t written = 0;
    const auto& while_running = options.while_running;
    bool acting = static_cast<bool>(while_running);
    bool closing = static_cast<bool>(options.close_output_when);
    bool blocking = static_cast<bool>(options.block_output_when);
    bool blocked = false;
    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    ::signal(SIGPIPE, SIG_IGN);
    while ((out.fds[0] >= 0 && !(blocked && err.fds[0] < 0)) || err.fds[0] >= 0) {
        if (typing)
            written = input.size();
        if (written == input.size() && !acting)
            in.close_end(1);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            throw std::runtime_error("the program did not end in time; its output: " + run.out + run.err);
        }
        if (acting || closing || blocking || options.type)
            left = std::min(left, std::chrono::milliseconds(10));
        int to_write = written < input.size() ? in.fds[1] : -1;
        std::array<pollfd, 3> polls{
            {{blocked ? -1 : out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}, {to_write, POLLOUT, 0}}};
        if (::poll(polls.data(), polls.size(), static_cast<int>(left.count())) < 0 && errno != EINTR)
            throw_errno("poll");
        if (polls[2].revents != 0 && in.fds[1] >= 0) {
            auto n = ::write(in.fds[1], input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            if (n < 0)
                written = input.size();
        }
        std::array<std::pair<Pipe*, std::string*>, 2> readers{{{&out, &run.out}, {&err, &run.err}}};
        for (std::size_t i = 0; i < readers.size(); ++i) {
            if (polls[i].revents == 0)
                continue;
            std::array<char, 4096> buffer;
            auto n = ::read(readers[i].first->fds[0], buffer.data(), buffer.size());
            if (n > 0)
                readers[i].second->append(buffer.data(), static_cast<std::size_t>(n));
            else
                readers[i].first->close_end(0);
        }
        if (typing && options.type)
            type(options.type(run));
        if (closing && options.close_output_when(run)) {
            closing = false;
            out.close_end(0);
        }
        if (blocking && options.block_output_when(run)) {
            blocking = false;
            blocked = true;
            fill_pipe(out.fds[0]);
        }
        if (acting && while_running(pid, run))
            acting = false;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

BackgroundProgram::BackgroundProgram(const std::filesystem::path& program,
                                     const std::vector<std::string>& args, const std::filesystem::path& cwd)
{
    Pipe out;
    pid_t pid = spawn(program, args, cwd, {{out.fds[1], 1}});
    pid_ = pid;
    out_ = std::exchange(out.fds[0], -1);
}

BackgroundProgram::~BackgroundProgram()
{
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
}

std::string BackgroundProgram::read_line(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto line = take_line())
            return *line;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd poll_fd{out_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0)
            throw std::runtime_error("no line from the program in time; so far: " + buffered_);
        std::array<char, 4096> buffer;
        auto n = ::read(out_, buffer.data(), buffer.size());
        if (n <= 0)
            throw std::runtime_error("the program closed its output; so far: " + buffered_);
        buffered_.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

int BackgroundProgram::wait(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("the program is still running");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace sc2v::test
