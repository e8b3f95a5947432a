#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "platform/enter_key.hpp"
#include "runtime/io.hpp"

// A terminal is watched for input through a descriptor of its own, without making it
// non-blocking (a flag the terminal shares with the shell): once it is readable, a read
// returns at once, a whole line in the terminal's line mode.
namespace sc2v {

namespace {

namespace asio = boost::asio;

class TerminalEnterKey final : public EnterKey {
public:
    TerminalEnterKey(const asio::any_io_executor& executor, int fd) : input_(executor, fd) {}

    asio::awaitable<bool> wait() override
    {
        for (;;) {
            auto [waited] = co_await input_.async_wait(StreamDescriptor::wait_read);
            if (waited)
                co_return false;
            std::array<char, 256> typed;
            auto n = ::read(input_.native_handle(), typed.data(), typed.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                co_return false;
            // A terminal in its line mode ends the line with "\n"; a raw one hands over Enter's "\r".
            if (std::string_view(typed.data(), static_cast<std::size_t>(n)).find_first_of("\r\n") !=
                std::string_view::npos)
                co_return true;
        }
    }

private:
    StreamDescriptor input_;
};

}  // namespace

std::unique_ptr<EnterKey> EnterKey::open(const asio::any_io_executor& executor)
{
    if (::isatty(STDIN_FILENO) != 1)
        return nullptr;
    int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (fd < 0)
        return nullptr;
    ::tcflush(fd, TCIFLUSH);
    return std::make_unique<TerminalEnterKey>(executor, fd);
}

}  // namespace sc2v
