#include "lobby/map.hpp"

#include <string_view>
#include <system_error>
#include <utility>

#include "common/console.hpp"
#include "common/file.hpp"
#include "common/runtime.hpp"
#include "common/settings.hpp"
#include "common/text.hpp"
#include "lobby/download.hpp"

namespace sc2v {

namespace {

namespace fs = std::filesystem;

Result<void> create_folder(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return fail(error);
    return {};
}

}  // namespace

boost::asio::awaitable<Result<void>> ensure_map(std::filesystem::path sc2_path, std::string map_name,
                                                boost::asio::any_io_executor blocking)
{
    // Built as a named value: GCC 12 destroys a braced temporary inside a co_await expression twice.
    MapSource built_in{std::string(map_base_url()), std::string(trusted_roots_pem())};
    co_return co_await ensure_map(std::move(sc2_path), std::move(map_name), std::move(built_in),
                                  std::move(blocking));
}

boost::asio::awaitable<Result<void>> ensure_map(std::filesystem::path sc2_path, std::string map_name,
                                                MapSource source, boost::asio::any_io_executor blocking)
{
    auto folder = sc2_path / "Maps";
    auto file_name = map_name + ".SC2Map";
    auto map_path = folder / path_from_utf8(file_name);
    if (path_exists(map_path))
        co_return Result<void>{};

    print("Map not found at " + path_text(map_path) + "\n");
    auto url = source.base_url + "/" + file_name;
    print("Downloading map from " + url + "...\n");

    // The jobs capture references only, so that the closure `run_blocking` builds around them
    // has no destructor: GCC 12 destroys such a temporary inside a co_await expression twice.
    // These locals outlive the jobs.
    auto make_folder = [&folder] { return create_folder(folder); };
    auto created = co_await run_blocking(blocking, make_folder);
    if (!created)
        co_return fail(
            std::move(created.error()).context("failed to create maps directory: " + path_text(folder)));

    auto answer = co_await https_get(url, std::move(source.roots_pem), blocking, stdout_is_terminal());
    if (!answer)
        co_return fail(std::move(answer.error()).context("failed to request map download"));
    if (answer->status >= 400 && answer->status <= 599)
        co_return fail(
            http_status_error(answer->status, answer->reason).context("map download returned error status"));
    if (!answer->body)
        co_return fail(std::move(answer->body.error()).context("failed to read map download body"));
    if (answer->body->empty())
        co_return fail("downloaded map file is empty");

    const auto& body = *answer->body;
    auto save = [&map_path, &body] { return save_file(map_path, body); };
    auto saved = co_await run_blocking(blocking, save);
    if (!saved)
        co_return fail(std::move(saved.error()).context("failed to save map to " + path_text(map_path)));

    print("Map downloaded to " + path_text(map_path) + "\n");
    co_return Result<void>{};
}

}  // namespace sc2v
