// Steps the API client against the game simulator for a while and reports how well the steps
// keep to the real-time schedule. Usage: client_step_bench [SECONDS] [SIMULATOR]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "client/sc2_client.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct Measurement {
    std::vector<Clock::time_point> sent;  // when each step was asked for
    Clock::time_point pace_start;
    double cpu_seconds = 0;
    std::string failure;
};

double process_cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

asio::awaitable<void> measure(sc2v::Sc2Client& client, Clock::duration length, Measurement& m)
{
    if (auto connected = co_await client.connect(); !connected) {
        m.failure = connected.error().message();
        co_return;
    }
    double cpu_start = process_cpu_seconds();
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
    m.cpu_seconds = process_cpu_seconds() - cpu_start;
    m.pace_start = *client.pacer().pace_start();
    (void)co_await client.disconnect();
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    auto index = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    std::string simulator = argc > 2 ? argv[2] : SC2V_GAME_SIM_PATH;

    auto dir = std::filesystem::temp_directory_path() / ("sc2v-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto port_file = (dir / "port").string();
    std::vector<std::string> args{simulator, "-listen", "127.0.0.1", "-port", "0", "--port-file", port_file};
    std::vector<char*> argv_sim;
    for (auto& a : args)
        argv_sim.push_back(a.data());
    argv_sim.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, simulator.c_str(), &actions, nullptr, argv_sim.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s\n", simulator.c_str());
        return 1;
    }
    unsigned port = 0;
    for (int i = 0; i < 500 && port == 0; ++i) {
        std::ifstream in(port_file);
        if (!(in >> port))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    auto settings = sc2v::default_settings();
    settings.api_port = static_cast<std::uint16_t>(port);
    sc2v::Sc2Client client(
        std::make_shared<const sc2v::Settings>(settings),
        sc2v::ConnectTiming{.window = std::chrono::seconds(10), .pause = std::chrono::milliseconds(100)});
    Measurement m;
    asio::io_context ctx;
    auto length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    asio::co_spawn(ctx, measure(client, length, m), [&m](std::exception_ptr e) {
        if (e)
            m.failure = "the measurement ended abnormally";
    });
    ctx.run();

    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    std::filesystem::remove_all(dir);
    if (!m.failure.empty() || m.sent.size() < 2) {
        std::fprintf(stderr, "benchmark failed: %s\n", m.failure.c_str());
        return 1;
    }

    // Step k (k >= 1) is due k step times after the first step completed.
    constexpr double step_ms = sc2v::StepPacer::step_ms;
    std::vector<double> lateness_ms;
    for (std::size_t k = 1; k < m.sent.size(); ++k) {
        double since_start = std::chrono::duration<double, std::milli>(m.sent[k] - m.pace_start).count();
        lateness_ms.push_back(since_start - static_cast<double>(k) * step_ms);
    }
    std::size_t last = m.sent.size() - 1;
    double span_s = std::chrono::duration<double>(m.sent[last] - m.pace_start).count();
    double rate = static_cast<double>(last) / span_s;
    double sim_cpu = static_cast<double>(children.ru_utime.tv_sec + children.ru_stime.tv_sec) +
                     static_cast<double>(children.ru_utime.tv_usec + children.ru_stime.tv_usec) / 1e6;

    std::printf("steps:             %zu over %.3f s\n", m.sent.size(), span_s);
    std::printf("mean step rate:    %.5f /s (error against 22.4/s: %+.4f %%)\n", rate,
                (rate / 22.4 - 1.0) * 100.0);
    std::printf("lateness p50:      %+.3f ms\n", percentile(lateness_ms, 50));
    std::printf("lateness p99:      %+.3f ms\n", percentile(lateness_ms, 99));
    std::printf("lateness max:      %+.3f ms\n", *std::max_element(lateness_ms.begin(), lateness_ms.end()));
    std::printf("client CPU a step: %.1f us\n", m.cpu_seconds / static_cast<double>(m.sent.size()) * 1e6);
    std::printf("sim CPU a step:    %.1f us\n", sim_cpu / static_cast<double>(m.sent.size()) * 1e6);
    return 0;
}
