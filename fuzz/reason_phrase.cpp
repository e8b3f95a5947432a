// The reason phrase read by hand from the map server's status line, fed any line: it must not
// crash or read past the line, and must be valid UTF-8 without control characters (a tab
// aside) or white space at its ends, whatever the line holds. A line end changes nothing, and
// the phrase of a clean line is a part of it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "lobby/http_status.hpp"
#include "platform/text.hpp"

namespace {

using sc2v::fuzz::check;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// True when `text` holds a control character other than the tab: C0, DEL or C1.
bool has_control(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return true;
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view line(reinterpret_cast<const char*>(data), size);
    auto reason = sc2v::reason_phrase(line);

    check(sc2v::is_valid_utf8(reason), "the reason is not valid UTF-8");
    check(!has_control(reason), "the reason holds a control character");
    check(reason.empty() || (!is_blank(reason.front()) && !is_blank(reason.back())),
          "the reason has white space at an end");
    check(reason.size() <= 3 * line.size(), "the reason is longer than its replacement characters allow");
    check(sc2v::reason_phrase(std::string(line) + "\r\n") == reason, "a line end changes the reason");
    if (sc2v::is_valid_utf8(line) && !has_control(line))
        check(line.find(reason) != std::string_view::npos, "the reason of a clean line is not a part of it");
    return 0;
}
