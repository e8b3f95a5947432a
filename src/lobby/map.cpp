#include "lobby/map.hpp"

#include "common/text.hpp"

namespace sc2v {

boost::asio::awaitable<Result<void>> ensure_map(std::filesystem::path sc2_path, std::string map_name,
                                                boost::asio::any_io_executor /*blocking*/)
{
    if (path_exists(sc2_path / "Maps" / path_from_utf8(map_name + ".SC2Map")))
        co_return Result<void>{};
    co_return fail("the map download is not built yet");
}

}  // namespace sc2v
