#include "client/sc2_client.hpp"

#include "common/console.hpp"

namespace sc2v {

namespace {
Result<void> not_built() { return fail("the game's API client is not built yet"); }
}  // namespace

boost::asio::awaitable<Result<void>> Sc2Client::connect() { co_return not_built(); }

boost::asio::awaitable<Result<void>> Sc2Client::disconnect()
{
    print("Disconnecting...\n");
    co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> Sc2Client::create_game() { co_return not_built(); }
boost::asio::awaitable<Result<void>> Sc2Client::join_game() { co_return not_built(); }
boost::asio::awaitable<Result<void>> Sc2Client::step() { co_return not_built(); }

}  // namespace sc2v
