#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/native_file.hpp"

namespace sc2v::native_file {

namespace {

std::unexpected<Error> last_error()
{
    return fail(std::error_code(errno, std::generic_category()));
}

int descriptor(Handle file)
{
    return static_cast<int>(file);
}

// `fd`, or a duplicate of it above the standard streams' descriptors when it took the place of
// one that was closed: that stream must stay closed, or the console's text would go into the file.
Result<Handle> kept_apart(int fd)
{
    if (fd > STDERR_FILENO)
        return Handle{fd};
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error = errno;
    ::close(fd);
    if (moved < 0)
        return fail(std::error_code(error, std::generic_category()));
    return Handle{moved};
}

}  // namespace

Result<Handle> create_new(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return last_error();
    return kept_apart(fd);
}

Result<Handle> create_replacing(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return last_error();
    return kept_apart(fd);
}

Result<void> write_all(Handle file, std::string_view data)
{
    while (!data.empty()) {
        auto written = ::write(descriptor(file), data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return last_error();
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> flush_to_disk(Handle file)
{
    if (::fsync(descriptor(file)) != 0)
        return last_error();
    return {};
}

Result<void> close(Handle file)
{
    if (::close(descriptor(file)) != 0)
        return last_error();
    return {};
}

Result<void> replace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0)
        return last_error();
    return {};
}

Result<void> move_new(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EINVAL)
        return last_error();
    // A file system that takes no flags on a rename (NFS, FUSE, ecryptfs): a link never
    // replaces either, and the temporary name goes once the file has its own.
    if (::link(from.c_str(), to.c_str()) != 0)
        return last_error();
    ::unlink(from.c_str());
    return {};
}

void remove(const std::filesystem::path& path) noexcept
{
    ::unlink(path.c_str());
}

}  // namespace sc2v::native_file
