#include "server.hpp"

#include <chrono>
#include <iostream>
#include <string>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/write.hpp>

#include "echo.hpp"
#include "misbehaviour.hpp"
#include "runtime/io.hpp"
#include "runtime/pause.hpp"
#include "tunnel.hpp"

namespace sc2v::match_server_sim {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

asio::awaitable<void> serve_tunnel(TcpAcceptor acceptor, std::string name, const TunnelPlan& plan, Log& log,
                                   bool& game_over)
{
    auto [accept_error, socket] = co_await acceptor.async_accept();
    acceptor.close();
    if (accept_error) {
        log.line(name + " accept failed: " + accept_error.message());
        co_return;
    }
    Tunnel tunnel(std::move(name), std::move(socket));
    tunnel.game_over = &game_over;
    boost::system::error_code ignored;
    tunnel.socket.set_option(tcp::no_delay(true), ignored);
    log.line(tunnel.name + " connected");
    if (!plan.early_bytes.empty()) {
        auto [error, written] = co_await asio::async_write(tunnel.socket, asio::buffer(plan.early_bytes));
        tunnel.sent += written;
    }
    co_await (echo(tunnel, log) || misbehave(tunnel, plan, log));
    log.line(tunnel.name + " closed: received " + std::to_string(tunnel.received) + " bytes, sent " +
             std::to_string(tunnel.sent) + " bytes");
}

}  // namespace

asio::awaitable<int> serve(TcpAcceptor tcp_acceptor, TcpAcceptor udp_acceptor, const Options& options,
                           Log& log)
{
    bool game_over = false;
    auto tcp_plan = options.tcp;
    auto udp_plan = options.udp;
    tcp_plan.end_after_game_over = udp_plan.end_after_game_over = options.end_after_game_over;
    auto ended = co_await ((serve_tunnel(std::move(tcp_acceptor), "tcp", tcp_plan, log, game_over) &&
                            serve_tunnel(std::move(udp_acceptor), "udp", udp_plan, log, game_over)) ||
                           pause(std::chrono::seconds(options.max_seconds)));
    if (ended.index() == 1) {
        log.line("time is up");
        co_return 2;
    }
    co_return 0;
}

}  // namespace sc2v::match_server_sim
