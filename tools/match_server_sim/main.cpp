// sc2-match-server-sim: the match server's side of the two tunnels, for tests and the demo.
//
// It listens for the TCP tunnel and the UDP tunnel, serves one connection on each and plays
// the bot's side: whatever arrives on a tunnel is written back unchanged (for the UDP tunnel
// each chunk that one read returns is written back as one payload). An end of stream from the
// client is answered with a half-close. Options make it misbehave the way a test needs.
// It exits with status 0 once both connections have ended, 2 when --max-seconds passed
// first, 1 on a usage or listening error.

#include <exception>
#include <iostream>
#include <span>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "log.hpp"
#include "options.hpp"
#include "server.hpp"
#include "sim_common/listen.hpp"
#include "sim_common/platform.hpp"
#include "sim_common/port_file.hpp"

namespace asio = boost::asio;

// NOLINTNEXTLINE(bugprone-exception-escape): a test tool that throws ends with the runtime's report
int main(int argc, char** argv)
{
    using namespace sc2v::match_server_sim;
    sc2v::sim_common::write_lines_as_they_are();
    sc2v::sim_common::leave_console_interrupts_to_the_program();
    auto options = parse_options(std::span<char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    boost::system::error_code address_error;
    auto address = options ? asio::ip::make_address(options->listen, address_error) : asio::ip::address();
    if (!options || address_error) {
        std::cerr << usage();
        return 1;
    }

    asio::io_context ctx;
    auto tcp_acceptor = sc2v::sim_common::listen_on(ctx.get_executor(), address, options->tcp_port);
    auto udp_acceptor = sc2v::sim_common::listen_on(ctx.get_executor(), address, options->udp_port);
    for (const auto* acceptor : {&tcp_acceptor, &udp_acceptor})
        if (!*acceptor)
            std::cerr << acceptor->error() << '\n';
    if (!tcp_acceptor || !udp_acceptor)
        return 1;
    auto ports = "ports " + std::to_string(tcp_acceptor->local_endpoint().port()) + " " +
                 std::to_string(udp_acceptor->local_endpoint().port()) + "\n";
    std::cout << ports << std::flush;
    if (!options->port_file.empty() && !sc2v::sim_common::write_port_file(options->port_file, ports)) {
        std::cerr << "cannot write " << options->port_file << '\n';
        return 1;
    }

    Log log(options->log_file);
    int status = 1;
    asio::co_spawn(ctx, serve(std::move(*tcp_acceptor), std::move(*udp_acceptor), *options, log),
                   [&](std::exception_ptr failure, int result) {
                       if (failure)
                           std::rethrow_exception(failure);
                       status = result;
                   });
    ctx.run();
    return status;
}
