#include "harness/installation.hpp"

#include <fstream>

namespace sc2v::test {

Installation::Installation(const std::filesystem::path& root)
    : folder(root),
      game(root / "Versions" / "Base75689" / "SC2_x64.exe"),
      working_folder(root / "Support64"),
      map(root / "Maps" / "LeyLinesAIE_v3.SC2Map")
{
}

void Installation::lay_out() const
{
    std::filesystem::create_directories(game.parent_path());
    std::filesystem::create_directories(working_folder);
    std::filesystem::create_directories(map.parent_path());
    // A map begins as the MPQ archive it is.
    std::ofstream(map, std::ios::binary) << "MPQ\x1A simulated map\n";
}

}  // namespace sc2v::test
