#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/one_copy.hpp"
#include "platform/state_folder.hpp"

namespace sc2v {

bool claim_the_one_copy()
{
    auto folder = state_folder();
    if (!folder)
        return true;
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    // The lock goes with the open file, which the program's children do not inherit, and
    // with the process, whose end releases it: a file left behind blocks nothing.
    int file = ::open((*folder / "sc2-versus.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0)
        return true;
    if (file <= STDERR_FILENO) {
        // It took the place of a closed standard stream, which must stay closed: the console's
        // text would go into the file.
        int moved = ::fcntl(file, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(file);
        if (moved < 0)
            return true;
        file = moved;
    }
    int locked = 0;
    do
        locked = ::flock(file, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked == 0)
        return true;  // the file stays open, and locked, until the process ends
    bool held = errno == EWOULDBLOCK;
    ::close(file);
    return !held;
}

}  // namespace sc2v
