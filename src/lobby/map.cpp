#include "lobby/map.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "config/settings.hpp"
#include "lobby/download.hpp"
#include "lobby/http_status.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/text.hpp"
#include "runtime/runtime.hpp"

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

// The map on its way to the disk: a file beside the map path, made with the body's first piece.
struct Saving {
    const fs::path& map_path;
    std::optional<PartFile> file{};
    std::uint64_t size = 0;
    std::optional<Error> failure{};  // the file could not be made or written

    Result<void> write(std::string_view piece)
    {
        if (!file) {
            auto made = PartFile::create(map_path);
            if (!made)
                return keep_failure(std::move(made.error()));
            file.emplace(std::move(*made));
        }
        if (auto written = file->write(piece); !written)
            return keep_failure(std::move(written.error()));
        size += piece.size();
        return {};
    }

    std::unexpected<Error> keep_failure(Error error)
    {
        failure = error;
        return fail(std::move(error));
    }

    // Moves the file to the map path when `outcome` is a success, else removes it.
    Result<void> finish(Result<void> outcome)
    {
        if (outcome && file)
            if (auto committed = file->commit(); !committed)
                outcome = fail(
                    std::move(committed.error()).context("failed to save map to " + path_text(map_path)));
        file.reset();
        return outcome;
    }
};

// What the answer means for the map: the first failure, with its context.
Result<void> check_answer(const Result<HttpAnswer>& answer, const Saving& saving, const fs::path& map_path)
{
    if (!answer)
        return fail(answer.error().context("failed to request map download"));
    if (answer->status < 200 || answer->status > 299)
        return fail(
            http_status_error(answer->status, answer->reason).context("map download returned error status"));
    if (saving.failure)
        return fail(saving.failure->context("failed to save map to " + path_text(map_path)));
    if (!answer->body)
        return fail(answer->body.error().context("failed to read map download body"));
    if (saving.size == 0)
        return fail("downloaded map file is empty");
    return {};
}

}  // namespace

boost::asio::awaitable<Result<void>> ensure_map(Console& console, std::filesystem::path sc2_path,
                                                std::string map_name, boost::asio::any_io_executor blocking)
{
    // Built as a named value (GCC 12 `co_await` temporaries: see the README).
    MapSource built_in{std::string(map_base_url()), std::string(trusted_roots_pem())};
    co_return co_await ensure_map(console, std::move(sc2_path), std::move(map_name), std::move(built_in),
                                  std::move(blocking));
}

boost::asio::awaitable<Result<void>> ensure_map(Console& console, std::filesystem::path sc2_path,
                                                std::string map_name, MapSource source,
                                                boost::asio::any_io_executor blocking)
{
    auto folder = sc2_path / "Maps";
    auto file_name = map_name + ".SC2Map";
    auto map_path = folder / path_from_utf8(file_name);
    if (path_exists(map_path))
        co_return Result<void>{};

    console.print("Map not found at " + path_text(map_path) + "\n");
    auto url = source.base_url + "/" + file_name;
    console.print("Downloading map from " + url + "...\n");

    // The jobs capture references only (GCC 12 `co_await` temporaries: see the README); these
    // locals outlive the jobs.
    // A download that was ended with its program (killed, or the machine gone down) left its
    // temporary file beside the map; it goes before this one makes its own.
    auto make_folder = [&folder, &map_path] {
        auto created = create_folder(folder);
        if (created)
            PartFile::remove_leftovers(map_path);
        return created;
    };
    auto created = co_await run_blocking(blocking, make_folder);
    if (!created)
        co_return fail(
            std::move(created.error()).context("failed to create maps directory: " + path_text(folder)));

    // The body goes to the disk as it arrives, on the thread that runs the transfer; the file is
    // made with the first piece, so that an answer without a body leaves nothing behind.
    Saving saving{.map_path = map_path};
    BodySink sink = [&saving](std::string_view piece) { return saving.write(piece); };
    auto answer =
        co_await https_get(url, std::move(source.roots_pem), std::move(sink), source.max_size,
                           source.stall_limit, blocking, console.is_terminal() ? &console : nullptr);
    auto outcome = check_answer(answer, saving, map_path);
    // Whatever happened, the file is kept or removed on the blocking threads.
    auto finish = [&saving, &outcome] { return saving.finish(outcome); };
    auto saved = co_await run_blocking(blocking, finish);
    if (saved)
        console.print("Map downloaded to " + path_text(map_path) + "\n");
    co_return saved;
}

}  // namespace sc2v
