#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "harness/programs.hpp"
#include "support/platform.hpp"
#include "support/program.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace sc2v {
namespace {

// The simulator running beside the test on ephemeral ports, with a client connection on
// each of its two tunnels.
class MatchServerSim : public ::testing::Test {
protected:
    void TearDown() override
    {
        tcp_.close();
        udp_.close();
        if (run_.valid())
            run_.wait();
    }

    void start(std::vector<std::string> args)
    {
        auto ports_path = dir_.path() / "ports";
        args.insert(args.end(), {"--tcp-port", "0", "--udp-port", "0", "--port-file", ports_path.string(),
                                 "--log", log_path().string(), "--max-seconds", "20"});
        run_ = std::async(std::launch::async, [args, cwd = dir_.path()] {
            return test::run_program(test::programs::match_server_sim, args, "", cwd, 30s);
        });
        for (int i = 0; i < 1000 && !std::filesystem::exists(ports_path); ++i)
            std::this_thread::sleep_for(10ms);
        std::istringstream ports(test::read_text(ports_path));
        std::string word;
        unsigned short tcp_port = 0, udp_port = 0;
        ports >> word >> tcp_port >> udp_port;
        ASSERT_EQ(word, "ports");
        auto loopback = asio::ip::make_address_v4("127.0.0.1");
        tcp_.connect(tcp::endpoint(loopback, tcp_port));
        udp_.connect(tcp::endpoint(loopback, udp_port));
    }

    // Waits for the simulator to exit, which it does within its own bound.
    test::ProgramRun finish() { return run_.get(); }

    std::filesystem::path log_path() const { return dir_.path() / "log.txt"; }

    static void write(tcp::socket& socket, std::string_view data) { asio::write(socket, asio::buffer(data)); }

    static std::string read(tcp::socket& socket, std::size_t n)
    {
        std::string data(n, '\0');
        asio::read(socket, asio::buffer(data));
        return data;
    }

    // Everything until the end of the stream, and how the stream ended.
    static std::pair<std::string, boost::system::error_code> read_to_end(tcp::socket& socket)
    {
        std::string data;
        boost::system::error_code error;
        asio::read(socket, asio::dynamic_buffer(data), error);
        return {data, error};
    }

    test::TempDir dir_;
    asio::io_context ctx_;
    tcp::socket tcp_{ctx_};
    tcp::socket udp_{ctx_};
    std::future<test::ProgramRun> run_;
};

TEST_F(MatchServerSim, SendsTheEarlyBytesThenEchoesBothTunnelsAndAnswersTheirEnds)
{
    start({"--early-bytes", "hello"});
    EXPECT_EQ(read(tcp_, 5), "hello");
    write(tcp_, "ping");
    EXPECT_EQ(read(tcp_, 4), "ping");
    write(udp_, std::string("\x01payload", 8));
    EXPECT_EQ(read(udp_, 8), std::string("\x01payload", 8));

    tcp_.shutdown(tcp::socket::shutdown_send);
    udp_.shutdown(tcp::socket::shutdown_send);
    EXPECT_EQ(read_to_end(tcp_), std::pair(std::string(), boost::system::error_code(asio::error::eof)));
    EXPECT_EQ(read_to_end(udp_), std::pair(std::string(), boost::system::error_code(asio::error::eof)));

    auto run = finish();
    EXPECT_EQ(run.exit_status, 0) << run.err;
    auto log = test::read_text(log_path());
    EXPECT_NE(log.find("tcp received 4: ping\n"), std::string::npos) << log;
    EXPECT_NE(log.find("udp received 8: \\x01payload\n"), std::string::npos) << log;
    EXPECT_NE(log.find("tcp closed: received 4 bytes, sent 9 bytes\n"), std::string::npos) << log;
}

TEST_F(MatchServerSim, EndingTheTunnelsHalfClosesTcpAndClosesUdp)
{
    start({"--end-tcp-after-ms", "100", "--end-udp-after-ms", "100"});

    // The TCP tunnel still takes what the client sends after the server's end, without echo.
    EXPECT_EQ(read_to_end(tcp_).second, asio::error::eof);
    write(tcp_, "late");
    tcp_.shutdown(tcp::socket::shutdown_send);

    // The UDP tunnel is gone: a write fails once the reset comes back.
    EXPECT_EQ(read_to_end(udp_).second, asio::error::eof);
    boost::system::error_code error;
    for (int i = 0; i < 200 && !error; ++i) {
        asio::write(udp_, asio::buffer("x", 1), error);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(error == asio::error::broken_pipe || error == asio::error::connection_reset)
        << error.message();

    auto run = finish();
    EXPECT_EQ(run.exit_status, 0) << run.err;
    auto log = test::read_text(log_path());
    EXPECT_NE(log.find("tcp received 4: late\n"), std::string::npos) << log;
    EXPECT_NE(log.find("tcp closed: received 4 bytes, sent 0 bytes\n"), std::string::npos) << log;
}

TEST_F(MatchServerSim, ResettingTheTunnelsAbortsBothConnections)
{
    start({"--reset-tcp-after-ms", "50", "--reset-udp-after-ms", "50"});
    for (auto* tunnel : {&tcp_, &udp_}) {
        auto error = read_to_end(*tunnel).second;
        if (test::on_windows) {
            // Wine now and then closes a socket with a read pending in order, even with a zero linger.
            EXPECT_TRUE(error == asio::error::connection_reset || error == asio::error::eof)
                << error.message();
        } else {
            EXPECT_EQ(error, asio::error::connection_reset);
        }
    }
    EXPECT_EQ(finish().exit_status, 0);
}

TEST(MatchServerSimBounds, GivesUpWhenNobodyConnects)
{
    test::TempDir dir;
    auto run =
        test::run_program(test::programs::match_server_sim,
                          {"--tcp-port", "0", "--udp-port", "0", "--max-seconds", "1"}, "", dir.path(), 10s);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out.rfind("ports ", 0), 0u) << run.out;
}

}  // namespace
}  // namespace sc2v
