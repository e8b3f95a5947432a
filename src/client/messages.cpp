#include "client/messages.hpp"

#include <cctype>
#include <cstdint>
#include <optional>

#include <google/protobuf/unknown_field_set.h>

#include "platform/text.hpp"

namespace sc2v {

namespace {

using SC2APIProtocol::ResponseCreateGame;
using SC2APIProtocol::ResponseJoinGame;

void set_ports(SC2APIProtocol::PortSet& ports, std::uint16_t port)
{
    ports.set_game_port(port);
    ports.set_base_port(port);
}

// A closed enumeration keeps a value it has no name for among the unknown fields, so the
// number the game sent is found there; the last occurrence on the wire is the one that counts.
template <typename Message>
std::optional<std::int32_t> unnamed_enum_value(const Message& message, int field_number)
{
    std::optional<std::int32_t> value;
    const auto& unknown = message.unknown_fields();
    for (int i = 0; i < unknown.field_count(); ++i) {
        const auto& field = unknown.field(i);
        if (field.number() == field_number && field.type() == google::protobuf::UnknownField::TYPE_VARINT)
            value = static_cast<std::int32_t>(static_cast<std::uint32_t>(field.varint()));
    }
    return value;
}

// The answer's error by its name, or by its number when it has none; absent when the answer
// carries no error.
template <typename Message, typename NameOf>
std::optional<std::string> error_name(const Message& message, bool present, int value, int field_number,
                                      NameOf name_of)
{
    if (present) {
        const std::string& name = name_of(value);
        return name.empty() ? std::to_string(value) : name;
    }
    if (auto unnamed = unnamed_enum_value(message, field_number))
        return std::to_string(*unnamed);
    return std::nullopt;
}

std::string render_error(const std::optional<std::string>& name)
{
    return name ? "Some(" + *name + ")" : std::string("None");
}

std::optional<std::string> error_name(const ResponseCreateGame& response)
{
    return error_name(response, response.has_error(), response.error(), ResponseCreateGame::kErrorFieldNumber,
                      [](int v) -> const std::string& {
                          return ResponseCreateGame::Error_Name(static_cast<ResponseCreateGame::Error>(v));
                      });
}

std::optional<std::string> error_name(const ResponseJoinGame& response)
{
    return error_name(response, response.has_error(), response.error(), ResponseJoinGame::kErrorFieldNumber,
                      [](int v) -> const std::string& {
                          return ResponseJoinGame::Error_Name(static_cast<ResponseJoinGame::Error>(v));
                      });
}

// "NAME: DETAILS" of an answer that carries an error, the error's number standing for its name
// when it has none ("error 42"); without details, the name alone.
template <typename Message>
std::optional<std::string> refusal_text(const Message& response)
{
    auto name = error_name(response);
    if (!name)
        return std::nullopt;
    std::string text = std::isdigit(static_cast<unsigned char>(name->front())) ? "error " + *name : *name;
    if (response.has_error_details() && !response.error_details().empty())
        text += ": " + to_utf8_lossy(response.error_details());
    return text;
}

// Appends `code` as \u{...}, in lower-case hexadecimal without leading zeros.
void append_escape(std::string& out, unsigned code)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u{";
    if (code >= 0x10)
        out += hex[code >> 4];
    out += hex[code & 0xf];
    out += "}";
}

std::string escaped_text(std::string_view raw)
{
    std::string text = to_utf8_lossy(raw);
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    append_escape(out, byte);
                } else if (byte == 0xC2 && i + 1 < text.size() &&
                           static_cast<unsigned char>(text[i + 1]) < 0xA0) {
                    // The C1 controls, U+0080 to U+009F: C2 80 to C2 9F in valid UTF-8.
                    append_escape(out, static_cast<unsigned char>(text[++i]));
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string render_details(bool present, const std::string& details)
{
    return present ? "Some(" + escaped_text(details) + ")" : "None";
}

}  // namespace

std::string map_path_text(const Settings& settings)
{
    return to_utf8_lossy(path_text(settings.sc2_path / "Maps" / (settings.map_name + ".SC2Map")));
}

SC2APIProtocol::Request make_create_game_request(const Settings& settings)
{
    SC2APIProtocol::Request request;
    auto& create = *request.mutable_create_game();
    create.mutable_local_map()->set_map_path(map_path_text(settings));
    for (int i = 0; i < 2; ++i)
        create.add_player_setup()->set_type(SC2APIProtocol::Participant);
    return request;
}

SC2APIProtocol::Request make_join_game_request(const Settings& settings)
{
    SC2APIProtocol::Request request;
    auto& join = *request.mutable_join_game();
    // The lobby only ever stores a race from 1 to 4.
    join.set_race(static_cast<SC2APIProtocol::Race>(settings.race));
    join.mutable_options()->set_raw(true);
    join.mutable_options()->set_score(true);
    set_ports(*join.mutable_server_ports(), settings.local_game_port);
    set_ports(*join.add_client_ports(), settings.bridge_port);
    join.set_player_name(settings.player_name);
    return request;
}

SC2APIProtocol::Request make_step_request()
{
    SC2APIProtocol::Request request;
    request.mutable_step()->set_count(1);
    return request;
}

std::string render_response(const ResponseCreateGame& response)
{
    return "ResponseCreateGame { error: " + render_error(error_name(response)) +
           ", error_details: " + render_details(response.has_error_details(), response.error_details()) +
           " }";
}

std::string render_response(const ResponseJoinGame& response)
{
    std::string player_id =
        response.has_player_id() ? "Some(" + std::to_string(response.player_id()) + ")" : std::string("None");
    return "ResponseJoinGame { player_id: " + player_id + ", error: " + render_error(error_name(response)) +
           ", error_details: " + render_details(response.has_error_details(), response.error_details()) +
           " }";
}

SC2APIProtocol::Request make_leave_game_request()
{
    SC2APIProtocol::Request request;
    request.mutable_leave_game();
    return request;
}

namespace {

using SC2APIProtocol::Response;

// What each request's answer is called in its check: the case it must hold, the refusal's
// text, and the text of an answer that holds neither the case nor an error.
struct AnswerWords {
    std::string_view name;
    Response::ResponseCase expected;
    std::string_view refused;
    std::string_view missing;
};

AnswerWords words_for(Asked asked)
{
    switch (asked) {
        case Asked::create_game:
            return {"the create", Response::kCreateGame, "the game refused to create the game",
                    "the game answered the create with no create result"};
        case Asked::join_game:
            return {"the join", Response::kJoinGame, "the game refused to join",
                    "the game answered the join with no join result"};
        case Asked::step:
            return {"the step", Response::kStep, "the game refused the step",
                    "the game answered the step with no step result"};
        case Asked::observation:
            return {"the observation", Response::kObservation, "the game refused the observation",
                    "the game answered the observation with no observation"};
        case Asked::replay:
            return {"the replay request", Response::kSaveReplay, "the game refused the replay",
                    "the game answered the replay request with no replay"};
        case Asked::leave_game:
            return {"the leave", Response::kLeaveGame, "the game refused to leave the game",
                    "the game answered the leave with no leave result"};
    }
    return {"a request", Response::RESPONSE_NOT_SET, "", ""};
}

}  // namespace

Result<void> check_answer(const Response& response, Asked asked)
{
    auto words = words_for(asked);
    if (response.response_case() == words.expected)
        return {};
    if (response.error_size() > 0)
        return fail(std::string(words.refused) + ": " + joined_errors(response));
    return fail(std::string(words.missing));
}

std::string joined_errors(const Response& response)
{
    std::string errors;
    for (const auto& error : response.error()) {
        if (!errors.empty())
            errors += "; ";
        errors += to_utf8_lossy(error);
    }
    return errors;
}

std::string_view asked_name(Asked asked)
{
    return words_for(asked).name;
}

std::optional<std::string> refusal(const ResponseCreateGame& response)
{
    return refusal_text(response);
}

std::optional<std::string> refusal(const ResponseJoinGame& response)
{
    return refusal_text(response);
}

}  // namespace sc2v
