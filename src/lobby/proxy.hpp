#pragma once

#include <optional>
#include <string>
#include <string_view>

// The proxy that the map download goes through, as the record of the last game tells it.
namespace sc2v {

// The host and port of the proxy address `value` (an environment variable's value, as
// "[scheme://][user[:password]@]host[:port][/...]"), without its scheme or credentials:
// "host:port", the port the HTTPS client takes when none is given (443 for an https proxy,
// 1080 otherwise) included. Nothing when it names no host.
std::optional<std::string> proxy_address(std::string_view value);

// The proxy that the environment names for an https request to `host`, as the HTTPS client
// chooses it (https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, in that order, unless no_proxy or
// NO_PROXY names the host or "*"): "{host:port} (from {variable})". Nothing when the request
// goes straight to the host.
std::optional<std::string> environment_proxy(std::string_view host);

}  // namespace sc2v
