#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <thread>

#include "launch_cases.hpp"
#include "launch_fixture.hpp"
#include "support/waiting.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace sc2v {
namespace {

bool is_running(long pid)
{
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// True once the process has exited, without reaping it.
bool has_exited(long pid)
{
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid != 0;
}

// A fake installation under a folder with a space in its name, whose game executable is a
// script that writes its working folder and then its arguments, a line each, to a record file.
class GameLaunch : public test::LaunchFixture {
protected:
    void end_test() override
    {
        if (game_)
            stop();
        for (auto pid : strays_) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
        }
    }

    fs::path record_path() const { return dir_.path() / "record.txt"; }

    // Writes the installation; the game script ends with `then` (it keeps running by default).
    void install(const std::string& then = "exec sleep 30")
    {
        auto record = record_path().string();
        installation().lay_out();
        test::write_file(executable(),
                         "#!/bin/sh\n"
                         "{ pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
                             record + ".part' && mv '" + record + ".part' '" + record + "'\n" + then + "\n");
        fs::permissions(executable(), fs::perms::owner_all);
    }

    Game& make_game(std::string local_host = "127.0.0.1", std::uint16_t api_port = 10001)
    {
        return make_game(install_path(), std::move(local_host), api_port);
    }
    using LaunchFixture::make_game;

    // The lines of the record file, once the game has written it.
    std::vector<std::string> recorded() { return lines_once_written(record_path()); }

    static std::vector<std::string> lines_once_written(const fs::path& path)
    {
        if (!test::eventually([&] { return fs::exists(path); }))
            throw std::runtime_error("the game did not write " + path.string());
        auto lines = test::split_lines(test::read_text(path));
        fs::remove(path);
        return lines;
    }

    std::vector<long> strays_;  // processes that a test deliberately left running
};

TEST_F(GameLaunch, StartsTheGameBuildInSupport64WithTheEightSwitches)
{
    install();
    for (const auto& c : test::launch_cases) {
        SCOPED_TRACE(c.local_host);
        make_game(c.local_host, c.api_port);
        launch_running();
        auto lines = recorded();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), fs::canonical(installation().working_folder).string());
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), test::expected_switches(c));
        stop();
    }
}

TEST_F(GameLaunch, ARelativeInstallationFolderNamesTheExecutableFromThisProgramsFolder)
{
    install();
    make_game(fs::relative(install_path()));
    launch_running();
    auto lines = recorded();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), fs::canonical(installation().working_folder).string());
}

TEST_F(GameLaunch, TheGameStartsWithSigpipeAtItsDefaultAndOnlyTheStandardStreams)
{
    auto state = (dir_.path() / "state.txt").string();
    auto report =
        "{ grep '^SigIgn' /proc/$$/status; [ -e /proc/$$/fd/47 ] && echo fd47 open || echo fd47 closed; }";
    install(report + std::string(" > '") + state + ".part' && mv '" + state + ".part' '" + state +
            "'\nexec sleep 30");
    // As this program does: SIGPIPE ignored, and a descriptor without close-on-exec.
    auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
    ::dup2(2, 47);
    make_game();
    launch_running();
    ::close(47);
    ::signal(SIGPIPE, old_pipe);

    // The C library itself leaves its internal signals ignored in a new process; SIGPIPE is ours.
    auto lines = lines_once_written(state);
    ASSERT_EQ(lines.size(), 2u);
    ASSERT_TRUE(lines[0].starts_with("SigIgn:\t"));
    auto ignored = std::stoull(lines[0].substr(8), nullptr, 16);
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << lines[0];
    EXPECT_EQ(lines[1], "fd47 closed");
}

// Installs a system-call filter on this process that refuses `close_range` with `error`, as
// an old kernel (ENOSYS) or a container's filter (EPERM) does. False where the machine refuses
// a filter.
bool refuse_close_range(int error)
{
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

// Where the system refuses to close the descriptors at once, the game still starts, with this
// program's descriptors closed one by one. The launch runs in a process of the test's own,
// which the filter binds for the rest of its life.
TEST_F(GameLaunch, StartsWhereClosingTheDescriptorsAtOnceIsRefused)
{
    constexpr int no_filter = 77;
    auto state = (dir_.path() / "state.txt").string();
    install("{ [ -e /proc/$$/fd/47 ] && echo fd47 open || echo fd47 closed; } > '" + state +
            ".part' && mv '" + state + ".part' '" + state + "'");
    for (int error : {ENOSYS, EPERM}) {
        SCOPED_TRACE(error);
        pid_t launcher = ::fork();
        ASSERT_GE(launcher, 0);
        if (launcher == 0) {
            ::dup2(2, 47);  // a descriptor without close-on-exec
            if (!refuse_close_range(error))
                ::_exit(no_filter);
            auto child = start_process({executable(), {}, installation().working_folder});
            if (!child)
                ::_exit(1);
            ::waitpid(static_cast<pid_t>(child->id()), nullptr, 0);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_TRUE(test::eventually([&] { return ::waitpid(launcher, &status, WNOHANG) == launcher; }, 20s));
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == no_filter)
            GTEST_SKIP() << "this machine refuses a system-call filter";
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the game did not start";
        EXPECT_EQ(lines_once_written(state), std::vector<std::string>{"fd47 closed"});
    }
}

TEST_F(GameLaunch, AFailedStartYieldsThePlatformsErrorAndRecordsNothing)
{
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::errc expected;
    };
    const Case cases[] = {
        {"missing executable", [&] { fs::remove(executable()); }, std::errc::no_such_file_or_directory},
        {"missing Support64", [&] { fs::remove(installation().working_folder); },
         std::errc::no_such_file_or_directory},
        {"not executable",
         [&] { fs::permissions(executable(), fs::perms::owner_read | fs::perms::owner_write); },
         std::errc::permission_denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        install();
        c.spoil();
        make_game();
        auto error = launch_failing();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.expected);
        EXPECT_FALSE(fs::exists(record_path()));
    }
}

TEST_F(GameLaunch, StopEndsARunningGameAndReapsIt)
{
    install();
    make_game();
    auto pid = launch_running();
    recorded();
    ASSERT_TRUE(is_running(pid));
    stop();
    EXPECT_FALSE(game_->child_id().has_value());
    EXPECT_TRUE(test::process_gone(pid));
    stop();  // a second stop is harmless
}

TEST_F(GameLaunch, StopAfterTheGameExitedByItselfReapsIt)
{
    install("exit 3");
    make_game();
    auto pid = launch_running();
    ASSERT_TRUE(test::eventually([&] { return has_exited(pid); }));
    stop();
    EXPECT_FALSE(game_->child_id().has_value());
    EXPECT_TRUE(test::process_gone(pid));
}

TEST_F(GameLaunch, NeitherANewLaunchNorDroppingTheGameEndsAnEarlierProcess)
{
    install();
    make_game();
    auto first = launch_running();
    strays_.push_back(first);
    recorded();
    auto second = launch_running();
    strays_.push_back(second);
    recorded();
    EXPECT_NE(first, second);
    EXPECT_EQ(game_->child_id(), second);
    game_.reset();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(has_exited(first));
    EXPECT_FALSE(has_exited(second));
}

// Killing now, the program's last resort, reaches the game kept, and notes it; a game already
// stopped, or a process handed on elsewhere, is not reached.
TEST_F(GameLaunch, KillingNowEndsTheGameKeptAndNothingElse)
{
    install();
    auto other = start_process({executable(), {}, installation().working_folder});
    ASSERT_TRUE(other);
    strays_.push_back(other->id());
    make_game();
    auto pid = launch_running();
    game_->kill_now();
    EXPECT_TRUE(test::eventually([&] { return has_exited(pid); }));
    EXPECT_EQ(console_.notes().back(), "Game stopped by the program, at once");
    stop();
    auto notes = console_.notes().size();
    game_->kill_now();
    EXPECT_EQ(console_.notes().size(), notes) << "nothing was left to kill";
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(has_exited(other->id()));
}

// How the game ended, as stopping it learns it and the record of the last game tells it: ended
// by the stop, or by itself before it, with its exit status or its signal, or already collected
// by someone else.
TEST_F(GameLaunch, StoppingTellsHowTheGameEnded)
{
    struct Case {
        const char* what;
        std::string then;
        bool reaped_elsewhere;
        ProcessEnd end;
        const char* text;
    };
    const Case cases[] = {
        {"running", "exec sleep 30", false, {ProcessEnd::Way::terminated, 0}, "Game stopped by the program"},
        {"exited", "exit 3", false, {ProcessEnd::Way::exited, 3}, "Game had exited by itself, with status 3"},
        {"ended by a signal",
         "kill -SEGV $$",
         false,
         {ProcessEnd::Way::signalled, SIGSEGV},
         "Game had ended by itself, by signal 11"},
        {"collected elsewhere",
         "exit 0",
         true,
         {ProcessEnd::Way::unknown, 0},
         "Game already gone, its end unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        install(c.then);
        auto child = start_process({executable(), {}, installation().working_folder});
        ASSERT_TRUE(child.has_value()) << child.error().message();
        auto pid = child->id();
        recorded();
        if (c.end.way != ProcessEnd::Way::terminated) {
            ASSERT_TRUE(test::eventually([&] { return has_exited(pid); }));
        }
        if (c.reaped_elsewhere)
            ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
        auto end = run(terminate_and_wait(std::move(*child)), 10s);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(game_end_text(end), c.text);
        EXPECT_TRUE(test::process_gone(pid));
    }
}

// The record tells a game that had ended by itself before the stop from one the stop ended,
// a game killed by someone else included.
TEST_F(GameLaunch, TheRecordTellsWhetherTheStopOrTheGameItselfEndedIt)
{
    struct Case {
        const char* then;
        const char* noted;
    };
    const Case cases[] = {
        {"exec sleep 30", "Game stopped by the program"},
        {"exit 3", "Game had exited by itself, with status 3"},
        {"kill -KILL $$", "Game had ended by itself, by signal 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.then);
        install(c.then);
        make_game();
        auto pid = launch_running();
        recorded();
        if (std::string_view(c.then) != "exec sleep 30") {
            ASSERT_TRUE(test::eventually([&] { return has_exited(pid); }));
        }
        stop();
        auto notes = console_.notes();
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(notes.back(), c.noted);
    }
}

}  // namespace
}  // namespace sc2v
