#pragma once

#include <filesystem>

namespace sc2v::test {

// A simulated installation of the game in the folder `root`: where its game build's launcher, the
// game's working folder and the map are.
struct Installation {
    explicit Installation(const std::filesystem::path& root);

    std::filesystem::path folder;          // what the player types
    std::filesystem::path game;            // the game build's launcher
    std::filesystem::path working_folder;  // where the game starts
    std::filesystem::path map;             // the map the match is played on

    // Creates the game build's folder, the working folder and the map; the launcher is the
    // caller's to write. Throws std::filesystem::filesystem_error when a folder cannot be made.
    void lay_out() const;
};

}  // namespace sc2v::test
