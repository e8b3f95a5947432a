#pragma once

#include <boost/asio/awaitable.hpp>

#include "common/error.hpp"
#include "common/settings.hpp"

namespace sc2v {

// The client of the game's API.
class Sc2Client {
public:
    explicit Sc2Client(SharedSettings settings) : settings_(std::move(settings)) {}

    boost::asio::awaitable<Result<void>> connect();
    boost::asio::awaitable<Result<void>> disconnect();
    boost::asio::awaitable<Result<void>> create_game();
    boost::asio::awaitable<Result<void>> join_game();
    boost::asio::awaitable<Result<void>> step();

private:
    SharedSettings settings_;
};

}  // namespace sc2v
