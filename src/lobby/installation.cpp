#include "lobby/installation.hpp"

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "lobby/answers.hpp"
#include "platform/file.hpp"
#include "platform/state_folder.hpp"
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

// An installation holds a "Versions" folder, whatever else it holds; a path that is a file, or
// a folder inside an installation, does not.
bool is_installation(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_directory(path / "Versions", error);
}

std::string not_an_installation(const std::filesystem::path& path)
{
    return "Not a StarCraft II installation (no Versions folder): " + path_text(path) + "\n";
}

// The content of the small file at `path`, at most 64 KiB of it; nothing when it cannot be read.
std::optional<std::string> read_small_file(const std::filesystem::path& path)
{
    constexpr std::size_t most = 64 * 1024;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text(most, '\0');
    in.read(text.data(), static_cast<std::streamsize>(most));
    if (in.bad())
        return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// The first installation that `hints` name: the folder kept in `hints.remembered`, then the one
// the game's `hints.execute_info` names. What is passed over is noted; a missing file is not.
std::optional<std::filesystem::path> found_without_asking(ConsoleOutput& console,
                                                          const InstallationHints& hints)
{
    struct Place {
        const std::optional<std::filesystem::path>& file;
        std::string_view what;
        std::optional<std::string> (*folder_in)(std::string_view text);
    };
    const Place places[] = {
        {hints.remembered, "Remembered installation folder",
         [](std::string_view text) -> std::optional<std::string> {
             auto line = text.substr(0, text.find_first_of("\r\n"));
             if (line.empty() || !is_valid_utf8(line))
                 return std::nullopt;
             return std::string(line);
         }},
        {hints.execute_info, "Installation folder of the game's ExecuteInfo.txt",
         installation_from_execute_info},
    };
    for (const auto& place : places) {
        if (!place.file || !path_exists(*place.file))
            continue;
        auto text = read_small_file(*place.file);
        auto folder = text ? place.folder_in(*text) : std::nullopt;
        if (!folder) {
            console.note(std::string(place.what) + " passed over: " + path_text(*place.file) +
                         (text ? " names none" : " cannot be read"));
            continue;
        }
        auto path = path_from_utf8(*folder);
        if (is_installation(path))
            return path;
        console.note(std::string(place.what) + " passed over, not an installation: " + path_text(path));
    }
    return std::nullopt;
}

// Keeps the folder the player typed, made absolute, in the file `file` for the next run.
void remember(ConsoleOutput& console, const std::optional<std::filesystem::path>& file,
              const std::filesystem::path& typed)
{
    if (!file)
        return;
    std::error_code error;
    auto absolute = std::filesystem::absolute(typed, error);
    auto text = path_text(absolute);
    Result<void> saved = error                  ? fail(error)
                         : !is_valid_utf8(text) ? fail("the path is not UTF-8")
                                                : save_file(*file, text + std::string(text_line_end));
    if (saved)
        console.note("Installation folder remembered in " + path_text(*file) + ": " + text);
    else
        console.note("Installation folder not remembered: " + render_detailed(saved.error()));
}

// What a folder of the installation holds, for the record: its entries' names in order, or why
// they cannot be listed.
std::string folder_held(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error))
        names.push_back(path_text(entry->path().filename()));
    if (error)
        return "cannot be listed: " + error.message();
    if (names.empty())
        return "holds nothing";
    std::ranges::sort(names);
    std::string held = "holds ";
    for (std::size_t i = 0; i < names.size(); ++i)
        held += (i == 0 ? "" : ", ") + names[i];
    return held;
}

}  // namespace

InstallationHints installation_hints()
{
    return {remembered_installation_file(), game_execute_info_file()};
}

std::optional<std::string> installation_from_execute_info(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = answers::trim_white_space(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        auto equals = line.find('=');
        if (equals == std::string_view::npos ||
            answers::trim_white_space(line.substr(0, equals)) != "executable")
            continue;
        auto folder = answers::trim_white_space(line.substr(equals + 1));
        for (int level = 0; level < 3 && !folder.empty(); ++level) {
            auto separator = folder.find_last_of("\\/");
            folder = separator == std::string_view::npos ? std::string_view() : folder.substr(0, separator);
        }
        if (folder.empty() || !is_valid_utf8(folder))
            return std::nullopt;
        return std::string(folder);
    }
    return std::nullopt;
}

Result<std::filesystem::path> resolve_sc2_path(Console& console, const std::filesystem::path& configured,
                                               const InstallationHints& hints)
{
    bool exists = path_exists(configured);
    if (exists && is_installation(configured))
        return configured;
    if (auto found = found_without_asking(console, hints)) {
        console.print("StarCraft II found at " + path_text(*found) + "\n");
        return *found;
    }
    if (!exists)
        console.print("Configured SC2 path does not exist: " + path_text(configured) + "\n");
    else
        console.print(not_an_installation(configured));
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
        if (!path_exists(path)) {
            console.print("Path does not exist: " + path_text(path) + "\n");
        } else if (is_installation(path)) {
            remember(console, hints.remembered, path);
            return path;
        } else {
            console.print(not_an_installation(path));
        }
    }
}

std::optional<MissingGameBuild> check_game_version(ConsoleOutput& console, const Settings& settings)
{
    auto versions = settings.sc2_path / "Versions";
    auto build = versions / path_from_utf8(settings.base_version);
    auto game_file = build / "SC2_x64.exe";
    if (path_exists(game_file))
        return std::nullopt;
    std::error_code error;
    if (std::filesystem::is_directory(build, error)) {
        console.note("Game file not found: " + path_text(game_file) + "; its folder " + folder_held(build));
        return MissingGameBuild{settings.base_version, game_file};
    }
    console.note("Game build " + settings.base_version + " not found in " + path_text(versions) + ", which " +
                 folder_held(versions));
    return MissingGameBuild{settings.base_version, std::nullopt};
}

std::string missing_build_message(const MissingGameBuild& missing)
{
    if (missing.game_file)
        return missing_build_ending(missing) + " (an antivirus program may have quarantined it)\n";
    return missing_build_ending(missing) + ". Watch any replay from Botvale to get it.\n";
}

std::string missing_build_ending(const MissingGameBuild& missing)
{
    if (missing.game_file)
        return "StarCraft II's game file is missing: " + path_text(*missing.game_file);
    return "StarCraft II version " + missing.version + " not found";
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
