// What the game's end tells, read without a game: the result of the player's own id, its line,
// and the replay's name.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "main/end_of_game.hpp"

namespace sc2v {
namespace {

SC2APIProtocol::Response observation(
    std::optional<SC2APIProtocol::Status> status,
    std::initializer_list<std::pair<std::uint32_t, SC2APIProtocol::Result>> results)
{
    SC2APIProtocol::Response response;
    auto& observed = *response.mutable_observation();
    for (auto [id, result] : results) {
        auto& player = *observed.add_player_result();
        player.set_player_id(id);
        player.set_result(result);
    }
    if (status)
        response.set_status(*status);
    return response;
}

TEST(GameEnd, ReadsThePlayersOwnResultAndItsLine)
{
    using namespace SC2APIProtocol;
    struct Case {
        const char* what;
        Response response;
        std::uint32_t player;
        const char* line;
    };
    const Case cases[] = {
        {"victory of player 2", observation(ended, {{1, Defeat}, {2, Victory}}), 2, "Result: Victory"},
        {"defeat of player 1", observation(ended, {{1, Defeat}, {2, Victory}}), 1, "Result: Defeat"},
        {"tie", observation(ended, {{1, Tie}, {2, Tie}}), 1, "Result: Tie"},
        {"undecided", observation(ended, {{1, Undecided}}), 1, "Result: Undecided"},
        {"still playing", observation(in_game, {}), 1, "Result: none (the game had not ended)"},
        {"no status", observation(std::nullopt, {}), 1, "Result: none (the game had not ended)"},
        {"ended, the result not yet there", observation(ended, {}), 1, "Result: none (the game gave none)"},
        {"ended, only the other player's result", observation(ended, {{2, Victory}}), 1,
         "Result: none (the game gave none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(result_line(read_game_end(c.response, c.player)), c.line);
    }
}

TEST(ReplayName, TellsTheGameAndHoldsOnlyWhatAWindowsFileNameCan)
{
    using namespace std::chrono;
    auto start = sys_days(year(2026) / 12 / 17) + hours(21) + minutes(30) + seconds(5) + milliseconds(900);
    EXPECT_EQ(replay_name(start, "LeyLinesAIE_v3", "Protoss", SC2APIProtocol::Victory),
              "2026-12-17 21-30-05 LeyLinesAIE_v3 Protoss Victory");
    EXPECT_EQ(replay_name(start, "LeyLinesAIE_v3", "Zerg", std::nullopt),
              "2026-12-17 21-30-05 LeyLinesAIE_v3 Zerg");
    EXPECT_EQ(replay_name(start, "a<b>c:d\"e/f\\g|h?i*j\tk", "Terran", SC2APIProtocol::Tie),
              "2026-12-17 21-30-05 a_b_c_d_e_f_g_h_i_j_k Terran Tie");
}

}  // namespace
}  // namespace sc2v
