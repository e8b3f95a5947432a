#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness/installation.hpp"
#include "harness/programs.hpp"
#include "platform/state_folder.hpp"
#include "support/program.hpp"

namespace sc2v::test {

// What a whole game is played with: an installation in the test's folder whose game is (a copy
// of) the game simulator, which records how it was started and what it was asked; the
// match-server simulator on the built-in tunnel ports; and the program's own state (the record
// of the last game, the replays) kept in the test's folder. The simulator's switches reach it
// through the environment, which the program passes on to the game.
class WholeGameFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_.lay_out();
        replays_before_ = replays();
    }

    void TearDown() override
    {
        clear_environment("SC2V_GAME_SIM_START_FILE");
        clear_environment("SC2V_GAME_SIM_SWITCHES");
        // On Windows the replays go to the player's Documents, which a test cannot move: the
        // ones the test saved go with it (the whole games there run one at a time).
        for (const auto& replay : replays())
            if (!replays_before_.contains(replay))
                std::filesystem::remove(replay);
    }

    // The files in the program's replay folder.
    static std::set<std::filesystem::path> replays()
    {
        std::set<std::filesystem::path> found;
        if (auto folder = replay_folder(); folder && std::filesystem::is_directory(*folder))
            for (const auto& entry : std::filesystem::directory_iterator(*folder))
                found.insert(entry.path());
        return found;
    }

    // Where the game writes how it started (its process id first), and what it was asked.
    std::filesystem::path start_file() const { return work_.path() / "game-start"; }
    std::filesystem::path record_file() const { return work_.path() / "game-record"; }

    // The game: the simulator, given `extra` switches after the launcher's eight. It replaces
    // a game installed before, and what that one wrote at its start.
    void install_game(const std::vector<std::string>& extra = {})
    {
        std::filesystem::remove(install_.game);
        std::filesystem::remove(start_file());
        std::filesystem::copy_file(programs::game_sim, install_.game);
        set_environment("SC2V_GAME_SIM_START_FILE", start_file().string());
        set_game_switches(extra);
    }

    // The switches the installed game is given after the launcher's, from its next start on.
    void set_game_switches(const std::vector<std::string>& extra) const
    {
        std::string switches = "--multiplayer\n--record\n" + record_file().string() + "\n";
        for (const auto& word : extra)
            switches += word + "\n";
        set_environment("SC2V_GAME_SIM_SWITCHES", switches);
    }

    // The match-server simulator with `switches`, once it listens on the built-in ports.
    void start_match_server(const std::vector<std::string>& switches = {})
    {
        std::vector<std::string> args{"--max-seconds", "60"};
        args.insert(args.end(), switches.begin(), switches.end());
        server_.emplace(programs::match_server_sim, args, work_.path());
        ASSERT_EQ(server_->read_line(), "ports 10044 10055");
    }

    // What the player answers the lobby: the installation's folder, then `race`.
    std::string lobby_answers(const std::string& race = "3") const
    {
        return install_.folder.string() + "\n" + race + "\n";
    }

    // The game's process id, once it has started.
    std::optional<long> game_pid() const
    {
        auto start = split_lines(read_text(start_file()));
        if (start.empty())
            return std::nullopt;
        return std::stol(start[0]);
    }

    // The game process recorded at its start is gone.
    void expect_game_gone() const
    {
        auto pid = game_pid();
        ASSERT_TRUE(pid.has_value()) << "the game never started";
        EXPECT_TRUE(process_gone(*pid));
    }

    TempDir work_;
    // The program keeps its record of the last game here (in "sc2-versus"), and its replays
    // where the platform has them kept in the test's folder ("data/sc2-versus/replays").
    StateHome state_home_{work_.path() / "state"};
    Installation install_{work_.path() / "StarCraft II"};
    std::optional<BackgroundProgram> server_;
    std::set<std::filesystem::path> replays_before_;
};

}  // namespace sc2v::test
