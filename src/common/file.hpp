#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.hpp"

// Whole files written so that a failure part-way leaves nothing behind.
namespace sc2v {

// Writes `content` to `path`, replacing what is there. The content goes to a temporary file
// beside it first, is flushed to the disk and is moved into place whole, so a write that
// fails part-way leaves nothing at `path` that a later run would take for a whole file.
// Yields the platform's error.
Result<void> save_file(const std::filesystem::path& path, std::string_view content);

}  // namespace sc2v
