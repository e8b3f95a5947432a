#include "common/file.hpp"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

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

#ifdef _WIN32

Error last_error()
{
    return Error::from(last_windows_error());
}

Result<void> write_all(HANDLE file, std::string_view content)
{
    while (!content.empty()) {
        DWORD written = 0;
        auto chunk = static_cast<DWORD>(std::min<std::size_t>(content.size(), 1 << 20));
        if (!::WriteFile(file, content.data(), chunk, &written, nullptr))
            return fail(last_error());
        content.remove_prefix(written);
    }
    if (!::FlushFileBuffers(file))
        return fail(last_error());
    return {};
}

}  // namespace

Result<void> save_file(const fs::path& path, std::string_view content)
{
    auto temporary = temporary_beside(path);
    HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail(last_error());
    auto written = write_all(file, content);
    if (!::CloseHandle(file) && written)
        written = fail(last_error());
    if (written && !::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        written = fail(last_error());
    if (!written)
        ::DeleteFileW(temporary.c_str());
    return written;
}

#else

Error last_error()
{
    return Error::from(std::error_code(errno, std::generic_category()));
}

Result<void> write_all(int fd, std::string_view content)
{
    while (!content.empty()) {
        auto written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(last_error());
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(fd) != 0)
        return fail(last_error());
    return {};
}

}  // namespace

Result<void> save_file(const fs::path& path, std::string_view content)
{
    auto temporary = temporary_beside(path);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(last_error());
    auto written = write_all(fd, content);
    if (::close(fd) != 0 && written)
        written = fail(last_error());
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0)
        written = fail(last_error());
    if (!written)
        ::unlink(temporary.c_str());
    return written;
}

#endif

}  // namespace sc2v
