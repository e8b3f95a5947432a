#include "main/game_summary.hpp"

#include <chrono>
#include <cstdio>

namespace sc2v {

namespace {

// `value` with `decimals` digits after the point.
std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string directions(const std::string& up, const std::string& down)
{
    return up + " to the match server, " + down + " from it";
}

std::string datagrams(std::uint64_t count, std::uint64_t bytes)
{
    return std::to_string(count) + " datagrams (" + std::to_string(bytes) + " bytes)";
}

}  // namespace

std::vector<std::string> game_summary(bool started, const StepPacer& pacing,
                                      const std::optional<TrafficCounts>& traffic)
{
    if (!started)
        return {"Game: not started"};
    double seconds = 0;
    if (pacing.pace_start() && pacing.last_step())
        seconds = std::chrono::duration<double>(*pacing.last_step() - *pacing.pace_start()).count();
    auto steps = pacing.step_count();
    std::string rate = "none";
    if (steps >= 2 && seconds > 0)
        rate = fixed(static_cast<double>(steps - 1) / seconds, 2) + " a second";
    std::string lateness = "none";
    if (auto worst = pacing.worst_lateness_ms()) {
        // Built by appending: GCC 12 at -O3 takes a text put before a returned string for an
        // impossible copy (-Warray-bounds).
        lateness = *worst >= 0 ? "+" : "";
        lateness += fixed(*worst, 3);
        lateness += " ms";
    }

    std::vector<std::string> lines{
        "Stepped for: " + fixed(seconds, 3) + " s",
        "Steps: " + std::to_string(steps),
        "Step rate: " + rate,
        "Worst lateness: " + lateness,
    };
    if (!traffic) {
        lines.emplace_back("TCP tunnel: not started");
        lines.emplace_back("UDP bridge: not started");
        return lines;
    }
    lines.push_back("TCP tunnel: " + directions(std::to_string(traffic->tcp_up_bytes) + " bytes",
                                                std::to_string(traffic->tcp_down_bytes) + " bytes"));
    lines.push_back("UDP bridge: " +
                    directions(datagrams(traffic->udp_up_datagrams, traffic->udp_up_bytes),
                               datagrams(traffic->udp_down_datagrams, traffic->udp_down_bytes)));
    return lines;
}

std::vector<std::string> game_summary(const GameRecord& record)
{
    std::optional<TrafficCounts> traffic;
    if (record.traffic)
        traffic = record.traffic->snapshot();
    return game_summary(record.started, record.pacing, traffic);
}

}  // namespace sc2v
