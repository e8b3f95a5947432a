#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "platform/console.hpp"

// The HTTPS client of the map download.
namespace sc2v {

// The final answer to a request, after the redirects that were followed.
struct HttpAnswer {
    long status = 0;     // the status code of the final answer
    std::string reason;  // its reason phrase, as `reason_phrase` (http_status.hpp) gives it (may be empty)
    Result<void> body;   // the whole body went to the sink, or the error that broke it off
};

// How long a server may send less than 1 KiB a second, once connected, before the transfer is
// given up on: a dead server must not hold the lobby.
inline constexpr std::chrono::seconds default_stall_limit{60};

// Where the body of a successful answer goes: each piece in order, as it arrives, on the
// thread that runs the transfer. An error breaks the transfer off.
using BodySink = std::function<Result<void>(std::string_view piece)>;

// Requests `url` with GET over HTTP/1.1 and TLS, on a client made for this one request.
// The server's certificate chain and host name are checked against `roots_pem` (a PEM
// bundle) and nothing else. Redirects to https addresses are followed, at most 10; proxies
// come from the environment (https_proxy, all_proxy, no_proxy, in either case). Adds no
// header of its own and asks for no content coding.
// The body of a final answer with a 2xx status goes to `sink`; one longer than `max_body`
// bytes is broken off with an error that says so. The body of a final answer with any other
// status is not read: the transfer ends with that answer's head. A server that sends nothing
// for 30 s while connecting, or less than 1 KiB a second for `stall_limit` afterwards, is
// given up on.
// Runs the transfer as one blocking job on `blocking` and completes when it ends. Yields the
// final answer once its head has arrived, or the client's error when there is none (bad
// address, no connection, TLS failure, too many redirects, protocol failure). When
// `progress` is given, a one-line meter is drawn on it (from the thread of the transfer) while
// the body arrives, and erased before this completes.
boost::asio::awaitable<Result<HttpAnswer>> https_get(std::string url, std::string roots_pem, BodySink sink,
                                                     std::uint64_t max_body, std::chrono::seconds stall_limit,
                                                     boost::asio::any_io_executor blocking,
                                                     Console* progress);

}  // namespace sc2v
