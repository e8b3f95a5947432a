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
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return last_error();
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
