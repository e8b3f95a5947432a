#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Text and paths: UTF-8 checks and the platform's text form of paths.
namespace sc2v {

// The length of the well-formed UTF-8 sequence at the start of `text`, which is not empty,
// or 0 when it starts with an ill-formed one.
std::size_t utf8_sequence_length(std::string_view text);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with each ill-formed UTF-8 byte replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

// The path named by UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);

// The platform's text form of `path`, as UTF-8 (bytes the platform keeps as they are). On
// Windows that is the form Windows shows: every separator a backslash.
std::string path_text(const std::filesystem::path& path);

// True when the file system can report the attributes of `path`, following links:
// any kind of entry counts, and any failure counts as absent. A path holding a NUL names nothing.
bool path_exists(const std::filesystem::path& path);

}  // namespace sc2v
