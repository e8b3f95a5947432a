// The decoding of the game's Response payloads and the debug rendering of the two answers
// this program shows. The rendering must be valid UTF-8 without raw control characters (C1 included),
// have the fixed shape, show the details so that unescaping gives them back (made valid),
// show the error as the wire says, and stay the same when the message is encoded again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <google/protobuf/unknown_field_set.h>

#include "check.hpp"
#include "client/messages.hpp"
#include "platform/text.hpp"

namespace {

using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;
using sc2v::fuzz::check;

// What the rendering says of one field: its text inside "Some(...)", or nothing for "None".
// The field ends where `next` starts, or at the closing " }" for the last field (whose text
// may hold " }" itself).
std::optional<std::string_view> field_value(std::string_view rendering, std::string_view name,
                                            std::string_view next)
{
    auto start = rendering.find(std::string(name) + ": ");
    check(start != std::string_view::npos, "a field is missing from the rendering");
    start += name.size() + 2;
    auto end = next.empty() ? rendering.size() - 2 : rendering.find(next, start);
    check(end != std::string_view::npos && end >= start, "a field is not followed by the next one");
    auto value = rendering.substr(start, end - start);
    if (value == "None")
        return std::nullopt;
    check(value.starts_with("Some(") && value.ends_with(")"), "a field is neither None nor Some(...)");
    return value.substr(5, value.size() - 6);
}

// The text of a quoted, escaped rendering of the details.
std::string unescape(std::string_view quoted)
{
    check(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', "the details are not quoted");
    std::string out;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        char c = quoted[i];
        check(c != '"', "a quote inside the details is not escaped");
        if (c != '\\') {
            out += c;
            continue;
        }
        check(i + 2 < quoted.size(), "the details end inside an escape");
        char kind = quoted[++i];
        switch (kind) {
            case '"':
            case '\\':
                out += kind;
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '0':
                out += '\0';
                break;
            case 'u': {
                auto close = quoted.find('}', i);
                check(quoted[i + 1] == '{' && close != std::string_view::npos && close < quoted.size() - 1,
                      "a \\u escape is malformed");
                auto code = std::stoi(std::string(quoted.substr(i + 2, close - i - 2)), nullptr, 16);
                check(code < 0x20 || (code >= 0x7f && code < 0xa0), "a \\u escape of no control character");
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else {  // a C1 control, two bytes in UTF-8
                    out += static_cast<char>(0xC0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
                i = close;
                break;
            }
            default:
                check(false, "an unknown escape in the details");
        }
    }
    return out;
}

// The last value of field `number` of type `type` in the encoded message `fields`.
const UnknownField* last_field(const UnknownFieldSet& fields, int number, UnknownField::Type type)
{
    const UnknownField* last = nullptr;
    for (int i = 0; i < fields.field_count(); ++i)
        if (fields.field(i).number() == number && fields.field(i).type() == type)
            last = &fields.field(i);
    return last;
}

// Checks the rendering of one answer against the message's own encoding, read field by field
// without its type: the last value of each field is the one that counts.
template <typename Message, typename NameOf>
void check_rendering(const Message& message, std::string_view type_name, int error_number, int details_number,
                     NameOf name_of)
{
    std::string rendering = sc2v::render_response(message);
    check(sc2v::is_valid_utf8(rendering), "the rendering is not valid UTF-8");
    for (std::size_t i = 0; i < rendering.size(); ++i) {
        auto byte = static_cast<unsigned char>(rendering[i]);
        check(byte >= 0x20 && byte != 0x7f, "the rendering holds a control character");
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
        check(byte != 0xC2 || static_cast<unsigned char>(rendering[i + 1]) >= 0xA0,
              "the rendering holds a C1 control character");
    }
    check(rendering.starts_with(std::string(type_name) + " { ") && rendering.ends_with(" }"),
          "the rendering lacks the type name or the braces");

    UnknownFieldSet wire;
    check(wire.ParseFromString(message.SerializeAsString()), "the answer's own encoding does not parse");

    auto details = field_value(rendering, "error_details", "");
    const auto* details_field = last_field(wire, details_number, UnknownField::TYPE_LENGTH_DELIMITED);
    check(details.has_value() == (details_field != nullptr), "the details are shown iff they are present");
    if (details)
        check(unescape(*details) == sc2v::to_utf8_lossy(details_field->length_delimited()),
              "unescaping the details does not give them back");

    auto error = field_value(rendering, "error", ", error_details: ");
    const auto* error_field = last_field(wire, error_number, UnknownField::TYPE_VARINT);
    check(error.has_value() == (error_field != nullptr), "the error is shown iff it is present");
    if (error) {
        auto value = static_cast<std::int32_t>(static_cast<std::uint32_t>(error_field->varint()));
        const std::string& name = name_of(value);
        // A named and an unnamed value on the wire are kept apart when decoded, which loses their
        // order: the named one may be shown though the unnamed one came last.
        bool named_too = message.has_error() && name.empty();
        check(*error == (name.empty() ? std::to_string(value) : name) ||
                  (named_too && *error == name_of(message.error())),
              "the error shown is not the last one on the wire");
    }

    Message again;
    check(again.ParseFromString(message.SerializeAsString()), "the answer does not decode after encoding");
    check(sc2v::render_response(again) == rendering,
          "encoding and decoding the answer changes its rendering");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using SC2APIProtocol::ResponseCreateGame;
    using SC2APIProtocol::ResponseJoinGame;
    SC2APIProtocol::Response response;
    if (!response.ParseFromArray(data, static_cast<int>(size)))
        return 0;
    check_rendering(response.create_game(), "ResponseCreateGame", ResponseCreateGame::kErrorFieldNumber,
                    ResponseCreateGame::kErrorDetailsFieldNumber, [](int v) -> const std::string& {
                        return ResponseCreateGame::Error_Name(static_cast<ResponseCreateGame::Error>(v));
                    });
    check_rendering(response.join_game(), "ResponseJoinGame", ResponseJoinGame::kErrorFieldNumber,
                    ResponseJoinGame::kErrorDetailsFieldNumber, [](int v) -> const std::string& {
                        return ResponseJoinGame::Error_Name(static_cast<ResponseJoinGame::Error>(v));
                    });
    if (response.join_game().has_player_id())
        check(sc2v::render_response(response.join_game())
                  .starts_with("ResponseJoinGame { player_id: Some(" +
                               std::to_string(response.join_game().player_id()) + "), error: "),
              "the player id is not shown in decimal");
    return 0;
}
