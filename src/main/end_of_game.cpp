#include "main/end_of_game.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lobby/answers.hpp"
#include "platform/file.hpp"
#include "platform/state_folder.hpp"
#include "platform/text.hpp"
#include "platform/utc_time.hpp"

namespace asio = boost::asio;

namespace sc2v {

namespace {

using Clock = std::chrono::steady_clock;
using SC2APIProtocol::Response;

std::string_view result_name(SC2APIProtocol::Result result)
{
    switch (result) {
        case SC2APIProtocol::Victory:
            return "Victory";
        case SC2APIProtocol::Defeat:
            return "Defeat";
        case SC2APIProtocol::Tie:
            return "Tie";
        case SC2APIProtocol::Undecided:
            return "Undecided";
    }
    return "Undecided";
}

// A duration as the console and the record give it: "5 s", "0.2 s", "12 ms".
std::string seconds_text(Clock::duration duration)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    if (ms < 1000 && ms % 100 != 0)
        return std::to_string(ms) + " ms";
    char text[32];
    std::snprintf(text, sizeof text, ms % 1000 == 0 ? "%.0f s" : "%.1f s", static_cast<double>(ms) / 1000);
    return text;
}

// The time since `since`, as the record gives an exchange's: "250 ms".
std::string milliseconds_since(Clock::time_point since)
{
    return std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count()) +
           " ms";
}

// Runs the exchange `exchange` and yields its answer, unless `limit` passes first: the exchange
// is then abandoned (which leaves the client without a usable connection) and this fails with
// "no answer from the game within {limit}".
template <typename T>
asio::awaitable<Result<T>> within(asio::awaitable<Result<T>> exchange, Clock::duration limit)
{
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, limit);
    // Each one named first (GCC 12 `co_await` temporaries).
    auto exchanging = asio::co_spawn(executor, std::move(exchange), asio::deferred);
    auto timing = timer.async_wait(asio::deferred);
    auto group = asio::experimental::make_parallel_group(std::move(exchanging), std::move(timing));
    auto [order, thrown, answer, waited] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1)
        co_return fail("no answer from the game within " + seconds_text(limit));
    if (thrown)
        std::rethrow_exception(thrown);
    co_return std::move(answer);
}

// The game's end for the player, asked once more when the game has ended but gives no result
// yet: the result can come a step after the end.
asio::awaitable<Result<GameEnd>> ask_result(Sc2Client& client, ConsoleOutput& console,
                                            std::uint32_t player_id, Clock::duration limit)
{
    GameEnd end;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto started = Clock::now();
        auto asking = client.request_observation();
        auto answer = co_await within(std::move(asking), limit);
        if (!answer) {
            console.note("Observation failed after " + milliseconds_since(started) + ": " +
                         render_detailed(answer.error()));
            co_return fail(std::move(answer.error()));
        }
        end = read_game_end(*answer, player_id);
        console.note(
            "Observation answered in " + milliseconds_since(started) + ": status " +
            (answer->has_status() ? SC2APIProtocol::Status_Name(answer->status()) : std::string("none")) +
            ", " + result_line(end));
        if (!end.ended || end.result)
            break;
    }
    co_return end;
}

// The replay's bytes from the game, or why there are none.
asio::awaitable<Result<std::string>> ask_replay(Sc2Client& client, ConsoleOutput& console,
                                                Clock::duration limit)
{
    auto started = Clock::now();
    auto asking = client.request_replay();
    auto answer = co_await within(std::move(asking), limit);
    if (!answer) {
        console.note("Replay request failed after " + milliseconds_since(started) + ": " +
                     render_detailed(answer.error()));
        co_return fail(std::move(answer.error()));
    }
    const auto& data = answer->save_replay().data();
    console.note("Replay request answered in " + milliseconds_since(started) + ": " +
                 std::to_string(data.size()) + " bytes");
    if (data.empty())
        co_return fail("the game sent no replay");
    co_return data;
}

// Saves `data` as the replay named `name` in the replay folder; yields its path.
Result<std::filesystem::path> save_replay(const std::string& name, std::string_view data)
{
    auto folder = replay_folder();
    if (!folder)
        return fail("no folder for replays: the home folder is unknown");
    auto saved = save_new_file(*folder, name, ".SC2Replay", data);
    if (!saved)
        return fail(saved.error().context("cannot save in " + path_text(*folder)));
    return saved;
}

// Leaves the game under way, for the other player's sake: its game then ends at once instead of
// waiting for our steps until it gives up. Not valid once the game has ended by itself.
asio::awaitable<void> leave(Sc2Client& client, ConsoleOutput& console, Clock::duration limit)
{
    auto started = Clock::now();
    auto leaving = client.leave_game();
    auto left = co_await within(std::move(leaving), limit);
    if (left)
        console.note("Left the game: the game answered in " + milliseconds_since(started));
    else
        console.note("Leaving the game failed after " + milliseconds_since(started) + ": " +
                     render_detailed(left.error()));
}

// How the hold ended, as the record tells it.
enum class HoldEnd { enter, input_ended, game_closed, interrupted };

asio::awaitable<HoldEnd> hold(EnterKey& key, Sc2Client& client, const Interrupt& interrupt)
{
    auto executor = co_await asio::this_coro::executor;
    // Whichever ends first ends the others; each one named first (GCC 12 `co_await` temporaries).
    auto entered = asio::co_spawn(executor, key.wait(), asio::deferred);
    auto closed = asio::co_spawn(executor, client.wait_for_closing(), asio::deferred);
    auto interrupted = asio::co_spawn(executor, interrupt.wait(), asio::deferred);
    auto group = asio::experimental::make_parallel_group(std::move(entered), std::move(closed),
                                                         std::move(interrupted));
    auto [order, enter_thrown, enter, closed_thrown, interrupt_thrown] =
        co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    switch (order[0]) {
        case 0:
            co_return enter ? HoldEnd::enter : HoldEnd::input_ended;
        case 1:
            co_return HoldEnd::game_closed;
        default:
            co_return HoldEnd::interrupted;
    }
}

std::string_view hold_end_text(HoldEnd end)
{
    switch (end) {
        case HoldEnd::enter:
            return "Enter pressed";
        case HoldEnd::input_ended:
            return "the input ended";
        case HoldEnd::game_closed:
            return "the game closed";
        case HoldEnd::interrupted:
            return "interrupted";
    }
    return "";
}

// When the game began: when its first step completed, as far as the system's clock goes.
std::chrono::system_clock::time_point game_start(const Sc2Client& client)
{
    auto now = std::chrono::system_clock::now();
    auto first = client.pacer().pace_start();
    if (!first)
        return now;
    return now - std::chrono::duration_cast<std::chrono::system_clock::duration>(Clock::now() - *first);
}

}  // namespace

GameEnd read_game_end(const Response& response, std::uint32_t player_id)
{
    GameEnd end;
    end.ended = response.has_status() && response.status() == SC2APIProtocol::ended;
    for (const auto& player : response.observation().player_result())
        if (player.player_id() == player_id && player.has_result())
            end.result = player.result();
    return end;
}

std::string result_line(const GameEnd& end)
{
    if (end.result)
        return "Result: " + std::string(result_name(*end.result));
    return end.ended ? "Result: none (the game gave none)" : "Result: none (the game had not ended)";
}

std::string replay_name(std::chrono::system_clock::time_point start, std::string_view map,
                        std::string_view race, std::optional<SC2APIProtocol::Result> result)
{
    std::string name = utc_date_time(start, ' ', '-') + " " + std::string(map) + " " + std::string(race);
    if (result)
        name += " " + std::string(result_name(*result));
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            c = '_';
    return name;
}

asio::awaitable<void> end_game(Sc2Client& client, const Settings& settings, ConsoleOutput& console,
                               const Interrupt& interrupt, const OpenEnterKey& open_enter_key,
                               EndTiming timing)
{
    auto player_id = client.player_id();
    if (!player_id) {
        console.note("No result or replay asked for: the game was not joined");
        co_return;
    }
    if (!client.connected()) {
        console.print("No result or replay asked for: the connection to the game was lost\n");
        co_return;
    }
    auto start = game_start(client);

    auto end = co_await ask_result(client, console, *player_id, timing.observation);
    if (end)
        console.print(result_line(*end) + "\n");
    else
        console.print("Result: unknown (" + end.error().message() + ")\n");
    auto result = end ? end->result : std::nullopt;

    // Without a connection after the observation, its failure is why no replay was asked for.
    Result<std::filesystem::path> saved =
        fail(end ? Error("the connection to the game was lost") : end.error());
    if (client.connected()) {
        auto replay = co_await ask_replay(client, console, timing.replay);
        if (replay)
            saved = save_replay(
                replay_name(start, settings.map_name, answers::race_name(settings.race), result), *replay);
        else
            saved = fail(std::move(replay.error()));
    }
    if (saved)
        console.print("Replay saved to " + path_text(*saved) + "\n");
    else
        console.print("Replay not saved: " + render_detailed(saved.error()) + "\n");
    if (client.connected() && client.status() == SC2APIProtocol::in_game) {
        co_await leave(client, console, timing.leave);
        co_return;
    }

    if (!result || !client.connected() || interrupt.raised())
        co_return;
    auto key = open_enter_key();
    if (!key) {
        console.note("Not held: standard input is no terminal");
        co_return;
    }
    console.print("Press Enter to close StarCraft II.\n");
    auto held = Clock::now();
    auto ended = co_await hold(*key, client, interrupt);
    console.note("Hold ended after " + seconds_text(Clock::now() - held) + ": " +
                 std::string(hold_end_text(ended)));
}

}  // namespace sc2v
