#include "lobby/download.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "lobby/http_status.hpp"
#include "lobby/progress.hpp"
#include "platform/text.hpp"
#include "runtime/runtime.hpp"

namespace sc2v {

namespace {

using namespace std::chrono_literals;

// A server that sends nothing for this long while connecting, or less than this much a
// second for the transfer's stall limit afterwards, is given up on.
constexpr long connect_timeout_seconds = 30;
constexpr long low_speed_bytes_per_second = 1024;
constexpr long max_redirects = 10;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

long response_code(CURL* easy)
{
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

long redirect_count(CURL* easy)
{
    long count = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &count);
    return count;
}

// True when the answer whose head was just read has a Location header with a value that is
// not blank: the place curl goes next when the status is from 300 to 399.
bool names_a_location(CURL* easy)
{
    curl_header* header = nullptr;
    for (std::size_t i = 0; curl_easy_header(easy, "Location", i, CURLH_HEADER, -1, &header) == CURLHE_OK;
         ++i) {
        if (std::string_view(header->value).find_first_not_of(http_blanks) != std::string_view::npos)
            return true;
        if (i + 1 >= header->amount)
            break;
    }
    return false;
}

Error too_large(std::uint64_t max_body)
{
    return Error("the body is larger than the limit of " + format_size(max_body));
}

// What one transfer has seen so far, filled in by curl's callbacks on the transfer's thread.
// curl reads the heads and follows the redirects; this keeps only what tells whether the
// head of the answer that curl keeps has arrived, and that head's status line.
struct Transfer {
    CURL* easy = nullptr;
    const BodySink* sink = nullptr;
    std::uint64_t max_body = 0;

    // The last complete head that is not an interim (1xx) one.
    struct Head {
        long status = 0;
        std::string status_line;
        long redirects = 0;     // the redirects curl had followed when it arrived
        bool followed = false;  // curl goes on to the place it names
    };
    std::optional<Head> last{};
    bool awaiting_head = true;  // the next header line starts a head, not a trailer
    bool in_head = false;
    std::string status_line{};  // of the head being read

    bool body_started = false;  // curl hands over the body only of the answer it keeps
    bool unwanted = false;      // the final answer is no success, and its body is not read
    std::uint64_t received = 0;
    std::optional<Error> broken_off{};  // why the body was broken off here: its size, or the sink
    std::optional<ProgressMeter> meter{};
    Console* progress = nullptr;  // where the meter is drawn, when it is

    // True when the head of the answer that curl keeps has arrived: the last head, unless
    // curl was to follow it and has not handed over a body of it, or has followed it since.
    bool final_head_arrived() const
    {
        return last && redirect_count(easy) == last->redirects && (!last->followed || body_started);
    }
};

// Takes one header line of any head, the trailers' included. Yields how much of it was taken:
// less stops the transfer.
std::size_t take_header_line(Transfer& transfer, std::string_view line)
{
    bool blank = line == "\r\n" || line == "\n";
    if (!transfer.in_head) {
        // Trailers come after the final answer's body; a head after it means curl followed it.
        bool followed_since = transfer.last && redirect_count(transfer.easy) != transfer.last->redirects;
        if (blank || !(transfer.awaiting_head || followed_since))
            return line.size();
        transfer.status_line.assign(line);
        transfer.in_head = true;
        return line.size();
    }
    if (!blank)
        return line.size();

    // The head is complete; curl has read its status and headers.
    transfer.in_head = false;
    long status = response_code(transfer.easy);
    bool interim = status / 100 == 1 && status != 101;  // 101 ends the heads: what follows is its body
    if (interim)
        return line.size();
    bool followed = status / 100 == 3 && names_a_location(transfer.easy);
    transfer.last =
        Transfer::Head{status, std::move(transfer.status_line), redirect_count(transfer.easy), followed};
    transfer.awaiting_head = followed;
    if (followed)
        return line.size();
    if (status / 100 != 2) {
        transfer.unwanted = true;
        return 0;  // ends the transfer: the body is of no use
    }
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0 && static_cast<std::uint64_t>(length) > transfer.max_body) {
        transfer.broken_off = too_large(transfer.max_body);
        return 0;
    }
    return line.size();
}

// Takes one piece of a body. Yields how much of it was taken: less stops the transfer.
std::size_t take_body(Transfer& transfer, std::string_view piece)
{
    transfer.body_started = true;
    if (!transfer.last || transfer.last->status / 100 != 2) {
        transfer.unwanted = true;
        return 0;
    }
    if (piece.size() > transfer.max_body - transfer.received) {
        transfer.broken_off = too_large(transfer.max_body);
        return 0;  // makes the transfer fail with a write error
    }
    if (auto kept = (*transfer.sink)(piece); !kept) {
        transfer.broken_off = std::move(kept.error());
        return 0;
    }
    transfer.received += piece.size();
    return piece.size();
}

// curl's callbacks. What cannot be done for want of memory stops the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    try {
        return take_header_line(*static_cast<Transfer*>(user), std::string_view(data, size * count));
    } catch (...) {
        return 0;
    }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    try {
        return take_body(*static_cast<Transfer*>(user), std::string_view(data, size * count));
    } catch (...) {
        return 0;
    }
}

int on_progress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) noexcept
{
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        auto known = total > 0 ? std::optional(static_cast<std::uint64_t>(total)) : std::nullopt;
        if (auto text = transfer.meter->update(ProgressMeter::Clock::now(),
                                               static_cast<std::uint64_t>(received), known))
            transfer.progress->print(*text);
    } catch (const std::bad_alloc&) {
        // The meter is a courtesy; a drawing that cannot be made is skipped.
    }
    return 0;
}

Error curl_error(CURLcode code, const char* detail)
{
    return Error(detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code)));
}

// Applies one option, keeping the first failure.
template <typename Value>
void set(CURL* easy, CURLoption option, Value value, CURLcode& first_failure)
{
    auto code = curl_easy_setopt(easy, option, value);
    if (first_failure == CURLE_OK)
        first_failure = code;
}

// Clears a default the library was built with; a library built without the option (as on
// Windows' own TLS, which has no folder of certificates) has no such default to clear.
void clear(CURL* easy, CURLoption option, CURLcode& first_failure)
{
    auto code = curl_easy_setopt(easy, option, static_cast<const char*>(nullptr));
    if (code != CURLE_NOT_BUILT_IN && first_failure == CURLE_OK)
        first_failure = code;
}

Result<HttpAnswer> perform_get(const std::string& url, const std::string& roots_pem, const BodySink& sink,
                               std::uint64_t max_body, std::chrono::seconds stall_limit, Console* progress)
{
    static std::once_flag global_init;
    static CURLcode global_init_code = CURLE_OK;
    std::call_once(global_init, [] { global_init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global_init_code != CURLE_OK)
        return fail(curl_error(global_init_code, ""));

    Easy easy(curl_easy_init());
    if (!easy)
        return fail("failed to make an HTTPS client");
    char detail[CURL_ERROR_SIZE] = {};
    Transfer transfer{.easy = easy.get(), .sink = &sink, .max_body = max_body, .progress = progress};
    if (progress != nullptr)
        transfer.meter.emplace(ProgressMeter::Clock::now());

    curl_blob roots{const_cast<char*>(roots_pem.data()), roots_pem.size(), CURL_BLOB_COPY};
    CURLcode setup = CURLE_OK;
    CURL* handle = easy.get();
    set(handle, CURLOPT_ERRORBUFFER, detail, setup);
    set(handle, CURLOPT_URL, url.c_str(), setup);
    set(handle, CURLOPT_HTTPGET, 1L, setup);
    set(handle, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}, setup);
    // https only, for the first address and for every redirect: a redirect to plain http fails.
    set(handle, CURLOPT_PROTOCOLS_STR, "https", setup);
    set(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https", setup);
    set(handle, CURLOPT_FOLLOWLOCATION, 1L, setup);
    set(handle, CURLOPT_MAXREDIRS, max_redirects, setup);
    set(handle, CURLOPT_SSL_VERIFYPEER, 1L, setup);
    set(handle, CURLOPT_SSL_VERIFYHOST, 2L, setup);
    // Only the given roots: clearing the file and folder drops the bundle the library was
    // built to read from the system.
    clear(handle, CURLOPT_CAINFO, setup);
    clear(handle, CURLOPT_CAPATH, setup);
    set(handle, CURLOPT_CAINFO_BLOB, &roots, setup);
    // A proxy reached over TLS is held to the same roots.
    clear(handle, CURLOPT_PROXY_CAINFO, setup);
    clear(handle, CURLOPT_PROXY_CAPATH, setup);
    set(handle, CURLOPT_PROXY_CAINFO_BLOB, &roots, setup);
    // The proxy's own answer to CONNECT is not an answer of the server.
    set(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, setup);
    set(handle, CURLOPT_NOSIGNAL, 1L, setup);
    set(handle, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds, setup);
    set(handle, CURLOPT_LOW_SPEED_LIMIT, low_speed_bytes_per_second, setup);
    set(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_limit.count()), setup);
    set(handle, CURLOPT_HEADERFUNCTION, on_header, setup);
    set(handle, CURLOPT_HEADERDATA, static_cast<void*>(&transfer), setup);
    set(handle, CURLOPT_WRITEFUNCTION, on_body, setup);
    set(handle, CURLOPT_WRITEDATA, static_cast<void*>(&transfer), setup);
    if (progress != nullptr) {
        set(handle, CURLOPT_XFERINFOFUNCTION, on_progress, setup);
        set(handle, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer), setup);
        set(handle, CURLOPT_NOPROGRESS, 0L, setup);
    }
    if (setup != CURLE_OK)
        return fail(curl_error(setup, detail));

    auto code = curl_easy_perform(handle);
    if (transfer.meter)
        if (auto text = transfer.meter->erase(); !text.empty())
            progress->print(text);

    if (code == CURLE_OK)
        return HttpAnswer{
            response_code(handle), reason_phrase(transfer.last ? transfer.last->status_line : ""), {}};
    // A failure after the final head is a failure to read the body; before it, of the request.
    if (!transfer.final_head_arrived())
        return fail(curl_error(code, detail));
    HttpAnswer answer{transfer.last->status, reason_phrase(transfer.last->status_line), {}};
    // An answer that is no success was ended at its head on purpose: none of its body is wanted.
    if (!transfer.unwanted)
        answer.body = fail(transfer.broken_off ? std::move(*transfer.broken_off) : curl_error(code, detail));
    return answer;
}

}  // namespace

boost::asio::awaitable<Result<HttpAnswer>> https_get(std::string url, std::string roots_pem, BodySink sink,
                                                     std::uint64_t max_body, std::chrono::seconds stall_limit,
                                                     boost::asio::any_io_executor blocking, Console* progress)
{
    // The job captures references only (GCC 12 `co_await` temporaries: see the README); this
    // frame outlives the job.
    auto job = [&url, &roots_pem, &sink, max_body, stall_limit, progress] {
        return perform_get(url, roots_pem, sink, max_body, stall_limit, progress);
    };
    co_return co_await run_blocking(std::move(blocking), job);
}

}  // namespace sc2v
