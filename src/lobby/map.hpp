#pragma once

#include <filesystem>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"

namespace sc2v {

// Makes sure the map file `map_name`.SC2Map is in the installation's "Maps" folder,
// downloading it from the match server when it is missing. Does nothing, and prints
// nothing, when the file is there. Blocking file work runs on `blocking`.
boost::asio::awaitable<Result<void>> ensure_map(std::filesystem::path sc2_path, std::string map_name,
                                                boost::asio::any_io_executor blocking);

}  // namespace sc2v
