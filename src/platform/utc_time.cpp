#include "platform/utc_time.hpp"

#include <cstdio>

namespace sc2v {

std::string utc_date_time(std::chrono::system_clock::time_point time, char between, char time_separator)
{
    using namespace std::chrono;
    auto second = floor<seconds>(time);
    auto day = floor<days>(second);
    year_month_day date(day);
    hh_mm_ss clock(second - day);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u%c%02d%c%02d%c%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), between,
                  static_cast<int>(clock.hours().count()), time_separator,
                  static_cast<int>(clock.minutes().count()), time_separator,
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::string utc_timestamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    auto milliseconds = floor<std::chrono::milliseconds>(time);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ",
                  static_cast<int>((milliseconds - floor<seconds>(milliseconds)).count()));
    return utc_date_time(time, 'T', ':') + fraction;
}

}  // namespace sc2v
