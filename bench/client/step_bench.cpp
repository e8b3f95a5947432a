// Steps the game simulator in real time and reports what a step costs and how well the steps
// keep to the schedule, two ways, each beside the floor running at the same time, so that each
// is set against a floor measured under the same conditions:
// - the floor: a minimal loop doing the same exchange with blocking calls (write the step
//   request, read the answer, sleep to the next absolute deadline), on a thread of its own;
// - `Sc2Client::step`, back to back on a context of this process;
// - the real program in a whole simulated game (its relay idle), from outside.
// Usage: client_step_bench [SECONDS [SIMULATOR [PROGRAM]]]  (each measurement takes SECONDS, 60
// unless told; PROGRAM is the program to play the whole game, the one built alongside unless told)
// With SC2V_BENCH_ANSWER_MS=N the simulator answers each step N ms after it came, as the real
// game does once it has simulated a game loop.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "client/sc2_client.hpp"
#include "platform/console.hpp"
#include "support/whole_game.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using sc2v::bench::Child;
using sc2v::bench::thread_cpu_seconds;
using sc2v::bench::threads_of;
using sc2v::bench::usage_of;

constexpr double step_ms = sc2v::StepPacer::step_ms;

struct Measurement {
    std::string what;
    std::vector<Clock::time_point> sent;  // when each step was asked for
    Clock::time_point pace_start;         // when the first step completed
    double cpu_seconds = 0;
    std::uint64_t switches = 0;
    std::size_t steps = 0;
    double span_seconds = 0;  // from the first step's completion to the last step's request
    std::string failure;
    std::optional<std::pair<double, std::string>> syscalls;  // a step's, and strace's table
};

// With SC2V_BENCH_STRACE=1, each measurement counts its system calls too (and its CPU figures
// are then strace's as much as its own).
bool count_syscalls()
{
    return std::getenv("SC2V_BENCH_STRACE") != nullptr;
}

// The simulator's switches for the answer's delay, SC2V_BENCH_ANSWER_MS (none unless set).
std::vector<std::string> answer_delay_switches()
{
    const char* delay = std::getenv("SC2V_BENCH_ANSWER_MS");
    if (delay == nullptr || std::atoi(delay) <= 0)
        return {};
    return {"--slow-step-ms", std::to_string(std::atoi(delay))};
}

// Counts the system calls of this thread, or of process `pid` and its threads.
std::optional<sc2v::bench::SyscallCount> maybe_count_syscalls(pid_t pid = 0)
{
    if (!count_syscalls())
        return std::nullopt;
    if (pid != 0)
        return std::optional<sc2v::bench::SyscallCount>(std::in_place, pid);
    return std::optional<sc2v::bench::SyscallCount>(std::in_place, 0,
                                                    std::set<pid_t>{static_cast<pid_t>(gettid())});
}

// The game simulator on an ephemeral port, for the loops of this process.
class Simulator {
public:
    explicit Simulator(const std::string& path)
        : dir_(std::filesystem::temp_directory_path() / ("sc2v-step-bench-" + std::to_string(getpid())))
    {
        std::filesystem::create_directories(dir_);
        auto port_file = dir_ / "port";
        // In a game from the start: the loops only step.
        std::vector<std::string> args{path, "-listen",     "127.0.0.1",        "-port",
                                      "0",  "--port-file", port_file.string(), "--in-game"};
        std::ranges::copy(answer_delay_switches(), std::back_inserter(args));
        child_.emplace(args, std::filesystem::path{}, std::filesystem::path{}, dir_ / "output");
        for (int i = 0; i < 500 && port_ == 0; ++i) {
            std::ifstream in(port_file);
            if (!(in >> port_))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Simulator()
    {
        child_.reset();
        std::filesystem::remove_all(dir_);
    }
    unsigned short port() const { return port_; }

private:
    std::filesystem::path dir_;
    std::optional<Child> child_;
    unsigned short port_ = 0;
};

// The thread's own context switches so far.
std::uint64_t own_switches()
{
    return usage_of(0, {static_cast<pid_t>(gettid())}).switches;
}

// The floor: the same WebSocket exchange as a step, with blocking calls on one thread, and a
// sleep to an absolute deadline, 1000/22.4 ms after the previous one.
Measurement minimal_loop(unsigned short port, double seconds)
{
    Measurement m;
    m.what = "minimal loop";
    asio::io_context ctx;
    beast::websocket::stream<tcp::socket> ws(ctx);
    try {
        ws.next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), port});
        ws.next_layer().set_option(tcp::no_delay(true));
        ws.handshake("127.0.0.1:" + std::to_string(port), "/sc2api");
        ws.binary(true);
        const std::array<unsigned char, 4> request{0x62, 0x02, 0x08, 0x01};
        beast::flat_buffer buffer;
        auto strace = maybe_count_syscalls();
        double cpu_start = thread_cpu_seconds();
        auto switches_start = own_switches();
        timespec deadline{};
        for (;;) {
            auto now = Clock::now();
            if (!m.sent.empty() && now - m.pace_start >= std::chrono::duration<double>(seconds))
                break;
            m.sent.push_back(now);
            ws.write(asio::buffer(request));
            buffer.clear();
            ws.read(buffer);
            if (m.sent.size() == 1) {
                m.pace_start = Clock::now();
                clock_gettime(CLOCK_MONOTONIC, &deadline);
            }
            deadline.tv_nsec += static_cast<long>(step_ms * 1e6);
            deadline.tv_sec += deadline.tv_nsec / 1000000000;
            deadline.tv_nsec %= 1000000000;
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        }
        m.cpu_seconds = thread_cpu_seconds() - cpu_start;
        m.switches = own_switches() - switches_start;
        if (strace)
            m.syscalls = strace->finish(static_cast<double>(m.sent.size()));
        ws.close(beast::websocket::close_code::none);
    } catch (const std::exception& e) {
        m.failure = e.what();
    }
    return m;
}

asio::awaitable<void> step_client(sc2v::Sc2Client& client, Clock::duration length, Measurement& m)
{
    if (auto connected = co_await client.connect(); !connected) {
        m.failure = connected.error().message();
        co_return;
    }
    auto strace = maybe_count_syscalls();
    double cpu_start = thread_cpu_seconds();
    auto switches_start = own_switches();
    Clock::time_point end{};
    for (;;) {
        auto now = Clock::now();
        if (client.pacer().pace_start() && now >= end)
            break;
        m.sent.push_back(now);
        if (auto stepped = co_await client.step(); !stepped) {
            m.failure = stepped.error().message();
            co_return;
        }
        if (m.sent.size() == 1)
            end = *client.pacer().pace_start() + length;
    }
    m.cpu_seconds = thread_cpu_seconds() - cpu_start;
    m.switches = own_switches() - switches_start;
    if (strace)
        m.syscalls = strace->finish(static_cast<double>(m.sent.size()));
    m.pace_start = *client.pacer().pace_start();
    (void)co_await client.disconnect();
}

Measurement client_loop(unsigned short port, double seconds)
{
    Measurement m;
    m.what = "Sc2Client::step";
    auto settings = sc2v::default_settings();
    settings.api_port = port;
    sc2v::StandardConsole console;  // the client's lines, as the program shows them
    sc2v::Sc2Client client(
        std::make_shared<const sc2v::Settings>(settings), console,
        sc2v::ConnectTiming{.window = std::chrono::seconds(10), .pause = std::chrono::milliseconds(100)});
    asio::io_context ctx;
    auto length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    asio::co_spawn(ctx, step_client(client, length, m), [&m](std::exception_ptr e) {
        if (e)
            m.failure = "the measurement ended abnormally";
    });
    ctx.run();
    return m;
}

// A listening socket on 127.0.0.1:`port`, and the connections it accepts, held open idle.
class IdlePeer {
public:
    explicit IdlePeer(asio::io_context& ctx, unsigned short port)
        : acceptor_(ctx, {asio::ip::make_address_v4("127.0.0.1"), port})
    {
        accept();
    }

private:
    void accept()
    {
        acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
            if (error)
                return;
            held_.push_back(std::move(socket));
            accept();
        });
    }
    tcp::acceptor acceptor_;
    std::vector<tcp::socket> held_;
};

std::size_t count_steps(const std::filesystem::path& record)
{
    std::ifstream in(record);
    std::size_t steps = 0;
    for (std::string line; std::getline(in, line);)
        steps += line == "request 62020801";
    return steps;
}

// The real program in a whole game on its built-in ports, the match server's and the local
// game's ends accepting and keeping quiet: its CPU and switches over `seconds` of stepping.
Measurement whole_program(const std::string& program_path, const std::string& simulator, double seconds,
                          const std::function<void()>& at_start)
{
    Measurement m;
    m.what = "whole program";
    asio::io_context ctx;
    IdlePeer tcp_tunnel(ctx, 10044), udp_tunnel(ctx, 10055);
    // The local game's end listens only once the program has found its ports free (it checks
    // them before it starts the game, which would listen there); its tunnel tries until then.
    std::optional<IdlePeer> game;
    std::thread peers([&ctx] { ctx.run(); });
    auto record = std::filesystem::temp_directory_path() / ("sc2v-step-record-" + std::to_string(getpid()));
    {
        std::vector<std::string> switches{"--record", record.string()};
        std::ranges::copy(answer_delay_switches(), std::back_inserter(switches));
        sc2v::bench::WholeGame program(program_path, simulator, switches);
        if (program.wait_for_line("Connecting to StarCraft II...", 60))
            asio::post(ctx, [&ctx, &game] { game.emplace(ctx, 10004); });
        if (!program.wait_for_line("Networking created", 60)) {
            m.failure = "the program did not start its game; it printed:\n" + program.output();
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(2));  // joined and stepping
            at_start();
            auto start = Clock::now();
            auto steps = count_steps(record);
            auto usage = usage_of(program.pid());
            auto strace = maybe_count_syscalls(program.pid());
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            auto used = usage_of(program.pid()) - usage;
            m.steps = count_steps(record) - steps;
            if (strace)
                m.syscalls = strace->finish(static_cast<double>(m.steps));
            m.span_seconds = std::chrono::duration<double>(Clock::now() - start).count();
            m.cpu_seconds = used.cpu_seconds;
            m.switches = used.switches;
            if (m.steps == 0)
                m.failure = "the program did not step; it printed:\n" + program.output();
        }
    }
    ctx.stop();
    peers.join();
    std::filesystem::remove(record);
    return m;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    auto index = static_cast<std::size_t>(std::lround(p / 100.0 * static_cast<double>(values.size() - 1)));
    return values[index];
}

// Fills in the steps and span of a loop of this process and prints its lateness: the moment
// step k (k >= 1) was asked for, less its schedule (the first step's completion plus k step
// times). The pause is truncated to whole milliseconds, so a step can be up to 1 ms early.
void print_schedule(Measurement& m)
{
    std::vector<double> lateness_ms;
    for (std::size_t k = 1; k < m.sent.size(); ++k)
        lateness_ms.push_back(sc2v::step_lateness_ms(m.pace_start, k, m.sent[k]));
    m.steps = m.sent.size() - 1;
    m.span_seconds = std::chrono::duration<double>(m.sent.back() - m.pace_start).count();
    std::printf("%-16s lateness p50 %+.3f ms, p99 %+.3f ms, max %+.3f ms\n", m.what.c_str(),
                percentile(lateness_ms, 50), percentile(lateness_ms, 99),
                *std::max_element(lateness_ms.begin(), lateness_ms.end()));
}

}  // namespace

int main(int argc, char** argv)
{
    sc2v::bench::enter_network_namespace(argv);
    double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    std::string simulator = argc > 2 ? argv[2] : SC2V_GAME_SIM_PATH;
    std::string program = argc > 3 ? argv[3] : SC2V_PROGRAM_PATH;
    signal(SIGPIPE, SIG_IGN);

    // Each measurement with the floor beside it: [floor, Sc2Client::step, floor, whole program].
    std::vector<Measurement> measurements(4);
    {
        Simulator sim(simulator);
        if (sim.port() == 0) {
            std::fprintf(stderr, "the simulator did not start\n");
            return 1;
        }
        auto floor_beside = [&](Measurement& floor) {
            return std::thread([&floor, &sim, seconds] { floor = minimal_loop(sim.port(), seconds); });
        };
        {
            auto floor = floor_beside(measurements[0]);
            measurements[1] = client_loop(sim.port(), seconds);
            floor.join();
        }
        std::thread floor;
        measurements[3] =
            whole_program(program, simulator, seconds, [&] { floor = floor_beside(measurements[2]); });
        if (floor.joinable())
            floor.join();
        else
            measurements[2].failure = "not run: the whole program did not start";
    }
    measurements[0].what = "floor (client)";
    measurements[2].what = "floor (program)";
    bool failed = false;
    for (const auto& m : measurements) {
        if (!m.failure.empty() || (m.sent.empty() && m.steps == 0)) {
            std::fprintf(stderr, "%s failed: %s\n", m.what.c_str(), m.failure.c_str());
            failed = true;
        }
    }
    if (failed)
        return 1;

    for (std::size_t i = 0; i < 3; ++i)
        print_schedule(measurements[i]);
    std::printf("\n%-16s %8s %10s %15s %12s %12s %9s\n", "", "steps", "seconds", "rate error (%)",
                "CPU/step (us)", "switches/step", "x floor");
    double floor = 0;
    for (std::size_t i = 0; i < measurements.size(); ++i) {
        const auto& m = measurements[i];
        double rate = static_cast<double>(m.steps) / m.span_seconds;
        double cpu = m.cpu_seconds / static_cast<double>(m.steps) * 1e6;
        if (i % 2 == 0)
            floor = cpu;
        std::printf("%-16s %8zu %10.3f %+15.4f %12.1f %13.2f %9.2f\n", m.what.c_str(), m.steps,
                    m.span_seconds, (rate / 22.4 - 1.0) * 100.0, cpu,
                    static_cast<double>(m.switches) / static_cast<double>(m.steps), cpu / floor);
    }
    std::printf(
        "(the whole program's steps are those the simulator received in the window; its rate is\n"
        " counted to the step, so its error shows the window's rounding, not the pacing's)\n");
    for (const auto& m : measurements)
        if (m.syscalls)
            std::printf("\nsystem calls, %s: %.1f a step (CPU above is under strace)\n%s", m.what.c_str(),
                        m.syscalls->first, m.syscalls->second.c_str());
    return 0;
}
