#include "lobby/installation.hpp"

#include <string>

#include "lobby/answers.hpp"
#include "platform/text.hpp"

namespace sc2v {

namespace {

// Prints `prompt`, reads the answer line and yields it trimmed of white space.
Result<std::string> ask(Console& console, std::string_view prompt)
{
    if (auto flushed = console.print_prompt(prompt); !flushed)
        return fail(flushed.error().context("failed to flush stdout"));
    auto line = console.read_line();
    if (!line)
        return fail(line.error().context("failed to read input"));
    if (line->empty())
        return fail(Error("standard input has ended").context("failed to read input"));
    if (!is_valid_utf8(*line))
        return fail(Error("input is not valid UTF-8").context("failed to read input"));
    return std::string(answers::trim_white_space(*line));
}

}  // namespace

Result<std::filesystem::path> resolve_sc2_path(Console& console, const std::filesystem::path& configured)
{
    if (path_exists(configured))
        return configured;
    console.print("Configured SC2 path does not exist: " + path_text(configured) + "\n");
    for (;;) {
        auto answer = ask(console, "Enter your StarCraft II installation path: ");
        if (!answer)
            return fail(std::move(answer.error()));
        auto text = answers::strip_quotes(*answer);
        if (text.empty()) {
            console.print("Path cannot be empty.\n");
            continue;
        }
        auto path = path_from_utf8(text);
        if (path_exists(path))
            return path;
        console.print("Path does not exist: " + path_text(path) + "\n");
    }
}

std::optional<MissingGameBuild> check_game_version(const Settings& settings)
{
    if (path_exists(settings.sc2_path / "Versions" / path_from_utf8(settings.base_version) / "SC2_x64.exe"))
        return std::nullopt;
    return MissingGameBuild{settings.base_version};
}

Result<void> select_race(Console& console, Settings& settings)
{
    for (;;) {
        console.print("\nSelect your race:\n");
        console.print("1 - Terran\n");
        console.print("2 - Zerg\n");
        console.print("3 - Protoss\n");
        console.print("4 - Random\n");
        auto answer = ask(console, "Enter your choice (1-4): ");
        if (!answer)
            return fail(std::move(answer.error()));
        if (auto race = answers::parse_race(*answer)) {
            settings.race = *race;
            console.print("Player race: " + std::string(answers::race_name(*race)) + "\n");
            return {};
        }
        console.print("Invalid choice. Please enter 1, 2, 3, or 4.\n");
    }
}

}  // namespace sc2v
