#include "lobby/map.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "config/settings.hpp"
#include "lobby/download.hpp"
#include "lobby/http_status.hpp"
#include "lobby/proxy.hpp"
#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/text.hpp"
#include "platform/utc_time.hpp"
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

// A map is an MPQ archive, which begins with one of these. A body that does not is no map: a
// captive portal's page, a proxy's error.
constexpr std::array<std::string_view, 2> map_signatures{"MPQ\x1A", "MPQ\x1B"};
constexpr std::size_t signature_size = 4;

// How many of the first bytes of a body that is no map its error shows.
constexpr std::size_t shown_bytes = 32;

// `head` as printable text for an error: printable ASCII as it is (a backslash and a quote
// escaped), any other byte as \xNN, and "..." after it when the body held more.
std::string printable(std::string_view head, bool more)
{
    std::string text;
    for (char c : head) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            text += '\\';
            text += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    if (more)
        text += "...";
    return text;
}

// The map on its way to the disk: a file beside the map path, made with the body's first piece
// once the body has begun as a map.
struct Saving {
    const fs::path& map_path;
    std::optional<PartFile> file{};
    std::uint64_t size = 0;
    std::optional<Error> failure{};  // the file could not be made or written
    std::string head{};              // the body's first bytes, as many as an error shows
    std::uint64_t received = 0;      // the body's bytes that arrived, saved or not
    bool rejected = false;           // the body began as no map: the transfer was broken off

    bool begins_as_map() const
    {
        return std::ranges::any_of(map_signatures,
                                   [this](auto signature) { return head.starts_with(signature); });
    }

    Error not_a_map() const
    {
        return Error("it begins with \"" + printable(head, received > head.size()) + "\"")
            .context("downloaded map file is not a StarCraft II map");
    }

    Result<void> write(std::string_view piece)
    {
        head += piece.substr(0, shown_bytes - std::min(shown_bytes, head.size()));
        received += piece.size();
        if (head.size() >= signature_size && !begins_as_map()) {
            rejected = true;
            return fail("the body is no map");
        }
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
    if (saving.rejected)
        return fail(saving.not_a_map());
    if (saving.failure)
        return fail(saving.failure->context("failed to save map to " + path_text(map_path)));
    if (!answer->body)
        return fail(answer->body.error().context("failed to read map download body"));
    if (saving.size == 0)
        return fail("downloaded map file is empty");
    if (!saving.begins_as_map())
        return fail(saving.not_a_map());
    return {};
}

// What is at the map path, for the record: a file's size and when it was last changed.
std::string describe_entry(const fs::path& path)
{
    std::error_code error;
    auto status = fs::status(path, error);
    if (error || !fs::is_regular_file(status))
        return "not a file";
    auto size = fs::file_size(path, error);
    if (error)
        return "a file whose size cannot be read";
    auto described = std::to_string(size) + " bytes";
    auto changed = fs::last_write_time(path, error);
    if (!error)
        described +=
            ", modified " + utc_timestamp(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
                                std::chrono::file_clock::to_sys(changed)));
    return described;
}

// The host of an https address, for the proxy's choice.
std::string_view url_host(std::string_view url)
{
    if (auto scheme = url.find("://"); scheme != std::string_view::npos)
        url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    if (url.starts_with('['))
        return url.substr(0, url.find(']') + 1);
    return url.substr(0, url.rfind(':'));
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
    if (path_exists(map_path)) {
        console.note("Map found at " + path_text(map_path) + ": " + describe_entry(map_path));
        co_return Result<void>{};
    }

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
    if (auto proxy = environment_proxy(url_host(url)))
        console.note("Map download through the proxy " + *proxy);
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
