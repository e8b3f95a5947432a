#include "sim_process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace sc2v::test {

namespace {

constexpr auto startup_limit = std::chrono::seconds(10);
constexpr auto poll_interval = std::chrono::milliseconds(10);

}  // namespace

SimProcess::SimProcess(std::vector<std::string> extra, std::uint16_t port)
{
    auto port_file = dir_.path() / "port";
    std::vector<std::string> args{SC2V_GAME_SIM_PATH,
                                  "-listen",
                                  "127.0.0.1",
                                  "-port",
                                  std::to_string(port),
                                  "--port-file",
                                  port_file.string(),
                                  "--record",
                                  (dir_.path() / "record").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Its "listening on" line would mix with the output a test captures.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "posix_spawn");

    port_ = port;
    if (port != 0)
        return;
    auto deadline = std::chrono::steady_clock::now() + startup_limit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(port_file);
        unsigned value = 0;
        if (in >> value) {
            port_ = static_cast<std::uint16_t>(value);
            return;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the game simulator did not start listening");
}

SimProcess::~SimProcess()
{
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

std::vector<std::string> SimProcess::record() const
{
    std::vector<std::string> lines;
    std::ifstream in(dir_.path() / "record");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool SimProcess::wait_for_record(const std::string& line) const
{
    auto deadline = std::chrono::steady_clock::now() + startup_limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& recorded : record())
            if (recorded == line)
                return true;
        std::this_thread::sleep_for(poll_interval);
    }
    return false;
}

std::uint16_t free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    auto* generic = reinterpret_cast<sockaddr*>(&address);
    if (::bind(fd, generic, length) != 0 || ::getsockname(fd, generic, &length) != 0) {
        ::close(fd);
        throw std::system_error(errno, std::generic_category(), "bind");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string from_hex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace sc2v::test
