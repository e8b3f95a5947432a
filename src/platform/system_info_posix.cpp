#include <sys/utsname.h>

#include <ctime>

#include "platform/system_info.hpp"

namespace sc2v {

std::string system_description()
{
    struct utsname names {};
    if (::uname(&names) != 0)
        return "unknown";
    return std::string(names.sysname) + " " + names.release + " " + names.version + " " + names.machine;
}

std::chrono::seconds utc_offset(std::chrono::system_clock::time_point time)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr)
        return std::chrono::seconds(0);
    return std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace sc2v
