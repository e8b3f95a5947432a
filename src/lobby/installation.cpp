#include "lobby/installation.hpp"

#include <string>

#include "lobby/answers.hpp"
#include "platform/console.hpp"
#include "platform/text.hpp"

namespace sc2v {

namespace {

// Prints `prompt`, reads the answer line and yields it trimmed of white space.
Result<std::string> ask(std::string_view prompt)
{
    if (auto flushed = print_prompt(prompt); !flushed)
        return fail(flushed.error().context("failed to flush stdout"));
    auto line = read_line();
    if (!line)
        return fail(line.error().context("failed to read input"));
    if (line->empty())
        return fail(Error("standard input has ended").context("failed to read input"));
    if (!is_valid_utf8(*line))
        return fail(Error("input is not valid UTF-8").context("failed to read input"));
    return std::string(answers::trim_white_space(*line));
}

}  // namespace

Result<std::filesystem::path> resolve_sc2_path(const std::filesystem::path& configured)
{
    if (path_exists(configured))
        return configured;
    print("Configured SC2 path does not exist: " + path_text(configured) + "\n");
    for (;;) {
        auto answer = ask("Enter your StarCraft II installation path: ");
        if (!answer)
            return fail(std::move(answer.error()));
        auto text = answers::strip_quotes(*answer);
        if (text.empty()) {
            print("Path cannot be empty.\n");
            continue;
        }
        auto path = path_from_utf8(text);
        if (path_exists(path))
            return path;
        print("Path does not exist: " + path_text(path) + "\n");
    }
}

void check_game_version(const Settings& settings)
{
    if (path_exists(settings.sc2_path / "Versions" / path_from_utf8(settings.base_version) / "SC2_x64.exe"))
        return;
    print("StarCraft II version " + settings.base_version +
          " not found. Watch any replay from Botvale to get it.\n");
    exit_now(1);
}

Result<void> select_race(Settings& settings)
{
    for (;;) {
        print("\nSelect your race:\n");
        print("1 - Terran\n");
        print("2 - Zerg\n");
        print("3 - Protoss\n");
        print("4 - Random\n");
        auto answer = ask("Enter your choice (1-4): ");
        if (!answer)
            return fail(std::move(answer.error()));
        if (auto race = answers::parse_race(*answer)) {
            settings.race = *race;
            print("Player race: " + std::string(answers::race_name(*race)) + "\n");
            return {};
        }
        print("Invalid choice. Please enter 1, 2, 3, or 4.\n");
    }
}

}  // namespace sc2v
