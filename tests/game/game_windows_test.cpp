// The launcher on Windows. The game is a copy of the game simulator, which writes how it was
// started (its process id, working folder and arguments) and then serves on a free port
// until it is ended.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "harness/programs.hpp"
#include "launch_cases.hpp"
#include "launch_fixture.hpp"
#include "support/waiting.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace sc2v {
namespace {

// A process handle that can tell whether, and how, the process ended.
class Watch {
public:
    explicit Watch(long pid)
        : handle_(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                                static_cast<DWORD>(pid)))
    {
        if (handle_ == nullptr)
            throw std::runtime_error("cannot open process " + std::to_string(pid));
    }
    ~Watch() { ::CloseHandle(handle_); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    bool ended(std::chrono::milliseconds within = 0ms) const
    {
        return ::WaitForSingleObject(handle_, static_cast<DWORD>(within.count())) == WAIT_OBJECT_0;
    }
    DWORD exit_code() const
    {
        DWORD code = 0;
        ::GetExitCodeProcess(handle_, &code);
        return code;
    }
    void end(UINT code = 9) const { ::TerminateProcess(handle_, code); }

private:
    HANDLE handle_;
};

class GameLaunch : public test::LaunchFixture {
protected:
    void SetUp() override
    {
        installation().lay_out();
        fs::copy_file(test::programs::game_sim, executable());
        test::set_environment("SC2V_GAME_SIM_START_FILE", start_path().string());
    }

    void end_test() override
    {
        if (game_)
            stop();
        for (auto& stray : strays_)
            stray->end();
        test::clear_environment("SC2V_GAME_SIM_START_FILE");
        test::clear_environment("SC2V_GAME_SIM_SWITCHES");
    }

    fs::path start_path() const { return dir_.path() / "start.txt"; }

    // The API port 0 lets the simulator pick a free one, so that it keeps running.
    Game& make_game(std::string local_host = "127.0.0.1", std::uint16_t api_port = 0)
    {
        return make_game(install_path(), std::move(local_host), api_port);
    }
    using LaunchFixture::make_game;

    // What the game wrote at its start: its process id, working folder and eight arguments.
    std::vector<std::string> started()
    {
        std::vector<std::string> lines;
        auto written = [&] {
            lines = test::split_lines(test::read_text(start_path()));
            return lines.size() >= 10;
        };
        if (!test::eventually(written, 20s))
            throw std::runtime_error("the game did not write how it started");
        fs::remove(start_path());
        return lines;
    }

    std::vector<std::unique_ptr<Watch>> strays_;  // processes a test deliberately left running
};

TEST_F(GameLaunch, StartsTheGameBuildInSupport64WithTheEightSwitchesEachAsOneArgument)
{
    for (const auto& c : test::launch_cases) {
        SCOPED_TRACE(c.local_host);
        make_game(c.local_host, c.api_port);
        auto pid = launch_running();
        auto lines = started();
        EXPECT_EQ(std::stol(lines[0]), pid);
        EXPECT_TRUE(fs::equivalent(lines[1], installation().working_folder)) << lines[1];
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), test::expected_switches(c));
        stop();
    }
}

TEST_F(GameLaunch, StopTerminatesARunningGameWithExitCode1)
{
    make_game();
    auto pid = launch_running();
    started();
    Watch game(pid);
    ASSERT_FALSE(game.ended());
    stop();
    EXPECT_FALSE(game_->child_id().has_value());
    ASSERT_TRUE(game.ended());
    EXPECT_EQ(game.exit_code(), 1u);
    stop();  // a second stop is harmless
}

// The record tells a game that had exited by itself, with its status (a crash's as Windows
// writes it), from one the stop ended.
TEST_F(GameLaunch, StopAfterTheGameExitedByItselfClearsTheChildAndTellsItsStatus)
{
    test::set_environment("SC2V_GAME_SIM_SWITCHES", "--no-such-switch");
    make_game();
    Watch game(launch_running());
    ASSERT_TRUE(game.ended(10s));
    EXPECT_EQ(game.exit_code(), 2u);
    stop();
    EXPECT_FALSE(game_->child_id().has_value());
    EXPECT_EQ(console_.notes().back(), "Game had exited by itself, with status 2");

    test::clear_environment("SC2V_GAME_SIM_SWITCHES");
    make_game();
    Watch crashed(launch_running());
    started();
    crashed.end(0xC0000005);  // what an access violation ends a process with
    ASSERT_TRUE(crashed.ended(10s));
    stop();
    EXPECT_EQ(console_.notes().back(), "Game had exited by itself, with status 0xC0000005");
}

TEST_F(GameLaunch, AFailedStartYieldsThePlatformsErrorAndRecordsNothing)
{
    struct Case {
        const char* what;
        fs::path removed;
    };
    const Case cases[] = {{"missing executable", executable()},
                          {"missing Support64", installation().working_folder}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(c.removed);
        make_game();
        auto error = launch_failing();
        ASSERT_TRUE(error);
        EXPECT_NE(error->code().value(), 0);
        EXPECT_FALSE(fs::exists(start_path()));
    }
}

TEST_F(GameLaunch, NeitherANewLaunchNorDroppingTheGameEndsAnEarlierProcess)
{
    make_game();
    strays_.push_back(std::make_unique<Watch>(launch_running()));
    started();
    strays_.push_back(std::make_unique<Watch>(launch_running()));
    started();
    game_.reset();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(strays_[0]->ended());
    EXPECT_FALSE(strays_[1]->ended());
}

}  // namespace
}  // namespace sc2v
