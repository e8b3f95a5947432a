#pragma once

#include <chrono>
#include <string>

// Times as the program writes them: in UTC, by the calendar.
namespace sc2v {

// `time` in UTC, to the second: "2026-12-17", `between`, then the hours, minutes and seconds
// each after the one before with `time_separator` between them ("21:30:05" for ':').
std::string utc_date_time(std::chrono::system_clock::time_point time, char between, char time_separator);

// A time as the record stamps it: "2026-12-16T08:29:22.123Z" (UTC, to the millisecond).
std::string utc_timestamp(std::chrono::system_clock::time_point time);

}  // namespace sc2v
