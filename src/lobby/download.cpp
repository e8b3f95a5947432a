#include "lobby/download.hpp"

#include <curl/curl.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "common/console.hpp"
#include "common/runtime.hpp"
#include "common/text.hpp"
#include "lobby/answers.hpp"
#include "lobby/progress.hpp"

namespace sc2v {

namespace {

using namespace std::chrono_literals;

// A server that sends nothing for this long while connecting, or less than this much a
// second for that long afterwards, is given up on: a dead server must not hold the lobby.
constexpr long connect_timeout_seconds = 30;
constexpr long low_speed_bytes_per_second = 1024;
constexpr long low_speed_seconds = 60;
constexpr long max_redirects = 10;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

bool starts_with_nocase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        auto a = static_cast<unsigned char>(text[i]);
        auto b = static_cast<unsigned char>(prefix[i]);
        if ((a >= 'A' && a <= 'Z' ? a + 32 : a) != b)
            return false;
    }
    return true;
}

// What one transfer has seen so far, filled in by curl's callbacks on the transfer's thread.
struct Transfer {
    std::string body;
    long status = 0;
    std::string reason;
    bool location = false;    // the head being read names a place to go next
    bool final_head = false;  // the head of the answer that is not followed further is complete
    std::optional<ProgressMeter> meter;
};

// Reads the heads of all answers, redirects included, a line at a time.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // "HTTP/1.1 404 Not Found": a new answer starts.
        auto code_start = line.find(' ');
        auto code = code_start == std::string_view::npos
                        ? std::string_view{}
                        : answers::trim_white_space(line.substr(code_start + 1));
        auto code_end = code.find(' ');
        auto digits = code.substr(0, code_end);
        transfer.status = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), transfer.status);
        try {
            transfer.reason = code_end == std::string_view::npos
                                  ? ""
                                  : std::string(answers::trim_white_space(code.substr(code_end)));
        } catch (const std::bad_alloc&) {
            return 0;
        }
        transfer.location = false;
        transfer.final_head = false;
    } else if (answers::trim_white_space(line).empty()) {
        // The head is complete. It belongs to the final answer unless it is an interim one
        // or a redirect that the client is about to follow.
        bool redirect = transfer.status >= 300 && transfer.status <= 399 && transfer.location;
        transfer.final_head = transfer.status >= 200 && !redirect;
    } else if (starts_with_nocase(line, "location:") && !answers::trim_white_space(line.substr(9)).empty()) {
        transfer.location = true;
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept
{
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        transfer.body.append(data, size * count);
    } catch (const std::bad_alloc&) {
        return 0;  // makes the transfer fail with a write error
    }
    return size * count;
}

int on_progress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) noexcept
{
    auto& transfer = *static_cast<Transfer*>(user);
    try {
        auto known = total > 0 ? std::optional(static_cast<std::uint64_t>(total)) : std::nullopt;
        if (auto text = transfer.meter->update(ProgressMeter::Clock::now(),
                                               static_cast<std::uint64_t>(received), known))
            print(*text);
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

Result<HttpAnswer> perform_get(const std::string& url, const std::string& roots_pem, bool show_progress)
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
    Transfer transfer;
    if (show_progress)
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
    set(handle, CURLOPT_LOW_SPEED_TIME, low_speed_seconds, setup);
    set(handle, CURLOPT_HEADERFUNCTION, on_header, setup);
    set(handle, CURLOPT_HEADERDATA, static_cast<void*>(&transfer), setup);
    set(handle, CURLOPT_WRITEFUNCTION, on_body, setup);
    set(handle, CURLOPT_WRITEDATA, static_cast<void*>(&transfer), setup);
    if (show_progress) {
        set(handle, CURLOPT_XFERINFOFUNCTION, on_progress, setup);
        set(handle, CURLOPT_XFERINFODATA, static_cast<void*>(&transfer), setup);
        set(handle, CURLOPT_NOPROGRESS, 0L, setup);
    }
    if (setup != CURLE_OK)
        return fail(curl_error(setup, detail));

    auto code = curl_easy_perform(handle);
    if (transfer.meter)
        if (auto text = transfer.meter->erase(); !text.empty())
            print(text);

    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        return HttpAnswer{status, std::move(transfer.reason), std::move(transfer.body)};
    }
    // A failure after the final head is a failure to read the body; before it, of the request.
    if (!transfer.final_head)
        return fail(curl_error(code, detail));
    return HttpAnswer{transfer.status, std::move(transfer.reason), fail(curl_error(code, detail))};
}

std::string_view reason_phrase(long status)
{
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return {};
    }
}

}  // namespace

boost::asio::awaitable<Result<HttpAnswer>> https_get(std::string url, std::string roots_pem,
                                                     boost::asio::any_io_executor blocking,
                                                     bool show_progress)
{
    // The job captures references only, so that the closure `run_blocking` builds around it has
    // no destructor: GCC 12 destroys such a temporary inside a co_await expression twice. This
    // frame outlives the job.
    auto job = [&url, &roots_pem, show_progress] { return perform_get(url, roots_pem, show_progress); };
    co_return co_await run_blocking(std::move(blocking), job);
}

Error http_status_error(long status, const std::string& reason)
{
    std::string kind = status < 500 ? "client error" : "server error";
    std::string phrase(reason_phrase(status));
    if (phrase.empty())
        phrase = to_utf8_lossy(reason);  // the server's own text may be anything
    return Error("HTTP status " + kind + " (" + std::to_string(status) +
                 (phrase.empty() ? "" : " " + phrase) + ")");
}

}  // namespace sc2v
