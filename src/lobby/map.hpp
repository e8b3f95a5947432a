#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "lobby/download.hpp"
#include "platform/console.hpp"

namespace sc2v {

// The largest map a download may bring: 1 GiB.
inline constexpr std::uint64_t max_map_size = std::uint64_t{1} << 30;

// Where missing maps come from: the HTTPS base address of the map service, without a
// trailing slash, the PEM bundle of the root certificates its certificate must chain to, the
// largest body taken for a map, and how long a download may stall (see `https_get`).
struct MapSource {
    std::string base_url;
    std::string roots_pem;
    std::uint64_t max_size = max_map_size;
    std::chrono::seconds stall_limit = default_stall_limit;
};

// Makes sure the map file `map_name`.SC2Map is in the installation's "Maps" folder,
// downloading it from the match server (the built-in `map_base_url`, checked against the
// built-in `trusted_roots_pem`) when it is missing. Does nothing, and prints nothing, when
// the file is there; its lines go to `console`. Blocking work runs on `blocking`.
boost::asio::awaitable<Result<void>> ensure_map(Console& console, std::filesystem::path sc2_path,
                                                std::string map_name, boost::asio::any_io_executor blocking);

// `ensure_map`, downloading from `source`. When a path of any kind is at the map path, does
// nothing but note it. Otherwise prints "Map not found at {}" and "Downloading map from {}...", creates the
// "Maps" folder with its parents, removes the temporary files that earlier downloads of this
// map left beside the map path when their program was ended mid-way, requests
// `base_url`/`map_name`.SC2Map, and saves a non-empty body of an answer with a 2xx status, of
// at most `max_size` bytes, that begins as an MPQ archive ("MPQ\x1A" or "MPQ\x1B"; any other
// body is no map, and is broken off as soon as its first bytes tell); then prints "Map
// downloaded to {}". The record of the last game notes a map found in place (its path, size
// and modified time), and the proxy a download goes through. The body goes to a file beside
// the map path as it arrives, and is moved to the map path once complete: a download or a save
// that fails leaves nothing at the map path, and nothing beside it. Yields the first failure,
// with its context. Draws a progress meter during the download when the console is a terminal.
boost::asio::awaitable<Result<void>> ensure_map(Console& console, std::filesystem::path sc2_path,
                                                std::string map_name, MapSource source,
                                                boost::asio::any_io_executor blocking);

}  // namespace sc2v
