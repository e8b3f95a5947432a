#include "options.hpp"

#include <vector>

#include "sim_common/options.hpp"

namespace sc2v::game_sim {

namespace {

// "create", "join" or "stepN", added to what is refused; the option may come again.
sim_common::Target refused(Refusals& out)
{
    return {
        "create, join or stepN", [&out](std::string_view value) {
            long step = 0;
            if (value == "create")
                out.create = true;
            else if (value == "join")
                out.join = true;
            else if (value.starts_with("step") && sim_common::parse_number(value.substr(4), step) && step > 0)
                out.steps.push_back(step);
            else
                return false;
            return true;
        }};
}

// Each value added to `out`; the option may come again.
sim_common::Target each_text(std::vector<std::string>& out)
{
    return {"a value", [&out](std::string_view value) {
                out.emplace_back(value);
                return true;
            }};
}

using sim_common::flag;
using sim_common::ignored;
using sim_common::number;
using sim_common::one_of;
using sim_common::text;

// The simulator's options, each with where its value goes in `o`.
std::vector<sim_common::Option> options_of(SimOptions& o)
{
    return {
        // The game's own switches.
        {"-listen", "ADDR", text(o.listen), "the address to serve the API on"},
        {"-port", "N", number(o.port), "the API's port; 0 picks a free one"},
        {"-dataVersion", "TEXT", ignored(), "taken and ignored"},
        {"-displaymode", "N", ignored(), "taken and ignored"},
        // The simulator's.
        {"--port-file", "FILE", text(o.port_file), "write the bound port to FILE once listening"},
        {"--record", "FILE", text(o.record_file), "append a line to FILE for each frame received"},
        {"--start-delay-ms", "N", number(o.start_delay_ms), "wait N ms before listening"},
        {"--before-response", "ping|pong|text", one_of(o.before_response, {"ping", "pong", "text"}),
         "send a ping, a pong or a text message before each answer"},
        {"--close-instead", "", flag(o.close_instead), "answer every request with a close message"},
        {"--end-abruptly", "", flag(o.end_abruptly), "drop the connection on every request"},
        {"--end-on-join", "", flag(o.end_on_join), "drop the connection on the join request"},
        {"--end-after-ping", "", flag(o.end_after_ping),
         "answer every request with a ping, then drop the connection"},
        {"--undecodable", "", flag(o.undecodable), "answer with bytes that are no Response"},
        {"--create-error", "N", number(o.create_error), "answer the create with error number N"},
        {"--join-error", "N", number(o.join_error), "answer the join with error number N"},
        {"--error-details", "TEXT", text(o.error_details), "the error details that go with either error"},
        {"--join-no-case", "", flag(o.join_no_case), "answer the join without its case"},
        {"--slow-step-ms", "N", number(o.slow_step_ms), "wait N ms before answering a step"},
        {"--fail-after-steps", "N", number(o.fail_after_steps), "drop the connection on step N+1"},
        {"--multiplayer", "", flag(o.multiplayer), "take part in the join's multiplayer traffic"},
        {"--multiplayer-rounds", "N", number(o.multiplayer_rounds),
         "send only N rounds of multiplayer traffic after the join, then only receive"},
        {"--join-wait-ms", "N", number(o.join_wait_ms),
         "hold the join's answer up to N ms (15000 by default) for the multiplayer exchanges"},
        // A game that does not come up.
        {"--exit-at-start", "N", number(o.exit_at_start), "exit at once with status N, before listening"},
        // The game's end.
        {"--end-after-steps", "N", number(o.end_after_steps),
         "end the game with step N: its answer and later ones say `ended`"},
        {"--result", "victory|defeat|tie", one_of(o.result, {"victory", "defeat", "tie"}),
         "player 1's result once the game has ended (victory by default; player 2 the opposite)"},
        {"--result-late", "", flag(o.result_late),
         "give no result in the first observation after the end, as a game a step late"},
        {"--replay", "ok|error|hang", one_of(o.replay, {"ok", "error", "hang"}),
         "answer the replay request with the known body (ok, by default), an error, or never"},
        {"--hang-from-step", "N", number(o.hang_from_step),
         "from step N on, answer nothing and read nothing more"},
        // Refusals and the game's states.
        {"--refuse", "create|join|stepN", refused(o.refuse),
         "answer the create, the join or the N-th step with an error list alone (may come again)"},
        {"--refusal", "TEXT", each_text(o.refusal),
         "an error of the list that --refuse answers with, in place of the game's usual words (may come "
         "again)"},
        {"--in-game", "", flag(o.in_game), "be in a game from the start, as after a create and a join"},
        // A game that is still loading.
        {"--silent-for", "S", number(o.silent_for_s),
         "for S seconds from the start, accept connections and answer nothing, not even the handshake"},
        {"--not-ready-for", "S", number(o.not_ready_for_s),
         "until S seconds from the start, answer the handshake with HTTP 404"},
    };
}

constexpr std::string_view notes =
    "Started in the game's place, it takes the game's switches; SC2V_GAME_SIM_SWITCHES holds\n"
    "further switches, one a line, taken after the command line's. With SC2V_GAME_SIM_START_FILE\n"
    "set, it writes there its process id, its working folder and its arguments, one a line.\n"
    "Every answer carries the game's status: launched at the start, init_game after the create,\n"
    "in_game after the join, ended once the game has ended, launched after a leave. A request\n"
    "the state does not take is answered with an error list alone, the state unchanged.\n";

}  // namespace

std::expected<SimOptions, std::string> parse_options(std::span<char* const> args)
{
    return sim_common::parse_options(options_of, args);
}

std::string usage()
{
    return sim_common::usage("sc2-game-sim", options_of, notes);
}

}  // namespace sc2v::game_sim
