#include "lobby/progress.hpp"

#include <array>

namespace sc2v {

std::string format_size(std::uint64_t bytes)
{
    static constexpr std::array<const char*, 4> units{"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    long double value = static_cast<long double>(bytes) / 1024;
    std::size_t index = 0;
    // Moves up a unit when the rounded figure would read 1024.0 or more.
    while (value * 10 + 0.5L >= 10240 && index + 1 < units.size()) {
        value /= 1024;
        ++index;
    }
    auto scaled = static_cast<std::uint64_t>(value * 10 + 0.5L);
    return std::to_string(scaled / 10) + "." + std::to_string(scaled % 10) + " " + units[index];
}

std::string progress_line(std::uint64_t received, std::optional<std::uint64_t> total,
                          std::chrono::steady_clock::duration elapsed)
{
    std::string line = "Downloaded " + format_size(received);
    if (!total || *total == 0)
        return line;
    auto percent = received >= *total ? 100 : static_cast<unsigned>(received * 100 / *total);
    line += " of " + format_size(*total) + " (" + std::to_string(percent) + "%)";
    auto seconds = std::chrono::duration<double>(elapsed).count();
    if (seconds > 0)
        line +=
            ", " + format_size(static_cast<std::uint64_t>(static_cast<double>(received) / seconds)) + "/s";
    return line;
}

ProgressMeter::ProgressMeter(Clock::time_point start, Clock::duration interval)
    : start_(start), interval_(interval), last_(start)
{
}

std::optional<std::string> ProgressMeter::update(Clock::time_point now, std::uint64_t received,
                                                 std::optional<std::uint64_t> total)
{
    if (now - last_ < interval_)
        return std::nullopt;
    last_ = now;
    auto line = progress_line(received, total, now - start_);
    // Blanks what is left of a longer line drawn before.
    std::string text = "\r" + line;
    if (line.size() < width_)
        text.append(width_ - line.size(), ' ');
    else
        width_ = line.size();
    return text;
}

std::string ProgressMeter::erase()
{
    if (width_ == 0)
        return {};
    std::string text(width_ + 2, ' ');
    text.front() = '\r';
    text.back() = '\r';
    width_ = 0;
    return text;
}

}  // namespace sc2v
