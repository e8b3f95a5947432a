#include <windows.h>

#include <algorithm>

#include "platform/native_file.hpp"
#include "platform/wide_text.hpp"

namespace sc2v::native_file {

namespace {

std::unexpected<Error> last_error()
{
    return fail(last_windows_error());
}

// ERROR_STOPPED_ON_SYMLINK, which the MinGW headers do not name.
constexpr DWORD stopped_on_link = 681;

HANDLE windows_handle(Handle file)
{
    return reinterpret_cast<HANDLE>(file);
}

}  // namespace

Result<Handle> create_new(const std::filesystem::path& path)
{
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return last_error();
    return reinterpret_cast<Handle>(file);
}

Result<Handle> create_replacing(const std::filesystem::path& path)
{
    // The reparse point itself is opened, not what it points to, and emptied only once it is
    // known to be a file.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return last_error();
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information)) {
        auto error = last_error();
        ::CloseHandle(file);
        return error;
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(file);
        ::SetLastError(stopped_on_link);
        return last_error();
    }
    if (!::SetEndOfFile(file)) {
        auto error = last_error();
        ::CloseHandle(file);
        return error;
    }
    return reinterpret_cast<Handle>(file);
}

Result<void> write_all(Handle file, std::string_view data)
{
    while (!data.empty()) {
        DWORD written = 0;
        auto chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 20));
        if (!::WriteFile(windows_handle(file), data.data(), chunk, &written, nullptr))
            return last_error();
        data.remove_prefix(written);
    }
    return {};
}

Result<void> flush_to_disk(Handle file)
{
    if (!::FlushFileBuffers(windows_handle(file)))
        return last_error();
    return {};
}

Result<void> close(Handle file)
{
    if (!::CloseHandle(windows_handle(file)))
        return last_error();
    return {};
}

Result<void> replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return last_error();
    return {};
}

Result<void> move_new(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        return last_error();
    return {};
}

void remove(const std::filesystem::path& path) noexcept
{
    ::DeleteFileW(path.c_str());
}

}  // namespace sc2v::native_file
