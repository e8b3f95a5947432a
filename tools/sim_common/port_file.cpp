/*
 * Publishes a text file by filling a sibling and renaming it.
 */
#include "sim_common/port_file.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace sc2v::sim_common {

bool write_port_file(const std::string& path, std::string_view text)
{
    auto part = path + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << text;
        // Flushing here exposes write errors that the destructor would swallow.
        if (!out.flush())
            return false;
    }
    // The stream is closed by now; Windows can refuse to rename an open file.
    std::error_code error;
    std::filesystem::rename(part, path, error);
    return !error;
}

}  // namespace sc2v::sim_common
