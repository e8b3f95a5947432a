// What the program asks of Windows for the time of a game, and puts back after it. Wine's
// timers are exact whatever is asked, so the record's notes of the calls are what shows the
// request made for the game and undone after it; the console's mode is read back from it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/game_tuning.hpp"
#include "support/scripted_console.hpp"

namespace sc2v {
namespace {

// The notes of `console` that begin with `start`.
std::vector<std::string> notes_starting(const test::ScriptedConsole& console, const std::string& start)
{
    std::vector<std::string> found;
    for (const auto& note : console.notes())
        if (note.starts_with(start))
            found.push_back(note);
    return found;
}

TEST(GameTuning, RaisesTheTimersResolutionForItsLifeAndLowersItAfter)
{
    test::ScriptedConsole console;
    {
        GameTuning tuning(console);
        auto timer = notes_starting(console, "Timer resolution: ");
        ASSERT_EQ(timer.size(), 2u) << ::testing::PrintToString(console.notes());
        // The opt-out of the throttling that would ignore the request, before it.
        EXPECT_TRUE(timer[0].starts_with("Timer resolution: kept while no window of the program shows") ||
                    timer[0].starts_with("Timer resolution: SetProcessInformation, "))
            << timer[0];
        EXPECT_TRUE(timer[1].starts_with("Timer resolution: timeBeginPeriod(1) granted (periods of 1 to "))
            << timer[1];
    }
    auto timer = notes_starting(console, "Timer resolution: ");
    ASSERT_EQ(timer.size(), 3u) << ::testing::PrintToString(console.notes());
    EXPECT_TRUE(timer[2].starts_with("Timer resolution: timeEndPeriod(1) done; ")) << timer[2];
}

// The process's standard input is `input` while this lives.
class StandardInput {
public:
    explicit StandardInput(HANDLE input) : kept_(::GetStdHandle(STD_INPUT_HANDLE))
    {
        ::SetStdHandle(STD_INPUT_HANDLE, input);
    }
    ~StandardInput() { ::SetStdHandle(STD_INPUT_HANDLE, kept_); }
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;

private:
    HANDLE kept_;
};

// No console, or a standard input that is not one (redirected from a file or a pipe): nothing is
// changed and nothing fails.
TEST(GameTuning, LeavesAStandardInputThatIsNoConsoleAlone)
{
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    for (HANDLE input : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, read_end, nul}) {
        SCOPED_TRACE(reinterpret_cast<std::uintptr_t>(input));
        StandardInput redirected(input);
        test::ScriptedConsole console;
        {
            GameTuning tuning(console);
        }
        EXPECT_EQ(
            notes_starting(console, "Console: "),
            std::vector<std::string>{"Console: standard input is not a console; QuickEdit left as it is"});
    }
    ::CloseHandle(read_end);
    ::CloseHandle(write_end);
    ::CloseHandle(nul);
}

// On a console (Wine gives a program one only on a terminal); elsewhere these skip.
std::optional<DWORD> console_input_mode(HANDLE input)
{
    DWORD mode = 0;
    if (!::GetConsoleMode(input, &mode))
        return std::nullopt;
    return mode;
}

TEST(GameTuningOnAConsole, TurnsQuickEditOffForItsLifeAndPutsTheModeBack)
{
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    auto mode = console_input_mode(input);
    if (!mode)
        GTEST_SKIP() << "needs a console; on Wine, run the test on a terminal";
    // QuickEdit on, as a classic console window has it by default.
    DWORD quick = *mode | ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE;
    // Put back at the end of its life, or at once for a program about to end without it (and
    // then only once).
    for (bool at_once : {false, true}) {
        SCOPED_TRACE(at_once ? "put back at once" : "put back at its end");
        ASSERT_TRUE(::SetConsoleMode(input, quick));
        test::ScriptedConsole console;
        {
            GameTuning tuning(console);
            auto during = console_input_mode(input);
            ASSERT_TRUE(during);
            EXPECT_EQ(*during & ENABLE_QUICK_EDIT_MODE, 0u);
            EXPECT_NE(*during & ENABLE_EXTENDED_FLAGS, 0u);
            // The rest of the mode (line input, echo, Ctrl+C as a signal) is as it was.
            EXPECT_EQ(*during | ENABLE_QUICK_EDIT_MODE, quick);
            if (at_once) {
                tuning.put_back();
                EXPECT_EQ(console_input_mode(input), quick);
            }
        }
        EXPECT_EQ(console_input_mode(input), quick);
        auto notes = notes_starting(console, "Console: ");
        ASSERT_EQ(notes.size(), 2u) << ::testing::PrintToString(console.notes());
        EXPECT_TRUE(notes[0].starts_with("Console: QuickEdit off for the game (input mode ")) << notes[0];
        EXPECT_TRUE(notes[1].starts_with("Console: input mode ")) << notes[1];
        EXPECT_TRUE(notes[1].ends_with(" put back")) << notes[1];
        EXPECT_EQ(notes_starting(console, "Timer resolution: timeEndPeriod").size(), 1u);
    }
    ::SetConsoleMode(input, *mode);
}

// The console's input lost during the game (here, the handle the game's start found is closed):
// its mode is not put back, and nothing fails.
TEST(GameTuningOnAConsole, ALostConsoleIsNotedAndNothingFails)
{
    HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (!console_input_mode(input))
        GTEST_SKIP() << "needs a console; on Wine, run the test on a terminal";
    HANDLE own = nullptr;
    ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), input, ::GetCurrentProcess(), &own, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS));
    test::ScriptedConsole console;
    {
        StandardInput on_own(own);
        GameTuning tuning(console);
        ::CloseHandle(own);
    }
    auto notes = notes_starting(console, "Console: ");
    ASSERT_EQ(notes.size(), 2u) << ::testing::PrintToString(console.notes());
    EXPECT_TRUE(notes[1].starts_with("Console: input mode not put back, the console is gone: ")) << notes[1];
}

}  // namespace
}  // namespace sc2v
