// Measures on loopback what the relay adds to the game's traffic: the round-trip time of
// small messages through the TCP tunnel and through the UDP bridge, and the tunnel's
// throughput, each beside socat doing the same relay and beside a direct connection.
// The peers use plain blocking sockets on their own threads so that they add little.

#include <spawn.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/runtime.hpp"
#include "common/settings.hpp"
#include "common/task.hpp"
#include "network/tcp_tunnel.hpp"
#include "network/udp_bridge.hpp"

extern char** environ;

namespace sc2v::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t message_size = 64;

int check(int result, const char* what)
{
    if (result < 0) {
        std::perror(what);
        std::exit(2);
    }
    return result;
}

sockaddr_in loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::uint16_t port_of(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    check(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), "getsockname");
    return ntohs(address.sin_port);
}

void no_delay(int fd)
{
    int one = 1;
    check(setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one), "TCP_NODELAY");
}

// A socket of `type` bound to 127.0.0.1:`port` (0 for any free port).
int bound_socket(int type, std::uint16_t port)
{
    int fd = check(socket(AF_INET, type, 0), "socket");
    auto address = loopback(port);
    check(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), "bind");
    return fd;
}

int listener()
{
    int fd = bound_socket(SOCK_STREAM, 0);
    check(listen(fd, 4), "listen");
    return fd;
}

int accept_one(int listening)
{
    int fd = check(accept(listening, nullptr, nullptr), "accept");
    no_delay(fd);
    return fd;
}

int connect_to(std::uint16_t port)
{
    int fd = check(socket(AF_INET, SOCK_STREAM, 0), "socket");
    auto address = loopback(port);
    check(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), "connect");
    no_delay(fd);
    return fd;
}

std::uint16_t free_udp_port()
{
    int fd = bound_socket(SOCK_DGRAM, 0);
    auto port = port_of(fd);
    close(fd);
    return port;
}

void write_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        auto n = check(static_cast<int>(write(fd, data, size)), "write");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

bool read_exactly(int fd, char* data, std::size_t size)
{
    while (size > 0) {
        auto n = read(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes back whatever arrives on `fd` until the stream ends, then closes it.
void echo_stream(int fd)
{
    std::vector<char> buffer(65536);
    for (;;) {
        auto n = read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        write_all(fd, buffer.data(), static_cast<std::size_t>(n));
    }
    close(fd);
}

// Sends back every datagram that arrives on `fd` until `stop`.
void echo_datagrams(int fd, const std::atomic<bool>& stop)
{
    timeval tick{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    std::vector<char> buffer(65536);
    while (!stop) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        auto n = recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &length);
        if (n >= 0)
            sendto(fd, buffer.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&peer),
                   length);
    }
}

struct Latency {
    double median_us = 0;
    double p99_us = 0;
};

// Times `count` round trips after `warmup` unmeasured ones.
Latency time_round_trips(const std::function<void()>& round_trip, int warmup, int count)
{
    for (int i = 0; i < warmup; ++i)
        round_trip();
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto start = Clock::now();
        round_trip();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

std::function<void()> stream_round_trip(int fd)
{
    return [fd] {
        char message[message_size] = {1};
        write_all(fd, message, sizeof message);
        if (!read_exactly(fd, message, sizeof message)) {
            std::fprintf(stderr, "the stream ended during a round trip\n");
            std::exit(2);
        }
    };
}

std::function<void()> datagram_round_trip(int fd, std::uint16_t port)
{
    return [fd, port] {
        char message[message_size] = {1};
        auto to = loopback(port);
        check(static_cast<int>(
                  sendto(fd, message, sizeof message, 0, reinterpret_cast<sockaddr*>(&to), sizeof to)),
              "sendto");
        check(static_cast<int>(recv(fd, message, sizeof message, 0)), "recv (datagram lost?)");
    };
}

// A UDP socket of the game that has had one reply through `port`: datagrams sent before
// the relay listens are lost, so it knocks until it is answered, then drops stray replies.
int udp_game(std::uint16_t port)
{
    int fd = bound_socket(SOCK_DGRAM, 0);
    timeval wait{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    auto to = loopback(port);
    char message[message_size] = {1};
    for (int attempt = 0;; ++attempt) {
        if (attempt == 50) {
            std::fprintf(stderr, "nothing answers on UDP port %u\n", port);
            std::exit(2);
        }
        sendto(fd, message, sizeof message, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (recv(fd, message, sizeof message, 0) > 0)
            break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (recv(fd, message, sizeof message, MSG_DONTWAIT) > 0) {
    }
    timeval patient{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patient, sizeof patient);
    return fd;
}

// socat, relaying as told, ended when the object goes.
class Socat {
public:
    explicit Socat(std::vector<std::string> args)
    {
        args.insert(args.begin(), "socat");
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "socat", nullptr, nullptr, argv.data(), environ) != 0) {
            std::fprintf(stderr, "cannot start socat\n");
            std::exit(2);
        }
    }
    ~Socat()
    {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    Socat(const Socat&) = delete;
    Socat& operator=(const Socat&) = delete;

private:
    pid_t pid_ = 0;
};

enum class Via { direct, relay, socat };
const char* name(Via via)
{
    switch (via) {
        case Via::direct:
            return "direct";
        case Via::relay:
            return "relay";
        case Via::socat:
            return "socat";
    }
    return "";
}

SharedSettings settings_for(std::uint16_t tcp_tunnel_port, std::uint16_t local_game_port,
                            std::uint16_t udp_tunnel_port, std::uint16_t bridge_port)
{
    auto settings = default_settings();
    settings.server_host = "127.0.0.1";
    settings.local_host = "127.0.0.1";
    settings.tcp_tunnel_port = tcp_tunnel_port;
    settings.local_game_port = local_game_port;
    settings.udp_tunnel_port = udp_tunnel_port;
    settings.bridge_port = bridge_port;
    return std::make_shared<const Settings>(std::move(settings));
}

// The stream from the game to the server through `via`: `use` gets the game's end; the
// server's end is served by `serve` on its own thread.
void through_tcp(Runtime& runtime, Via via, const std::function<void(int)>& serve,
                 const std::function<void(int)>& use)
{
    int server = listener();
    auto server_port = port_of(server);
    if (via == Via::direct) {
        std::thread peer([&] { serve(accept_one(server)); });
        int game = connect_to(server_port);
        use(game);
        close(game);
        peer.join();
        close(server);
        return;
    }
    int game_listener = listener();
    auto game_port = port_of(game_listener);
    std::optional<TaskHandle> task;
    std::unique_ptr<Socat> socat;
    if (via == Via::relay)
        task = spawn_task(runtime.worker_executor(), tcp_tunnel(settings_for(server_port, game_port, 0, 0)));
    else
        socat = std::make_unique<Socat>(
            std::vector<std::string>{"TCP4:127.0.0.1:" + std::to_string(server_port) + ",nodelay",
                                     "TCP4:127.0.0.1:" + std::to_string(game_port) + ",nodelay"});
    std::thread peer([&] { serve(accept_one(server)); });
    int game = accept_one(game_listener);
    use(game);
    close(game);
    peer.join();
    while (task && !task->done())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    close(game_listener);
    close(server);
}

Latency tcp_latency(Runtime& runtime, Via via, int warmup, int count)
{
    Latency latency;
    through_tcp(runtime, via, echo_stream,
                [&](int game) { latency = time_round_trips(stream_round_trip(game), warmup, count); });
    return latency;
}

// MiB/s of `total` bytes written by the game and read to the end by the server.
double tcp_throughput(Runtime& runtime, Via via, std::uint64_t total)
{
    Clock::time_point start, end;
    auto sink = [&](int fd) {
        std::vector<char> buffer(1 << 16);
        std::uint64_t received = 0;
        for (;;) {
            auto n = read(fd, buffer.data(), buffer.size());
            if (n <= 0)
                break;
            received += static_cast<std::uint64_t>(n);
        }
        end = Clock::now();
        if (received != total)
            std::fprintf(stderr, "received %llu of %llu bytes\n", static_cast<unsigned long long>(received),
                         static_cast<unsigned long long>(total));
        close(fd);
    };
    auto source = [&](int fd) {
        std::vector<char> chunk(1 << 16, 'x');
        start = Clock::now();
        for (std::uint64_t sent = 0; sent < total;) {
            auto size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total - sent));
            write_all(fd, chunk.data(), size);
            sent += size;
        }
        shutdown(fd, SHUT_WR);
        char byte;
        while (read(fd, &byte, 1) > 0) {
        }
    };
    through_tcp(runtime, via, sink, source);
    return static_cast<double>(total) / (1 << 20) / std::chrono::duration<double>(end - start).count();
}

Latency udp_latency(Runtime& runtime, Via via, int warmup, int count)
{
    Latency latency;
    if (via == Via::direct) {
        int echo = bound_socket(SOCK_DGRAM, 0);
        std::atomic<bool> stop = false;
        std::thread peer([&] { echo_datagrams(echo, stop); });
        int game = udp_game(port_of(echo));
        latency = time_round_trips(datagram_round_trip(game, port_of(echo)), warmup, count);
        stop = true;
        peer.join();
        close(game);
        close(echo);
        return latency;
    }
    int server = listener();
    auto bridge_port = free_udp_port();
    std::unique_ptr<Socat> socat;
    if (via == Via::relay)
        spawn_task(runtime.worker_executor(), udp_bridge(settings_for(0, 0, port_of(server), bridge_port)));
    else
        socat = std::make_unique<Socat>(
            std::vector<std::string>{"UDP4-LISTEN:" + std::to_string(bridge_port),
                                     "TCP4:127.0.0.1:" + std::to_string(port_of(server)) + ",nodelay"});
    // socat connects only once the first datagram has come.
    std::thread peer([&] { echo_stream(accept_one(server)); });
    int game = udp_game(bridge_port);
    latency = time_round_trips(datagram_round_trip(game, bridge_port), warmup, count);
    close(game);
    socat.reset();
    // The bridge goes on until the runtime stops; its server end is left to the process exit.
    peer.detach();
    close(server);
    return latency;
}

}  // namespace
}  // namespace sc2v::bench

int main(int argc, char** argv)
{
    using namespace sc2v;
    using namespace sc2v::bench;
    int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    std::uint64_t total = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : (std::uint64_t{1} << 30);
    int warmup = std::max(count / 10, 100);
    signal(SIGPIPE, SIG_IGN);

    auto runtime = Runtime::create();
    if (!runtime) {
        std::fprintf(stderr, "%s\n", runtime.error().message().c_str());
        return 2;
    }
    struct Row {
        std::string what;
        Latency latency;
    };
    std::vector<Row> rows;
    for (auto via : {Via::direct, Via::relay, Via::socat})
        rows.push_back({std::string("TCP ") + name(via), tcp_latency(**runtime, via, warmup, count)});
    for (auto via : {Via::direct, Via::relay, Via::socat})
        rows.push_back({std::string("UDP ") + name(via), udp_latency(**runtime, via, warmup, count)});
    std::vector<std::pair<std::string, double>> rates;
    for (auto via : {Via::direct, Via::relay, Via::socat})
        rates.emplace_back(name(via), tcp_throughput(**runtime, via, total));

    std::printf("\nround trips of %zu-byte messages: %d measured after %d warm-up\n", message_size, count,
                warmup);
    std::printf("%-12s %12s %12s %16s\n", "path", "median (us)", "p99 (us)", "median added (us)");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& floor = rows[i / 3 * 3].latency;
        std::printf("%-12s %12.1f %12.1f %16.1f\n", rows[i].what.c_str(), rows[i].latency.median_us,
                    rows[i].latency.p99_us, rows[i].latency.median_us - floor.median_us);
    }
    std::printf("\nTCP throughput, %llu bytes from the game to the server\n",
                static_cast<unsigned long long>(total));
    for (const auto& [what, rate] : rates)
        std::printf("%-12s %10.0f MiB/s\n", what.c_str(), rate);
    return 0;
}
