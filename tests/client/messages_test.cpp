#include "client/messages.hpp"

#include <gtest/gtest.h>

#include <google/protobuf/unknown_field_set.h>

#include <map>
#include <vector>

#include "support/platform.hpp"

namespace sc2v {
namespace {

using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

// The fields of an encoded message as the wire carries them, by number: what the decoder of
// the game sees, whatever our own message types would make of it.
struct Wire {
    std::multimap<int, const UnknownField*> fields;
    UnknownFieldSet set;

    explicit Wire(const std::string& bytes)
    {
        EXPECT_TRUE(set.ParseFromString(bytes));
        for (int i = 0; i < set.field_count(); ++i)
            fields.emplace(set.field(i).number(), &set.field(i));
    }
    std::vector<int> numbers() const
    {
        std::vector<int> out;
        for (const auto& [number, field] : fields)
            out.push_back(number);
        return out;
    }
    std::uint64_t varint(int number) const { return fields.find(number)->second->varint(); }
    const std::string& bytes(int number) const { return fields.find(number)->second->length_delimited(); }
};

Settings built_in_with_race(std::uint8_t race)
{
    Settings settings = default_settings();
    settings.race = race;
    return settings;
}

TEST(Requests, StepIsExactlyFourOctets)
{
    EXPECT_EQ(make_step_request().SerializeAsString(), std::string("\x62\x02\x08\x01", 4));
}

TEST(Requests, CreateGameCarriesOnlyTheLocalMapAndTwoParticipants)
{
    Settings settings = default_settings();
    Wire request(make_create_game_request(settings).SerializeAsString());
    ASSERT_EQ(request.numbers(), std::vector<int>{1});

    Wire create(request.bytes(1));
    EXPECT_EQ(create.numbers(), (std::vector<int>{1, 3, 3})) << "disable_fog, random_seed, realtime absent";
    Wire local_map(create.bytes(1));
    ASSERT_EQ(local_map.numbers(), std::vector<int>{1});
    EXPECT_EQ(local_map.bytes(1), map_path_text(settings));
    auto [first, last] = create.fields.equal_range(3);
    for (auto it = first; it != last; ++it)
        EXPECT_EQ(it->second->length_delimited(), std::string("\x08\x01", 2))
            << "type Participant, nothing else";
}

TEST(Requests, JoinGameCarriesRaceNamePortsAndTwoInterfaceOptions)
{
    Wire request(make_join_game_request(built_in_with_race(3)).SerializeAsString());
    ASSERT_EQ(request.numbers(), std::vector<int>{2});

    Wire join(request.bytes(2));
    EXPECT_EQ(join.numbers(), (std::vector<int>{1, 3, 4, 5, 7}))
        << "observed_player_id, shared_port, host_ip absent";
    EXPECT_EQ(join.varint(1), 3u);
    EXPECT_EQ(join.bytes(7), "Human");

    Wire options(join.bytes(3));
    EXPECT_EQ(options.numbers(), (std::vector<int>{1, 2}));
    EXPECT_EQ(options.varint(1), 1u);
    EXPECT_EQ(options.varint(2), 1u);

    struct Ports {
        int field;
        std::uint64_t port;
    };
    for (auto [field, port] : {Ports{4, 10004}, Ports{5, 10005}}) {
        SCOPED_TRACE(field);
        Wire ports(join.bytes(field));
        EXPECT_EQ(ports.numbers(), (std::vector<int>{1, 2}));
        EXPECT_EQ(ports.varint(1), port);
        EXPECT_EQ(ports.varint(2), port);
    }
}

TEST(Requests, MapPathJoinsTheMapsFolderAndReplacesInvalidText)
{
    Settings settings = default_settings();
    if (test::on_windows) {
        EXPECT_EQ(map_path_text(settings),
                  R"(C:\Program Files (x86)\StarCraft II\Maps\LeyLinesAIE_v3.SC2Map)");
        return;
    }
    EXPECT_EQ(map_path_text(settings), R"(C:\Program Files (x86)\StarCraft II)"
                                       "/Maps/LeyLinesAIE_v3.SC2Map");

    // Only here can a path hold bytes that are not UTF-8; Windows keeps paths as UTF-16.
    settings.sc2_path = "/games/sc2\xff";
    EXPECT_EQ(map_path_text(settings), "/games/sc2\xef\xbf\xbd/Maps/LeyLinesAIE_v3.SC2Map");
}

SC2APIProtocol::Response decoded(const std::string& bytes)
{
    SC2APIProtocol::Response response;
    EXPECT_TRUE(response.ParseFromString(bytes));
    return response;
}

TEST(Rendering, ShowsNamesNumbersAbsenceAndEscapedDetails)
{
    struct Case {
        const char* what;
        std::string response;  // an encoded Response
        bool join;
        std::string expected;
    };
    // Response field 1 holds ResponseCreateGame, field 2 ResponseJoinGame.
    const Case cases[] = {
        {"successful creation", std::string("\x0a\x00", 2), false,
         "ResponseCreateGame { error: None, error_details: None }"},
        {"named error with details", "\x0a\x0a\x08\x01\x12\x06no map", false,
         R"(ResponseCreateGame { error: Some(MissingMap), error_details: Some("no map") })"},
        {"unnamed error number", std::string("\x0a\x02\x08\x2a", 4), false,
         "ResponseCreateGame { error: Some(42), error_details: None }"},
        {"escaped details",
         std::string("\x0a\x0b\x12\x09"
                     "a\"b\\c\nd\x01\x7f",
                     13),
         false, R"(ResponseCreateGame { error: None, error_details: Some("a\"b\\c\nd\u{1}\u{7f}") })"},
        // The C1 controls are escaped too; a no-break space, which follows them, is not a control.
        {"escaped C1 controls",
         "\x0a\x09\x12\x07"
         "\xC2\x85"
         "a\xC2\x9F\xC2\xA0",
         false, "ResponseCreateGame { error: None, error_details: Some(\"\\u{85}a\\u{9f}\xC2\xA0\") }"},
        {"joined", std::string("\x12\x02\x08\x02", 4), true,
         "ResponseJoinGame { player_id: Some(2), error: None, error_details: None }"},
        {"join refused",
         "\x12\x08\x10\x0d\x1a\x04"
         "full",
         true,
         R"(ResponseJoinGame { player_id: None, error: Some(OtherError), error_details: Some("full") })"},
        {"unnamed join error", std::string("\x12\x02\x10\x2a", 4), true,
         "ResponseJoinGame { player_id: None, error: Some(42), error_details: None }"},
        {"no join case", "\x92\x06\x04oops", true,
         "ResponseJoinGame { player_id: None, error: None, error_details: None }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto response = decoded(c.response);
        EXPECT_EQ(c.join ? render_response(response.join_game()) : render_response(response.create_game()),
                  c.expected);
    }
}

}  // namespace
}  // namespace sc2v
