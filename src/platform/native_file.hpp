#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

// The platform's file calls behind `PartFile` and the record of the last game: file_posix.cpp
// or file_windows.cpp.
namespace sc2v::native_file {

// An open file: a descriptor, or the bits of a Windows handle. -1 is none on both.
using Handle = std::intptr_t;
inline constexpr Handle no_handle = -1;

// Creates `path`, which must not exist yet, for writing.
Result<Handle> create_new(const std::filesystem::path& path);

// Opens `path` for writing, creating it or emptying the file already there; others may read
// it meanwhile. On Windows nobody else may write it while it is open. A link at `path` (a
// symbolic link; on Windows any reparse point) is refused, not followed: what it points to is
// left as it is.
Result<Handle> create_replacing(const std::filesystem::path& path);

// Writes all of `data`.
Result<void> write_all(Handle file, std::string_view data);

// Waits until what was written is on the disk.
Result<void> flush_to_disk(Handle file);

// Closes `file`; the handle is gone even when this fails.
Result<void> close(Handle file);

// Moves `from` to `to`, replacing what is there in one step.
Result<void> replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` to `to` unless something is at `to` already: that fails (`file_exists`), and
// nothing moves. Where the file system cannot rename so, `from` is linked to `to` and then
// removed.
Result<void> move_new(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the file at `path`, if it can.
void remove(const std::filesystem::path& path) noexcept;

}  // namespace sc2v::native_file
