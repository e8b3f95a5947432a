#include "platform/file.hpp"

#include <random>
#include <string>
#include <utility>

#include "platform/native_file.hpp"

namespace sc2v {

namespace {

namespace fs = std::filesystem;

// A name beside `path` that no other run picks.
fs::path temporary_beside(const fs::path& path)
{
    std::random_device random;
    auto tag = (std::uint64_t{random()} << 32) | random();
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string suffix = ".";
    for (int shift = 60; shift >= 0; shift -= 4)
        suffix.push_back(digits[(tag >> shift) & 0xf]);
    auto name = path.filename();
    name += suffix + ".part";
    return path.parent_path() / name;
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
    if (handle_ == native_file::no_handle)
        return fail("the file is closed");
    auto done = native_file::flush_to_disk(handle_);
    auto closed = native_file::close(std::exchange(handle_, native_file::no_handle));
    if (done && !closed)
        done = std::move(closed);
    if (done)
        done = native_file::replace(temporary_, path_);
    if (!done)
        native_file::remove(temporary_);
    return done;
}

}  // namespace sc2v
