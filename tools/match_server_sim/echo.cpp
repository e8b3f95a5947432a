#include "echo.hpp"

#include <string>
#include <string_view>

#include <boost/asio/write.hpp>

#include "runtime/io.hpp"

namespace sc2v::match_server_sim {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<void> echo(Tunnel& tunnel, Log& log)
{
    std::string buffer(65536, '\0');
    for (;;) {
        auto [read_error, n] = co_await tunnel.socket.async_read_some(asio::buffer(buffer));
        if (read_error == asio::error::eof) {
            log.line(tunnel.name + " end of stream");
            boost::system::error_code ignored;
            if (!tunnel.sending_ended)
                tunnel.socket.shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
        if (read_error) {
            if (tunnel.socket.is_open())  // not closed on purpose by `misbehave`
                log.line(tunnel.name + " read failed: " + read_error.message());
            co_return;
        }
        tunnel.received += n;
        if (tunnel.game_over) {
            constexpr std::string_view said = "game over";
            tunnel.tail.append(buffer, 0, n);
            if (tunnel.tail.find(said) != std::string::npos)
                *tunnel.game_over = true;
            if (tunnel.tail.size() > said.size())
                tunnel.tail.erase(0, tunnel.tail.size() - said.size());
        }
        log.line(tunnel.name + " received " + std::to_string(n) + ": " +
                 escaped(std::string_view(buffer).substr(0, n)));
        if (tunnel.sending_ended)
            continue;
        auto [write_error, written] = co_await asio::async_write(tunnel.socket, asio::buffer(buffer, n));
        tunnel.sent += written;
        if (write_error) {
            log.line(tunnel.name + " write failed: " + write_error.message());
            co_return;
        }
    }
}

}  // namespace sc2v::match_server_sim
