#include "platform/file.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "platform/native_file.hpp"
#include "platform/text.hpp"

namespace sc2v {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view digits = "0123456789abcdef";
constexpr std::size_t tag_digits = 16;
constexpr std::string_view part_extension = ".part";

// A name beside `path` that no other run picks: its name, a dot, a random tag and ".part".
fs::path temporary_beside(const fs::path& path)
{
    std::random_device random;
    auto tag = (std::uint64_t{random()} << 32) | random();
    std::string suffix = ".";
    for (int shift = 60; shift >= 0; shift -= 4)
        suffix.push_back(digits[(tag >> shift) & 0xf]);
    auto name = path.filename();
    name += suffix + std::string(part_extension);
    return path.parent_path() / name;
}

// True when `name` is one `temporary_beside` gives for a file whose name `is_target` accepts.
template <class IsTarget>
bool is_temporary(const fs::path::string_type& name, IsTarget is_target)
{
    auto tail = 1 + tag_digits + part_extension.size();
    if (name.size() <= tail || name[name.size() - tail] != '.')
        return false;
    auto tag = name.substr(name.size() - tail + 1, tag_digits);
    auto is_digit = [](fs::path::value_type c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    auto extension = name.substr(name.size() - part_extension.size());
    return std::all_of(tag.begin(), tag.end(), is_digit) &&
           std::equal(
               extension.begin(), extension.end(), part_extension.begin(), part_extension.end(),
               [](fs::path::value_type a, char b) { return a == static_cast<fs::path::value_type>(b); }) &&
           is_target(name.substr(0, name.size() - tail));
}

// Removes the regular files in `folder` that `is_temporary` takes for temporary files of a
// target `is_target` accepts.
template <class IsTarget>
void remove_temporaries(const fs::path& folder, IsTarget is_target) noexcept
{
    try {
        std::error_code error;
        fs::directory_iterator entries(folder, error);
        for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
            std::error_code kind_error;
            if (is_temporary(entries->path().filename().native(), is_target) &&
                entries->symlink_status(kind_error).type() == fs::file_type::regular)
                native_file::remove(entries->path());
        }
    } catch (...) {
        // Leftovers that cannot be looked at for want of memory stay; they do no harm.
    }
}

}  // namespace

Result<PartFile> PartFile::create(const fs::path& path)
{
    auto temporary = temporary_beside(path);
    auto handle = native_file::create_new(temporary);
    if (!handle)
        return fail(std::move(handle.error()));
    return PartFile(path, std::move(temporary), *handle);
}

void PartFile::remove_leftovers(const fs::path& path) noexcept
{
    try {
        auto target = path.filename().native();
        remove_temporaries(path.parent_path(),
                           [&target](const fs::path::string_type& name) { return name == target; });
    } catch (...) {
        // As above: without memory for the name, the leftovers stay.
    }
}

void PartFile::remove_leftovers_in(const fs::path& folder, std::string_view extension) noexcept
{
    try {
        auto wanted = path_from_utf8(extension).native();
        remove_temporaries(folder, [&wanted](const fs::path::string_type& name) {
            return name.size() > wanted.size() && name.ends_with(wanted);
        });
    } catch (...) {
        // As above: without memory for the extension, the leftovers stay.
    }
}

PartFile::PartFile(fs::path path, fs::path temporary, std::intptr_t handle)
    : path_(std::move(path)), temporary_(std::move(temporary)), handle_(handle)
{
}

PartFile::PartFile(PartFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      handle_(std::exchange(other.handle_, native_file::no_handle))
{
}

PartFile& PartFile::operator=(PartFile&& other) noexcept
{
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        temporary_ = std::move(other.temporary_);
        handle_ = std::exchange(other.handle_, native_file::no_handle);
    }
    return *this;
}

PartFile::~PartFile()
{
    discard();
}

void PartFile::discard() noexcept
{
    if (handle_ == native_file::no_handle)
        return;
    (void)native_file::close(std::exchange(handle_, native_file::no_handle));
    native_file::remove(temporary_);
}

Result<void> PartFile::write(std::string_view data)
{
    if (handle_ == native_file::no_handle)
        return fail("the file is closed");
    return native_file::write_all(handle_, data);
}

Result<void> PartFile::commit()
{
    return finish(true);
}

Result<void> PartFile::commit_new()
{
    return finish(false);
}

Result<void> PartFile::finish(bool replacing)
{
    if (handle_ == native_file::no_handle)
        return fail("the file is closed");
    auto done = native_file::flush_to_disk(handle_);
    auto closed = native_file::close(std::exchange(handle_, native_file::no_handle));
    if (done && !closed)
        done = std::move(closed);
    if (done)
        done = replacing ? native_file::replace(temporary_, path_) : native_file::move_new(temporary_, path_);
    if (!done)
        native_file::remove(temporary_);
    return done;
}

Result<void> save_file(const fs::path& path, std::string_view data)
{
    std::error_code made;
    fs::create_directories(path.parent_path(), made);
    if (made)
        return fail(made);
    auto file = PartFile::create(path);
    if (!file)
        return fail(std::move(file.error()));
    if (auto written = file->write(data); !written)
        return fail(std::move(written.error()));
    return file->commit();
}

Result<fs::path> save_new_file(const fs::path& folder, std::string_view stem, std::string_view extension,
                               std::string_view data)
{
    std::error_code made;
    fs::create_directories(folder, made);
    if (made)
        return fail(made);
    PartFile::remove_leftovers_in(folder, extension);
    auto name_of = [&](int number) {
        std::string name(stem);
        if (number > 1)
            name += " (" + std::to_string(number) + ")";
        return name + std::string(extension);
    };
    for (int number = 1; number <= most_numbered_names; ++number) {
        auto path = folder / path_from_utf8(name_of(number));
        // Anything there, a link to nothing included, takes the name; what cannot be looked at
        // (a name too long for the system, a folder that cannot be searched) ends the save.
        std::error_code looked;
        auto kind = fs::symlink_status(path, looked).type();
        if (kind != fs::file_type::not_found) {
            if (looked)
                return fail(looked);
            continue;
        }
        auto file = PartFile::create(path);
        if (!file)
            return fail(std::move(file.error()));
        if (auto written = file->write(data); !written)
            return fail(std::move(written.error()));
        auto committed = file->commit_new();
        if (committed)
            return path;
        // Another file took the name since it was looked at: the next one, then.
        if (committed.error().code() != std::errc::file_exists)
            return fail(std::move(committed.error()));
    }
    return fail("the names \"" + name_of(1) + "\" to \"" + name_of(most_numbered_names) + "\" are all taken");
}

}  // namespace sc2v
