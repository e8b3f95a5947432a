#include <windows.h>

#include <cmath>
#include <cstdint>
#include <ratio>

#include "platform/system_info.hpp"
#include "platform/wide_text.hpp"

namespace sc2v {

std::string system_description()
{
    // The version as the kernel has it: GetVersionEx answers with whatever version the
    // program's manifest declares.
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    auto* ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto* get_version = ntdll == nullptr ? nullptr
                                         : reinterpret_cast<GetVersion>(reinterpret_cast<void (*)()>(
                                               ::GetProcAddress(ntdll, "RtlGetVersion")));
    if (get_version == nullptr || get_version(&version) != 0)
        return "Windows, version unknown";
    std::string text = "Windows " + std::to_string(version.dwMajorVersion) + "." +
                       std::to_string(version.dwMinorVersion) + " build " +
                       std::to_string(version.dwBuildNumber);
    if (version.szCSDVersion[0] != L'\0')
        text += " " + from_wide(version.szCSDVersion);
    if (version.wProductType != VER_NT_WORKSTATION)
        text += " (server)";
    return text;
}

std::chrono::seconds utc_offset(std::chrono::system_clock::time_point time)
{
    // A FILETIME counts 100 ns intervals from 1601; the system clock counts from 1970.
    constexpr std::int64_t from_1601 = 116444736000000000;
    auto utc_ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
                         time.time_since_epoch())
                         .count() +
                     from_1601;
    FILETIME utc_file{static_cast<DWORD>(utc_ticks), static_cast<DWORD>(utc_ticks >> 32)};
    SYSTEMTIME utc{}, local{};
    FILETIME local_file{};
    if (!::FileTimeToSystemTime(&utc_file, &utc) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
        !::SystemTimeToFileTime(&local, &local_file))
        return std::chrono::seconds(0);
    auto local_ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(local_file.dwHighDateTime) << 32) | local_file.dwLowDateTime);
    // The local time lost what was finer than a millisecond; offsets are whole minutes.
    constexpr double ticks_a_minute = 600000000.0;
    return std::chrono::minutes(std::llround(static_cast<double>(local_ticks - utc_ticks) / ticks_a_minute));
}

}  // namespace sc2v
