#include "misbehaviour.hpp"

#include "runtime/pause.hpp"

namespace sc2v::match_server_sim {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<void> misbehave(Tunnel& tunnel, const TunnelPlan& plan, Log& log)
{
    auto delay = plan.end_after;
    bool reset = plan.reset_after && (!delay || *plan.reset_after < *delay);
    if (reset)
        delay = plan.reset_after;
    if (!delay && plan.end_after_game_over && tunnel.game_over) {
        while (!*tunnel.game_over)
            co_await pause(std::chrono::milliseconds(20));
        delay = plan.end_after_game_over;
    }
    if (delay) {
        co_await pause(*delay);
        boost::system::error_code ignored;
        if (reset) {
            log.line(tunnel.name + " reset");
            tunnel.socket.set_option(asio::socket_base::linger(true, 0), ignored);
            tunnel.socket.close(ignored);
        } else {
            log.line(tunnel.name + " ended");
            tunnel.sending_ended = true;
            tunnel.socket.shutdown(tcp::socket::shutdown_send, ignored);
            if (plan.end_closes)
                tunnel.socket.close(ignored);
        }
    }
    co_await pause(std::chrono::hours(24 * 365));
}

}  // namespace sc2v::match_server_sim
