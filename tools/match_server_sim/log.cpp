#include "log.hpp"

#include <cstdio>

namespace sc2v::match_server_sim {

Log::Log(const std::string& path)
{
    if (!path.empty())
        file_.open(path, std::ios::trunc);
}

void Log::line(std::string_view text)
{
    if (file_.is_open())
        file_ << text << std::endl;
}

std::string escaped(std::string_view data)
{
    std::string out;
    for (unsigned char c : data.substr(0, 256)) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        }
    }
    if (data.size() > 256)
        out += "...";
    return out;
}

}  // namespace sc2v::match_server_sim
