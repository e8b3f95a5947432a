// Measures on loopback what the relay adds to the game's traffic: the round-trip time of
// small messages through the TCP tunnel and through the UDP bridge, what one round trip costs
// the relay, and the tunnel's throughput, each beside socat doing the same relay and beside a
// direct connection. The paths are taken in turn, one round trip each, so that the machine's
// swings fall on all of them alike.
//
// usage: relay_bench [alone|game] [ROUND_TRIPS [BYTES]]
//   alone  the relay's tasks on a runtime of this process (the default)
//   game   the real program in a whole simulated game, stepping the game simulator in real
//          time, relaying on its built-in ports (in a network namespace of its own)
// With SC2V_BENCH_STRACE=1, the system calls of each relay are counted too (strace -c).
//
// The peers use plain blocking sockets on their own threads so that they add little.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "config/settings.hpp"
#include "harness/loopback.hpp"
#include "harness/programs.hpp"
#include "network/tcp_tunnel.hpp"
#include "network/udp_bridge.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "support/whole_game.hpp"

namespace sc2v::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t message_size = 64;

[[noreturn]] void give_up(const std::string& why)
{
    std::fprintf(stderr, "relay_bench: %s\n", why.c_str());
    std::exit(2);
}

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
    int fd = check(socket(AF_INET, type | SOCK_CLOEXEC, 0), "socket");
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto address = loopback(port);
    check(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), "bind");
    return fd;
}

int listener(std::uint16_t port = 0)
{
    int fd = bound_socket(SOCK_STREAM, port);
    check(listen(fd, 4), "listen");
    return fd;
}

// The next connection on `listening`; gives up when none comes within 30 s.
int accept_one(int listening)
{
    pollfd ready{listening, POLLIN, 0};
    if (poll(&ready, 1, 30000) != 1)
        give_up("no connection came to port " + std::to_string(port_of(listening)));
    int fd = check(accept4(listening, nullptr, nullptr, SOCK_CLOEXEC), "accept");
    no_delay(fd);
    return fd;
}

int connect_to(std::uint16_t port)
{
    int fd = check(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket");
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

// The server's end of a stream: takes `total` bytes first (the throughput run) and tells
// when it had them all, then echoes until the stream ends.
void serve_stream(int fd, std::uint64_t total, std::promise<Clock::time_point>& taken)
{
    std::vector<char> buffer(1 << 16);
    for (std::uint64_t received = 0; received < total;) {
        auto size = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), total - received));
        auto n = read(fd, buffer.data(), size);
        if (n <= 0)
            give_up("the stream ended during the throughput run");
        received += static_cast<std::uint64_t>(n);
    }
    taken.set_value(Clock::now());
    echo_stream(fd);
}

void stream_round_trip(int fd)
{
    char message[message_size] = {1};
    write_all(fd, message, sizeof message);
    if (!read_exactly(fd, message, sizeof message))
        give_up("the stream ended during a round trip");
}

void datagram_round_trip(int fd, std::uint16_t port)
{
    char message[message_size] = {1};
    auto to = loopback(port);
    check(
        static_cast<int>(sendto(fd, message, sizeof message, 0, reinterpret_cast<sockaddr*>(&to), sizeof to)),
        "sendto");
    check(static_cast<int>(recv(fd, message, sizeof message, 0)), "recv (datagram lost?)");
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
        if (attempt == 100)
            give_up("nothing answers on UDP port " + std::to_string(port));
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

enum class Via { direct, relay, socat };
constexpr Via every_via[] = {Via::direct, Via::relay, Via::socat};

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

// Where the relay runs: on a runtime of this process, or in the real program, whose ends are
// the built-in ports. The program's listening ends are made before it starts.
class Relays {
public:
    virtual ~Relays() = default;
    // The listening ends of the match server and the local game for the TCP tunnel; the relay
    // is started on them.
    virtual std::pair<int, int> start_tcp_tunnel() = 0;
    // The listening end of the match server for the UDP tunnel and the bridge port.
    virtual std::pair<int, std::uint16_t> start_udp_bridge() = 0;
    // The process and threads whose cost is the relay's.
    virtual pid_t process() const = 0;
    virtual std::set<pid_t> threads() const = 0;
    virtual const char* description() const = 0;
};

class RelaysAlone : public Relays {
public:
    RelaysAlone()
    {
        auto before = threads_of(0);
        auto runtime = Runtime::create();
        if (!runtime)
            give_up(runtime.error().message());
        runtime_ = std::move(*runtime);
        for (auto thread : threads_of(0))
            if (!before.contains(thread))
                threads_.insert(thread);
    }

    std::pair<int, int> start_tcp_tunnel() override
    {
        int server = listener();
        int game = listener();
        tasks_.push_back(
            spawn_task(runtime_->worker_executor(),
                       tcp_tunnel(test::loopback_settings(port_of(server), port_of(game), 0, 0), console_)));
        return {server, game};
    }

    std::pair<int, std::uint16_t> start_udp_bridge() override
    {
        int server = listener();
        auto bridge = free_udp_port();
        tasks_.push_back(
            spawn_task(runtime_->worker_executor(),
                       udp_bridge(test::loopback_settings(0, 0, port_of(server), bridge), console_)));
        return {server, bridge};
    }

    pid_t process() const override { return 0; }
    std::set<pid_t> threads() const override { return threads_; }
    const char* description() const override
    {
        return "the relay's tasks alone, on a runtime of this process";
    }

private:
    StandardConsole console_;  // the relay's lines, as the program shows them; outlives its tasks
    std::unique_ptr<Runtime> runtime_;
    std::set<pid_t> threads_;
    std::vector<TaskHandle> tasks_;
};

class RelaysInGame : public Relays {
public:
    RelaysInGame()
        : tcp_server_(listener(10044)),
          udp_server_(listener(10055)),
          program_(test::programs::versus, test::programs::game_sim)
    {
        // The local game's end listens only once the program has found its ports free (it
        // checks them before it starts the game, which would listen there); its tunnel tries
        // until then.
        if (!program_.wait_for_line("Connecting to StarCraft II...", 60))
            give_up("the program did not start its game; it printed:\n" + program_.output());
        game_ = listener(10004);
        if (!program_.wait_for_line("Networking created", 60))
            give_up("the program did not start its relay; it printed:\n" + program_.output());
    }

    std::pair<int, int> start_tcp_tunnel() override { return {tcp_server_, game_}; }
    std::pair<int, std::uint16_t> start_udp_bridge() override { return {udp_server_, 10005}; }
    pid_t process() const override { return program_.pid(); }
    std::set<pid_t> threads() const override
    {
        auto threads = threads_of(program_.pid());
        threads.erase(program_.pid());  // the main thread, which steps the game
        return threads;
    }
    const char* description() const override
    {
        return "the program in a whole simulated game, stepping it 22.4 times a second";
    }
    std::string output() const { return program_.output(); }

private:
    int tcp_server_;
    int udp_server_;
    WholeGame program_;
    int game_ = -1;
};

// socat, relaying as told, ended when the object goes.
std::unique_ptr<Child> socat(const std::string& from, const std::string& to)
{
    return std::make_unique<Child>(std::vector<std::string>{"socat", from, to});
}

// One way from the game to an echoing server, open for the whole run.
struct Path {
    Via via;
    int game = -1;
    std::uint16_t udp_port = 0;  // for datagrams: where the game sends them
    std::unique_ptr<Child> socat;
    std::thread server;
    std::atomic<bool> stop = false;
    std::promise<Clock::time_point> taken;
    int server_fd = -1;
    std::atomic<int> accepted = -1;  // the server's end of a stream

    void round_trip() const
    {
        if (udp_port == 0)
            stream_round_trip(game);
        else
            datagram_round_trip(game, udp_port);
    }

    pid_t process(const Relays& relays) const { return via == Via::relay ? relays.process() : socat->pid(); }
    std::set<pid_t> threads(const Relays& relays) const
    {
        return via == Via::relay ? relays.threads() : std::set<pid_t>{};
    }

    ~Path()
    {
        close(game);
        stop = true;
        // A bridge goes on after the game's socket is closed: end its tunnel from the server's side.
        if (udp_port != 0 && accepted >= 0)
            shutdown(accepted, SHUT_RDWR);
        if (server.joinable())
            server.join();
        if (server_fd >= 0)
            close(server_fd);
    }
};

std::unique_ptr<Path> tcp_path(Relays& relays, Via via, std::uint64_t total)
{
    auto path = std::make_unique<Path>();
    path->via = via;
    int server = -1;
    int game_listener = -1;
    if (via == Via::direct) {
        server = listener();
    } else if (via == Via::relay) {
        std::tie(server, game_listener) = relays.start_tcp_tunnel();
    } else {
        server = listener();
        game_listener = listener();
        path->socat = socat("TCP4:127.0.0.1:" + std::to_string(port_of(server)) + ",nodelay",
                            "TCP4:127.0.0.1:" + std::to_string(port_of(game_listener)) + ",nodelay");
    }
    path->server =
        std::thread([server, total, p = path.get()] { serve_stream(accept_one(server), total, p->taken); });
    if (via == Via::direct) {
        path->game = connect_to(port_of(server));
    } else {
        path->game = accept_one(game_listener);
        close(game_listener);
    }
    path->server_fd = server;
    return path;
}

std::unique_ptr<Path> udp_path(Relays& relays, Via via)
{
    auto path = std::make_unique<Path>();
    path->via = via;
    if (via == Via::direct) {
        int echo = bound_socket(SOCK_DGRAM, 0);
        path->server_fd = echo;
        path->server = std::thread([echo, p = path.get()] { echo_datagrams(echo, p->stop); });
        path->udp_port = port_of(echo);
    } else {
        int server = -1;
        if (via == Via::relay) {
            std::tie(server, path->udp_port) = relays.start_udp_bridge();
        } else {
            server = listener();
            path->udp_port = free_udp_port();
            path->socat = socat("UDP4-LISTEN:" + std::to_string(path->udp_port),
                                "TCP4:127.0.0.1:" + std::to_string(port_of(server)) + ",nodelay");
        }
        path->server_fd = server;
        // socat connects only once the first datagram has come: accept on the server's thread.
        path->server = std::thread([server, p = path.get()] {
            p->accepted = accept_one(server);
            echo_stream(p->accepted);
        });
    }
    path->game = udp_game(path->udp_port);
    return path;
}

struct Latency {
    double median_us = 0;
    double p99_us = 0;
};

Latency summary(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Times `count` round trips on each path after `warmup` unmeasured ones, taking the paths in turn.
std::vector<Latency> time_round_trips(const std::vector<std::unique_ptr<Path>>& paths, int warmup, int count)
{
    std::vector<std::vector<double>> samples(paths.size());
    for (int i = 0; i < warmup + count; ++i) {
        for (std::size_t p = 0; p < paths.size(); ++p) {
            auto start = Clock::now();
            paths[p]->round_trip();
            if (i >= warmup)
                samples[p].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    std::vector<Latency> latencies;
    for (auto& each : samples)
        latencies.push_back(summary(std::move(each)));
    return latencies;
}

struct Cost {
    double cpu_us = 0;
    double switches = 0;
    std::optional<double> syscalls;
    std::string table;
};

// What `count` round trips on `path` alone cost the relay, per round trip.
Cost cost_of(const Path& path, const Relays& relays, int count, bool count_syscalls)
{
    auto pid = path.process(relays);
    auto threads = path.threads(relays);
    auto before = usage_of(pid, threads);
    for (int i = 0; i < count; ++i)
        path.round_trip();
    auto used = usage_of(pid, threads) - before;
    Cost cost{used.cpu_seconds * 1e6 / count, static_cast<double>(used.switches) / count, {}, {}};
    if (count_syscalls) {
        // Counted apart: strace slows every call it sees, and would show in the figures above.
        SyscallCount strace(pid, threads);
        for (int i = 0; i < count; ++i)
            path.round_trip();
        auto [calls, table] = strace.finish(count);
        cost.syscalls = calls;
        cost.table = table;
    }
    return cost;
}

struct Throughput {
    double mib_per_s = 0;
    double cpu_s_per_gib = 0;  // the relay's (socat's) CPU time; none for the direct path
};

// MiB/s of `total` bytes written by the game and taken by the server, and what they cost the
// relay.
Throughput throughput(Path& path, const Relays& relays, std::uint64_t total)
{
    std::vector<char> chunk(1 << 16, 'x');
    auto taken = path.taken.get_future();
    std::optional<Usage> before;
    if (path.via != Via::direct)
        before = usage_of(path.process(relays), path.threads(relays));
    auto start = Clock::now();
    for (std::uint64_t sent = 0; sent < total;) {
        auto size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total - sent));
        write_all(path.game, chunk.data(), size);
        sent += size;
    }
    auto end = taken.get();
    Throughput result;
    result.mib_per_s =
        static_cast<double>(total) / (1 << 20) / std::chrono::duration<double>(end - start).count();
    if (before) {
        auto used = usage_of(path.process(relays), path.threads(relays)) - *before;
        result.cpu_s_per_gib = used.cpu_seconds * static_cast<double>(1 << 30) / static_cast<double>(total);
    }
    return result;
}

void print_latencies(const char* kind, const std::vector<Latency>& latencies)
{
    const auto& direct = latencies[0];
    const auto& socat = latencies[2];
    for (std::size_t i = 0; i < latencies.size(); ++i) {
        const auto& each = latencies[i];
        std::printf("%s %-7s %11.1f %9.1f %11.1f %13.2f %10.2f\n", kind, name(every_via[i]), each.median_us,
                    each.p99_us, each.median_us - direct.median_us, each.median_us / socat.median_us,
                    each.p99_us / socat.p99_us);
    }
}

void print_cost(const char* what, const Cost& cost)
{
    std::printf("%-10s %9.1f %18.2f", what, cost.cpu_us, cost.switches);
    if (cost.syscalls)
        std::printf(" %18.1f", *cost.syscalls);
    std::printf("\n");
}

}  // namespace
}  // namespace sc2v::bench

int main(int argc, char** argv)
{
    using namespace sc2v::bench;
    int arg = 1;
    bool whole_game = false;
    if (argc > arg && (std::strcmp(argv[arg], "game") == 0 || std::strcmp(argv[arg], "alone") == 0))
        whole_game = std::strcmp(argv[arg++], "game") == 0;
    int count = argc > arg ? std::atoi(argv[arg]) : 20000;
    std::uint64_t total =
        argc > arg + 1 ? std::strtoull(argv[arg + 1], nullptr, 10) : (std::uint64_t{1} << 30);
    int warmup = std::max(count / 10, 100);
    bool count_syscalls = std::getenv("SC2V_BENCH_STRACE") != nullptr;
    signal(SIGPIPE, SIG_IGN);
    if (whole_game)
        enter_network_namespace(argv);

    std::unique_ptr<Relays> relays;
    if (whole_game)
        relays = std::make_unique<RelaysInGame>();
    else
        relays = std::make_unique<RelaysAlone>();

    std::vector<std::unique_ptr<Path>> tcp, udp;
    for (auto via : every_via)
        tcp.push_back(tcp_path(*relays, via, total));
    std::vector<Throughput> rates;
    for (auto& path : tcp)
        rates.push_back(throughput(*path, *relays, total));
    for (auto via : every_via)
        udp.push_back(udp_path(*relays, via));

    auto tcp_latency = time_round_trips(tcp, warmup, count);
    auto udp_latency = time_round_trips(udp, warmup, count);
    std::vector<std::pair<std::string, Cost>> costs;
    for (auto* paths : {&tcp, &udp})
        for (std::size_t i = 1; i < 3; ++i)
            costs.emplace_back(std::string(paths == &tcp ? "TCP " : "UDP ") + name(every_via[i]),
                               cost_of(*(*paths)[i], *relays, count, count_syscalls));

    std::printf("\nrelay: %s\n", relays->description());
    std::printf(
        "round trips of %zu-byte messages: %d measured on each path after %d warm-up, the paths in turn\n",
        message_size, count, warmup);
    std::printf("path        median (us)  p99 (us)  added (us)  median/socat  p99/socat\n");
    print_latencies("TCP", tcp_latency);
    print_latencies("UDP", udp_latency);
    std::printf("\ncost of one round trip to the relay (%d more round trips on each path alone)\n", count);
    std::printf("path        CPU (us)  context switches%s\n", count_syscalls ? "      system calls" : "");
    for (const auto& [what, cost] : costs)
        print_cost(what.c_str(), cost);
    std::printf("\nTCP throughput, %llu bytes from the game to the server\n",
                static_cast<unsigned long long>(total));
    for (std::size_t i = 0; i < rates.size(); ++i) {
        std::printf("%-7s %10.0f MiB/s %8.2f of socat", name(every_via[i]), rates[i].mib_per_s,
                    rates[i].mib_per_s / rates[2].mib_per_s);
        if (every_via[i] != Via::direct)
            std::printf(" %8.2f CPU s a GiB", rates[i].cpu_s_per_gib);
        std::printf("\n");
    }
    if (count_syscalls)
        for (const auto& [what, cost] : costs)
            std::printf("\nsystem calls, %s, %d round trips:\n%s", what.c_str(), count, cost.table.c_str());
    std::fflush(stdout);

    tcp.clear();
    udp.clear();
    return 0;
}
