#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

// Whole files written so that a failure part-way leaves nothing behind.
namespace sc2v {

// A file written in pieces beside its place and moved there whole once complete: until
// `commit` succeeds nothing is at the path, and a `PartFile` dropped without it removes what
// it wrote. Each piece goes straight to the file, so it holds nothing of the content in memory.
class PartFile {
public:
    // Creates a new temporary file beside `path`, in the same folder: `path`'s name, a dot,
    // 16 lowercase hexadecimal digits and ".part". Yields the platform's error.
    static Result<PartFile> create(const std::filesystem::path& path);

    // Removes the temporary files that earlier `PartFile`s for `path` left beside it when their
    // program was ended before it could remove them; only files named as `create` names them,
    // nothing else. What cannot be removed (a file another program holds open) stays.
    static void remove_leftovers(const std::filesystem::path& path) noexcept;

    // As `remove_leftovers`, for every file in `folder` whose name ends with `extension`
    // (".SC2Replay").
    static void remove_leftovers_in(const std::filesystem::path& folder, std::string_view extension) noexcept;

    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&& other) noexcept;
    ~PartFile();

    // Appends `data`. Yields the platform's error.
    Result<void> write(std::string_view data);

    // Flushes the content to the disk, closes the file and moves it to the path, replacing
    // what is there. Yields the platform's error, after removing the temporary file.
    Result<void> commit();

    // As `commit`, but never over a file: when something is at the path already, the commit
    // fails and the temporary file is removed.
    Result<void> commit_new();

private:
    PartFile(std::filesystem::path path, std::filesystem::path temporary, std::intptr_t handle);
    Result<void> finish(bool replacing);
    void discard() noexcept;

    std::filesystem::path path_;
    std::filesystem::path temporary_;
    std::intptr_t handle_;  // the open temporary file, or -1
};

// Writes `data` as the file at `path`, replacing what is there, its folder made with its parents
// when missing: whole or not at all (through a `PartFile`). Yields the platform's error.
Result<void> save_file(const std::filesystem::path& path, std::string_view data);

// How many names `save_new_file` tries: `stem` alone, then " (2)" to " (1000)".
inline constexpr int most_numbered_names = 1000;

// Writes `data` as a new file in `folder`, made with its parents when missing, named `stem`
// and `extension` (".txt"), or `stem` " (2)", " (3)"... and `extension` when that name is taken:
// whole or not at all (through a `PartFile`), never over a file. The temporary files that
// earlier saves of files with `extension` left in `folder` are removed first. Yields its path;
// yields the platform's error when a name cannot be looked at (too long for the system, a
// folder that cannot be searched) or the file cannot be written, and an error of its own when
// the `most_numbered_names` names are all taken.
Result<std::filesystem::path> save_new_file(const std::filesystem::path& folder, std::string_view stem,
                                            std::string_view extension, std::string_view data);

}  // namespace sc2v
