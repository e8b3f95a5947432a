#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace sc2v::match_server_sim {

// The traffic log: a line per event, flushed at once so that a reader sees it while the
// simulator runs. Without a file, the lines go nowhere.
class Log {
public:
    // Starts the file `path` afresh; an empty path means no log.
    explicit Log(const std::string& path);
    void line(std::string_view text);

private:
    std::ofstream file_;
};

// Up to 256 bytes of `data` as the log shows them: printable ASCII as it is, other bytes and
// the backslash as \xNN, and "..." after them when there were more.
std::string escaped(std::string_view data);

}  // namespace sc2v::match_server_sim
