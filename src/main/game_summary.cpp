#include "main/game_summary.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "config/build_config.hpp"
#include "platform/process.hpp"
#include "platform/state_folder.hpp"
#include "platform/system_info.hpp"
#include "platform/utc_time.hpp"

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

// `time` as "2026-12-16 20:04:05", to the second.
std::string date_and_time(std::chrono::system_clock::time_point time)
{
    return utc_date_time(time, ' ', ':');
}

// An offset from UTC as "+01:00" or "-03:30", to the minute.
std::string offset_text(std::chrono::seconds offset)
{
    auto minutes = std::abs(std::chrono::duration_cast<std::chrono::minutes>(offset).count());
    char text[48];
    std::snprintf(text, sizeof text, "%c%02lld:%02lld", offset < std::chrono::seconds(0) ? '-' : '+',
                  static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
    return text;
}

}  // namespace

std::vector<std::string> record_heading(const RecordHeading& heading)
{
    return {
        "sc2-versus " + heading.version,
        "System: " + heading.system,
        "Match server: " + heading.server_host + ", maps from " + heading.map_base_url,
        "Started: " + date_and_time(heading.start) + " UTC, " +
            date_and_time(heading.start + heading.utc_offset) + " " + offset_text(heading.utc_offset) +
            " local time",
    };
}

std::vector<std::string> summary_ending(std::optional<std::string_view> ending, int exit_status)
{
    std::vector<std::string> lines;
    if (ending)
        lines.push_back("Ended: " + std::string(*ending));
    lines.push_back("Exit status: " + exit_status_text(exit_status));
    return lines;
}

void start_last_game_record(StandardConsole& console)
{
    auto folder = state_folder();
    if (!folder)
        return;
    auto now = std::chrono::system_clock::now();
    auto heading = record_heading({build_config::version, system_description(), build_config::server_host,
                                   build_config::map_base_url, now, utc_offset(now)});
    console.start_record(*folder, heading, summary_ending);
}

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

    auto in_seconds = [](StepPacer::Clock::duration wait) {
        return fixed(std::chrono::duration<double>(wait).count(), 3) + " s";
    };
    auto longest = pacing.longest_wait();
    std::vector<std::string> lines{
        "Stepped for: " + fixed(seconds, 3) + " s",
        "Steps: " + std::to_string(steps),
        "Step rate: " + rate,
        "Worst lateness: " + lateness,
        "Longest wait for a step's answer: " + (longest ? in_seconds(*longest) : std::string("none")),
    };
    if (auto unanswered = pacing.unanswered_wait())
        lines.push_back("Step unanswered at the end: waited " + in_seconds(*unanswered));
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

std::vector<std::string> game_summary(const GameTally& tally)
{
    std::optional<TrafficCounts> traffic;
    if (tally.traffic)
        traffic = tally.traffic->snapshot();
    return game_summary(tally.started, tally.pacing, traffic);
}

}  // namespace sc2v
