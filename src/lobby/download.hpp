#pragma once

#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"

// The HTTPS client of the map download.
namespace sc2v {

// The final answer to a request, after the redirects that were followed.
struct HttpAnswer {
    long status = 0;           // the status code of the final answer
    std::string reason;        // its reason phrase as the server sent it (may be empty)
    Result<std::string> body;  // the whole body, or the error that broke off reading it
};

// Requests `url` with GET over HTTP/1.1 and TLS, on a client made for this one request.
// The server's certificate chain and host name are checked against `roots_pem` (a PEM
// bundle) and nothing else. Redirects to https addresses are followed, at most 10; proxies
// come from the environment (https_proxy, all_proxy, no_proxy, in either case). Adds no
// header of its own and asks for no content coding.
// Runs the transfer as one blocking job on `blocking` and completes when it ends. Yields the
// final answer once its head has arrived, or the client's error when there is none (bad
// address, no connection, TLS failure, too many redirects, protocol failure). When
// `show_progress` is set, a one-line meter is drawn on standard output while the body
// arrives, and erased before this completes.
boost::asio::awaitable<Result<HttpAnswer>> https_get(std::string url, std::string roots_pem,
                                                     boost::asio::any_io_executor blocking,
                                                     bool show_progress);

// The error for a final status from 400 to 599: "HTTP status client error (404 Not Found)",
// "HTTP status server error (500 Internal Server Error)". `reason` is used for codes that
// have no well-known phrase.
Error http_status_error(long status, const std::string& reason);

}  // namespace sc2v
