#pragma once

#include <chrono>
#include <string>

// What the platform tells of the machine the program runs on, for the record of the last game:
// system_info_posix.cpp or system_info_windows.cpp.
namespace sc2v {

// The operating system and its version, as the system reports them: on Windows its version
// and build number (e.g. "Windows 10.0 build 22631"); elsewhere the system's name, release,
// version and machine, as `uname` has them.
std::string system_description();

// How far the local time is ahead of UTC at `time` (behind it when negative), as the system's
// time zone has it then.
std::chrono::seconds utc_offset(std::chrono::system_clock::time_point time);

}  // namespace sc2v
