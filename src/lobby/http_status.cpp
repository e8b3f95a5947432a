#include "lobby/http_status.hpp"

#include <algorithm>
#include <iterator>

#include "platform/text.hpp"

namespace sc2v {

namespace {

// True for the control characters: U+0000 to U+001F, U+007F and U+0080 to U+009F.
bool is_control(std::string_view sequence)
{
    auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1)
        return lead < 0x20 || lead == 0x7f;
    return sequence.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(sequence[1]) < 0xA0;
}

struct KnownStatus {
    long code;
    std::string_view phrase;
};

// The well-known phrases, by code.
constexpr KnownStatus well_known[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};
static_assert(std::is_sorted(std::begin(well_known), std::end(well_known),
                             [](const KnownStatus& a, const KnownStatus& b) { return a.code < b.code; }));

std::string_view well_known_phrase(long status)
{
    auto found = std::lower_bound(std::begin(well_known), std::end(well_known), status,
                                  [](const KnownStatus& known, long code) { return known.code < code; });
    return found != std::end(well_known) && found->code == status ? found->phrase : std::string_view{};
}

// The class of a status, as its first digit gives it.
std::string_view status_class(long status)
{
    switch (status / 100) {
        case 1:
            return "informational response";
        case 3:
            return "redirection";
        case 4:
            return "client error";
        case 5:
            return "server error";
        default:
            return "of no known class";
    }
}

}  // namespace

std::string reason_phrase(std::string_view status_line)
{
    // "HTTP/1.1 404 Not Found": the version, the code, then the reason, which may hold spaces.
    auto version_end = status_line.find_first_of(http_blanks, status_line.find_first_not_of(http_blanks));
    auto code_start = status_line.find_first_not_of(http_blanks, version_end);
    auto code_end = status_line.find_first_of(http_blanks, code_start);
    auto reason_start = status_line.find_first_not_of(http_blanks, code_end);
    if (reason_start == std::string_view::npos)
        return {};
    auto reason =
        status_line.substr(reason_start, status_line.find_last_not_of(http_blanks) + 1 - reason_start);

    std::string out;
    out.reserve(reason.size());
    for (std::size_t i = 0; i < reason.size();) {
        auto length = utf8_sequence_length(reason.substr(i));
        auto sequence = reason.substr(i, length);
        if (length == 0 || (is_control(sequence) && sequence != "\t"))
            out += "\xEF\xBF\xBD";  // U+FFFD
        else
            out += sequence;
        i += length == 0 ? 1 : length;
    }
    return out;
}

Error http_status_error(long status, const std::string& reason)
{
    std::string kind(status_class(status));
    std::string phrase(well_known_phrase(status));
    if (phrase.empty())
        phrase = to_utf8_lossy(reason);  // the server's own text may be anything
    return Error("HTTP status " + kind + " (" + std::to_string(status) +
                 (phrase.empty() ? "" : " " + phrase) + ")");
}

}  // namespace sc2v
