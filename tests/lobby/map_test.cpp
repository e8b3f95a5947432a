// The map check and download, against a real HTTPS server whose certificate comes from a test authority.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "harness/programs.hpp"
#include "lobby/map.hpp"
#include "map_server.hpp"
#include "platform/text.hpp"
#include "support/coro_test.hpp"
#include "support/last_game_log.hpp"
#include "support/program.hpp"

namespace sc2v {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::Reply;
using test::SeenRequest;

std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// A map begins as an MPQ archive does.
const std::string mpq = "MPQ\x1A";

// A map body: `text` after the archive's signature.
std::string map_body(const std::string& text)
{
    return mpq + text;
}

// A map body with every byte value, so that any decoding or text handling would show.
std::string binary_body(std::size_t size)
{
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        body[i] = static_cast<char>((i * 7 + i / 256) % 256);
    body.replace(0, 4, "MPQ\x1B");
    return body;
}

std::vector<std::string> causes(const Error& error)
{
    return {error.causes().begin(), error.causes().end()};
}

Reply answer(unsigned status, std::string body = {}, std::string location = {})
{
    return Reply{status, std::move(body), std::move(location), {}};
}

// An answer written as it is, after which the server closes the connection.
Reply raw(std::string text)
{
    return Reply{0, {}, {}, std::move(text)};
}

class MapDownload : public test::CoroTest {
protected:
    static void SetUpTestSuite()
    {
        pki_folder_ = new test::TempDir;
        pki_ = new test::TestPki(test::TestPki::make(pki_folder_->path()));
    }

    static void TearDownTestSuite()
    {
        delete pki_;
        delete pki_folder_;
    }

    struct Outcome {
        Result<void> result;
        std::string out;
        std::vector<std::string> notes;  // the record's, its heading left out
    };

    // Runs `ensure_map` for the map "Test" from `source`, with standard output captured and the
    // console's record in a state folder of its own.
    Outcome run(const MapSource& source, bool terminal = false)
    {
        test::TempDir state;
        std::string out;
        Result<void> result;
        {
            test::StdoutCapture capture(terminal);
            StandardConsole console;
            const std::vector<std::string> heading{"heading"};
            console.start_record(state.path() / "sc2-versus", heading, nullptr);
            result = CoroTest::run(ensure_map(console, install_, "Test", source, blocking_.get_executor()));
            console.finish_record({}, std::nullopt, 0);
            out = capture.text();
        }
        auto notes = test::texts_tagged(test::read_last_game_log(state.path()), "log");
        notes.erase(notes.begin());
        return {std::move(result), std::move(out), std::move(notes)};
    }
    // The same against `port`, trusting `roots`.
    Outcome run(std::uint16_t port, const std::string& roots, bool terminal = false,
                std::uint64_t max_size = max_map_size)
    {
        return run(MapSource{base_url(port), roots, max_size}, terminal);
    }
    Outcome run(std::uint16_t port) { return run(port, pki_->ca); }

    static std::string base_url(std::uint16_t port)
    {
        return "https://localhost:" + std::to_string(port) + "/maps";
    }

    // The two lines printed before the request is made.
    std::string opening_lines(std::uint16_t port) const
    {
        return "Map not found at " + path_text(map_path_) + "\nDownloading map from " + base_url(port) +
               "/Test.SC2Map...\n";
    }

    static test::TempDir* pki_folder_;
    static test::TestPki* pki_;

    // No proxy from the machine's environment reaches these tests unless a test names one.
    test::EnvOverride clean_env_{{{"http_proxy", std::nullopt},
                                  {"https_proxy", std::nullopt},
                                  {"HTTPS_PROXY", std::nullopt},
                                  {"all_proxy", std::nullopt},
                                  {"ALL_PROXY", std::nullopt},
                                  {"no_proxy", std::nullopt},
                                  {"NO_PROXY", std::nullopt}}};
    test::TempDir dir_;
    fs::path install_ = dir_.path() / "Games" / "StarCraft II";
    fs::path maps_ = install_ / "Maps";
    fs::path map_path_ = maps_ / "Test.SC2Map";
    asio::thread_pool blocking_{1};
};

test::TempDir* MapDownload::pki_folder_ = nullptr;
test::TestPki* MapDownload::pki_ = nullptr;

TEST_F(MapDownload, SavesTheBodyAfterCreatingTheFolderWithItsParents)
{
    auto body = binary_body(300 * 1024);
    test::HttpsServer server(pki_->localhost, [&](const SeenRequest&) { return answer(200, body); });

    auto outcome = run(server.port());

    ASSERT_TRUE(outcome.result) << outcome.result.error().message();
    EXPECT_EQ(outcome.out, opening_lines(server.port()) + "Map downloaded to " + path_text(map_path_) + "\n");
    EXPECT_EQ(test::read_file(map_path_), body);
    EXPECT_EQ(entries(maps_), std::vector<std::string>{"Test.SC2Map"});

    // One plain GET: no header of our own, no user agent, no content coding asked for.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/maps/Test.SC2Map");
    EXPECT_EQ(requests[0].version, 11u);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(requests[0].headers,
              (Headers{{"host", "localhost:" + std::to_string(server.port())}, {"accept", "*/*"}}));
}

// The body goes to the disk as it arrives; one past the ceiling is broken off, whether its
// size was announced or not, and leaves nothing behind.
TEST_F(MapDownload, LargeMapIsSavedWholeAndABodyPastTheCeilingFails)
{
    constexpr std::uint64_t mib = 1024 * 1024;
    const auto large = binary_body(64 * mib);
    const auto ceiling = binary_body(mib);
    const auto past = binary_body(mib + 1);
    struct Case {
        const char* name;
        Reply reply;
        std::uint64_t max_size;
        const std::string* saved;  // else the body is too large
    };
    const Case cases[] = {
        {"64 MiB", answer(200, large), max_map_size, &large},
        {"at the ceiling", answer(200, ceiling), mib, &ceiling},
        {"past the ceiling, announced", answer(200, past), mib, nullptr},
        {"past the ceiling, unannounced", raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + past), mib,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install_);
        test::HttpsServer server(pki_->localhost, [&](const SeenRequest&) { return c.reply; });

        auto outcome = run(server.port(), pki_->ca, false, c.max_size);

        if (c.saved) {
            ASSERT_TRUE(outcome.result) << outcome.result.error().message();
            EXPECT_TRUE(test::read_file(map_path_) == *c.saved);  // not EXPECT_EQ, which would print 64 MiB
            EXPECT_EQ(entries(maps_), std::vector<std::string>{"Test.SC2Map"});
        } else {
            ASSERT_FALSE(outcome.result);
            EXPECT_EQ(outcome.result.error().message(), "failed to read map download body");
            EXPECT_EQ(causes(outcome.result.error()),
                      std::vector<std::string>{"the body is larger than the limit of 1.0 MiB"});
            EXPECT_EQ(outcome.out, opening_lines(server.port()));
            EXPECT_TRUE(entries(maps_).empty());
        }
    }
}

TEST_F(MapDownload, TerminalShowsAMeterWhileTheBodyArrives)
{
    auto body = binary_body(64 * 1024);
    auto head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    test::HttpsServer server(pki_->localhost, [&](const SeenRequest&) {
        return Reply{0, {}, {}, head + body, 8, std::chrono::milliseconds(150)};
    });

    auto outcome = run(server.port(), pki_->ca, true);

    ASSERT_TRUE(outcome.result) << outcome.result.error().message();
    EXPECT_EQ(test::read_file(map_path_), body);
    auto& out = outcome.out;
    auto opening = opening_lines(server.port());
    auto closing = "Map downloaded to " + path_text(map_path_) + "\n";
    ASSERT_TRUE(out.starts_with(opening)) << out;
    ASSERT_TRUE(out.ends_with(closing)) << out;
    // Between the lines: redraws in place, then the widest drawing blanked out.
    auto meter = out.substr(opening.size(), out.size() - opening.size() - closing.size());
    EXPECT_TRUE(meter.starts_with("\rDownloaded ")) << meter;
    EXPECT_NE(meter.find(" of 64.0 KiB ("), std::string::npos) << meter;
    EXPECT_EQ(meter.find('\n'), std::string::npos) << meter;
    auto erase = meter.substr(meter.rfind('\r', meter.size() - 2));
    EXPECT_EQ(erase.find_first_not_of(' ', 1), erase.size() - 1) << meter;
}

TEST_F(MapDownload, AnythingAtTheMapPathCountsAsTheMap)
{
    test::HttpsServer server(pki_->localhost,
                             [](const SeenRequest&) { return answer(200, map_body("map")); });
    struct Case {
        const char* name;
        void (*make)(const fs::path&);
    };
    const Case cases[] = {
        {"file", [](const fs::path& p) { test::write_file(p, "old map"); }},
        {"empty file", [](const fs::path& p) { test::write_file(p, ""); }},
        {"folder", [](const fs::path& p) { fs::create_directories(p / "inner"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(maps_);
        c.make(map_path_);
        auto before = entries(maps_);

        auto outcome = run(server.port());

        EXPECT_TRUE(outcome.result);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(entries(maps_), before);
    }
    EXPECT_TRUE(server.requests().empty());
}

// A body that does not begin as an MPQ archive is no map, whatever the status said: nothing is
// saved, and the error shows how it begins.
TEST_F(MapDownload, BodyThatIsNoMapLeavesNothingAndSaysHowItBegins)
{
    const std::string page = "<html><head><title>Sign in to the Wi-Fi</title></head></html>";
    struct Case {
        const char* name;
        std::string body;
        std::string cause;
    };
    const Case cases[] = {
        {"a captive portal's page", page, "it begins with \"" + page.substr(0, 32) + "...\""},
        {"bytes that are no text", std::string("\0\x01PK\x03\"\\\xFF", 8),
         R"(it begins with "\x00\x01PK\x03\"\\\xFF")"},
        {"shorter than the signature", "MPQ", R"(it begins with "MPQ")"},
        {"a large body, broken off at its start", std::string(4 << 20, 'x'),
         "it begins with \"" + std::string(32, 'x') + "...\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install_);
        test::HttpsServer server(pki_->localhost, [&](const SeenRequest&) { return answer(200, c.body); });

        auto outcome = run(server.port());

        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error().message(), "downloaded map file is not a StarCraft II map");
        EXPECT_EQ(causes(outcome.result.error()), std::vector<std::string>{c.cause});
        EXPECT_EQ(outcome.out, opening_lines(server.port()));
        EXPECT_TRUE(entries(maps_).empty());
    }
}

// The record tells support what the console does not: the map that was found, and the proxy
// that a download went through, without its credentials.
TEST_F(MapDownload, RecordNotesTheMapFoundAndTheProxyUsed)
{
    test::write_file(map_path_, "12345");
    auto found_run = run(1);
    EXPECT_TRUE(found_run.result);
    auto found = found_run.notes;
    ASSERT_EQ(found.size(), 1u) << ::testing::PrintToString(found);
    const auto found_start = "Map found at " + path_text(map_path_) + ": 5 bytes, modified ";
    EXPECT_TRUE(found[0].starts_with(found_start)) << found[0];
    EXPECT_EQ(found[0].size(), found_start.size() + std::string("2026-12-16T08:29:22.123Z").size())
        << found[0];
    fs::remove_all(install_);

    test::HttpsServer server(pki_->localhost,
                             [](const SeenRequest&) { return answer(200, map_body("map")); });
    test::ConnectProxy proxy;
    auto address = "127.0.0.1:" + std::to_string(proxy.port());
    test::EnvOverride env{{{"HTTPS_PROXY", "http://player:secret@" + address}}};
    auto through_proxy = run(server.port());
    EXPECT_TRUE(through_proxy.result);
    EXPECT_EQ(through_proxy.notes,
              std::vector<std::string>{"Map download through the proxy " + address + " (from HTTPS_PROXY)"});
    EXPECT_EQ(proxy.tunnels(), 1);
}

TEST_F(MapDownload, ErrorStatusesFailWithoutAFile)
{
    struct Case {
        Reply reply;
        std::string cause;
    };
    const Case cases[] = {
        {answer(404, "no such map"), "HTTP status client error (404 Not Found)"},
        {answer(500), "HTTP status server error (500 Internal Server Error)"},
        // Without a well-known phrase, the server's own is named.
        {raw("HTTP/1.1 599 Odd Failure\r\nContent-Length: 0\r\n\r\n"),
         "HTTP status server error (599 Odd Failure)"},
        // A phrase that is not UTF-8 is shown with replacement characters: it ends up in the report.
        {raw("HTTP/1.1 598 Bad \xbd Phrase\r\nContent-Length: 0\r\n\r\n"),
         "HTTP status server error (598 Bad \uFFFD Phrase)"},
        // The status is judged before the body, so a broken-off body does not hide it.
        {raw("HTTP/1.1 403 Forbidden\r\nContent-Length: 100\r\n\r\npart"),
         "HTTP status client error (403 Forbidden)"},
        // No final answer but a 2xx brings the map: a page of choices, a 304 with a body, the
        // body after a 101, a status beyond the known classes.
        {answer(300, "choices"), "HTTP status redirection (300 Multiple Choices)"},
        {raw("HTTP/1.1 304 Not Modified\r\nContent-Length: 3\r\n\r\nmap"),
         "HTTP status redirection (304 Not Modified)"},
        {raw("HTTP/1.1 101 Switching Protocols\r\n\r\nmap"),
         "HTTP status informational response (101 Switching Protocols)"},
        {raw("HTTP/1.1 650 Odd\r\nContent-Length: 3\r\n\r\nmap"), "HTTP status of no known class (650 Odd)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        fs::remove_all(install_);
        test::HttpsServer server(pki_->localhost, [&](const SeenRequest&) { return c.reply; });

        auto outcome = run(server.port());

        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error().message(), "map download returned error status");
        EXPECT_EQ(causes(outcome.result.error()), std::vector<std::string>{c.cause});
        EXPECT_EQ(outcome.out, opening_lines(server.port()));
        EXPECT_TRUE(fs::is_directory(maps_));
        EXPECT_TRUE(entries(maps_).empty());
    }
}

TEST_F(MapDownload, SuccessStatusesSaveANonEmptyBody)
{
    struct Case {
        Reply reply;
        bool saved;  // else the empty-body error
    };
    const Case cases[] = {
        {answer(200), false},
        {answer(204), false},
        {answer(202, map_body("accepted")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.status);
        fs::remove_all(install_);
        test::HttpsServer server(pki_->localhost, [&](const SeenRequest&) { return c.reply; });

        auto outcome = run(server.port());

        if (c.saved) {
            ASSERT_TRUE(outcome.result) << outcome.result.error().message();
            EXPECT_EQ(test::read_file(map_path_), c.reply.body);
            EXPECT_EQ(entries(maps_), std::vector<std::string>{"Test.SC2Map"});
        } else {
            ASSERT_FALSE(outcome.result);
            EXPECT_EQ(outcome.result.error().message(), "downloaded map file is empty");
            EXPECT_TRUE(outcome.result.error().causes().empty());
            EXPECT_EQ(outcome.out, opening_lines(server.port()));
            EXPECT_TRUE(entries(maps_).empty());
        }
    }
}

// Whether the head of the answer that curl keeps had arrived decides how a failure is named:
// curl alone knows which answers it follows and which it keeps, whatever their lines look like.
TEST_F(MapDownload, FailureAfterTheFinalHeadIsAReadErrorAndBeforeItARequestError)
{
    struct Case {
        const char* name;
        Reply first;  // the answer to /maps/Test.SC2Map
        Reply then;   // the answer to any later request
        const char* message;
    };
    const Reply no_answer = raw("no answer\r\n");
    const Case cases[] = {
        {"body broken off", raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + map_body("only this")),
         no_answer, "failed to read map download body"},
        // curl follows a Location whose value is a no-break space; the next answer never comes.
        {"redirect to an odd place",
         raw("HTTP/1.1 302 Found\r\nLocation: \xC2\xA0\r\nContent-Length: 0\r\n\r\n"), no_answer,
         "failed to request map download"},
        // A header line that reads like a redirect's status line is only a header to curl.
        {"status line among the headers",
         raw("HTTP/1.1 200 OK\r\nHTTP/1.1 302 Found: yes\r\nLocation: /maps/elsewhere\r\n"
             "Content-Length: 1000\r\n\r\n" +
             map_body("part")),
         no_answer, "failed to read map download body"},
        // The body of a redirect breaks off before curl follows it.
        {"redirect body broken off",
         raw("HTTP/1.1 302 Found\r\nLocation: /maps/elsewhere\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"),
         answer(200, map_body("map")), "failed to request map download"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install_);
        test::HttpsServer server(pki_->localhost, [&](const SeenRequest& r) {
            return r.target == "/maps/Test.SC2Map" ? c.first : c.then;
        });

        auto outcome = run(server.port());

        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error().message(), c.message);
        EXPECT_EQ(outcome.result.error().causes().size(), 1u);
        EXPECT_EQ(outcome.out, opening_lines(server.port()));
        EXPECT_TRUE(entries(maps_).empty());
    }
}

// A server that stops sending in the middle of the body is given up on once the stall limit
// has passed, long before it would go on.
TEST_F(MapDownload, StalledBodyIsGivenUpOnAfterTheStallLimit)
{
    auto stalled = raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" +
                       map_body("the first part, then nothing for a minute"));
    stalled.pieces = 2;
    stalled.pause = std::chrono::minutes(1);
    test::HttpsServer server(pki_->localhost, [&](const SeenRequest&) { return stalled; });
    MapSource source{base_url(server.port()), pki_->ca};
    source.stall_limit = std::chrono::seconds(1);

    // run_coro gives up after 20 s, long before the server would go on.
    auto outcome = run(source);

    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().message(), "failed to read map download body");
    EXPECT_TRUE(entries(maps_).empty());
}

// A download whose program is killed mid-way leaves its temporary file beside the map; the
// next download clears it away, so that the map ends up alone in the folder.
TEST_F(MapDownload, KilledDownloadLeavesNothingOnceTheNextOneSucceeds)
{
    // The first half of the answer holds its head and some of the body.
    auto stalled = raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + map_body(std::string(200, 'm')));
    stalled.pieces = 2;
    stalled.pause = std::chrono::minutes(1);
    std::atomic<int> served{0};
    test::HttpsServer server(pki_->localhost, [&](const SeenRequest&) {
        return served++ == 0 ? stalled : answer(200, map_body("map"));
    });

    auto part_on_disk = [&](long pid, const test::ProgramRun&) {
        auto names = fs::exists(maps_) ? entries(maps_) : std::vector<std::string>{};
        bool started = !names.empty() && names[0].ends_with(".part") && fs::file_size(maps_ / names[0]) > 0;
        if (started)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        return started;
    };
    auto killed =
        test::run_program(test::programs::map_fetch,
                          {install_.string(), base_url(server.port()), pki_->ca_file.string(), "Test"}, "",
                          dir_.path(), std::chrono::seconds(20), part_on_disk);
    ASSERT_EQ(killed.exit_status, -1) << killed.out << killed.err;
    auto left = entries(maps_);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with("Test.SC2Map.")) << left[0];

    auto outcome = run(server.port());

    ASSERT_TRUE(outcome.result) << outcome.result.error().message();
    EXPECT_EQ(entries(maps_), std::vector<std::string>{"Test.SC2Map"});
    EXPECT_EQ(test::read_file(map_path_), map_body("map"));
}

// Answers /maps/Test.SC2Map with a chain of `hops` redirects through /hop/N, then the map. The
// redirects answer with `status`, or 302 and 301 in turn when it is 0.
Reply redirect_chain(const SeenRequest& request, int hops, const std::string& last_scheme, unsigned status,
                     std::uint16_t port)
{
    int hop = request.target.starts_with("/hop/") ? std::stoi(request.target.substr(5)) : 0;
    if (hop == hops)
        return answer(200, map_body("map after " + std::to_string(hops)));
    auto scheme = hop + 1 == hops ? last_scheme : "https";
    return answer(status != 0    ? status
                  : hop % 2 == 0 ? 302
                                 : 301,
                  "", scheme + "://localhost:" + std::to_string(port) + "/hop/" + std::to_string(hop + 1));
}

TEST_F(MapDownload, FollowsUpToTenRedirectsOverHttpsOnly)
{
    struct Case {
        int hops;
        const char* last_scheme;
        bool succeeds;
        unsigned status = 0;
    };
    const Case cases[] = {
        {1, "https", true},
        {10, "https", true},
        {11, "https", false},
        {1, "http", false},
        // curl follows any status from 300 to 399 that names a place, these two included.
        {2, "https", true, 304},
        {2, "https", true, 305},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hops) + " to " + c.last_scheme + " by " + std::to_string(c.status));
        fs::remove_all(install_);
        std::uint16_t port = 0;
        test::HttpsServer server(pki_->localhost, [&](const SeenRequest& r) {
            return redirect_chain(r, c.hops, c.last_scheme, c.status, port);
        });
        port = server.port();

        auto outcome = run(port);

        if (c.succeeds) {
            ASSERT_TRUE(outcome.result) << outcome.result.error().message();
            EXPECT_EQ(test::read_file(map_path_), map_body("map after " + std::to_string(c.hops)));
            EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(c.hops + 1));
        } else {
            ASSERT_FALSE(outcome.result);
            EXPECT_EQ(outcome.result.error().message(), "failed to request map download");
            EXPECT_EQ(outcome.result.error().causes().size(), 1u);
            EXPECT_FALSE(fs::exists(map_path_));
        }
    }
}

TEST_F(MapDownload, CertificateMustChainToTheGivenRootsAndNameTheHost)
{
    // The platform's trust settings name the test authority: they must not be consulted.
    test::EnvOverride platform_trust{
        {{"SSL_CERT_FILE", pki_->ca_file.string()}, {"SSL_CERT_DIR", pki_->ca_file.parent_path().string()}}};
    struct Case {
        const char* name;
        const test::KeyPair* identity;
        std::string roots;
    };
    const Case cases[] = {
        {"unknown authority", &pki_->untrusted, pki_->ca},
        {"authority trusted only by the platform", &pki_->localhost, pki_->other_ca},
        {"another host name", &pki_->other_host, pki_->ca},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::HttpsServer server(*c.identity,
                                 [](const SeenRequest&) { return answer(200, map_body("map")); });

        auto outcome = run(server.port(), c.roots);

        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error().message(), "failed to request map download");
        EXPECT_EQ(outcome.out, opening_lines(server.port()));
        EXPECT_TRUE(server.requests().empty());
        EXPECT_FALSE(fs::exists(map_path_));
    }
}

TEST_F(MapDownload, ProxyFromTheEnvironment)
{
    struct Case {
        const char* variable;
        std::optional<std::string> no_proxy;
        bool tunnelled;
    };
    const Case cases[] = {
        {"HTTPS_PROXY", std::nullopt, true}, {"https_proxy", "example.invalid", true},
        {"ALL_PROXY", std::nullopt, true},   {"all_proxy", std::nullopt, true},
        {"HTTPS_PROXY", "localhost", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " with no_proxy " + c.no_proxy.value_or("unset"));
        fs::remove_all(install_);
        test::HttpsServer server(pki_->localhost,
                                 [](const SeenRequest&) { return answer(200, map_body("map")); });
        test::ConnectProxy proxy;
        test::EnvOverride env{
            {{c.variable, "http://127.0.0.1:" + std::to_string(proxy.port())}, {"NO_PROXY", c.no_proxy}}};

        auto outcome = run(server.port());
        const auto& notes = outcome.notes;

        ASSERT_TRUE(outcome.result) << outcome.result.error().message();
        EXPECT_EQ(test::read_file(map_path_), map_body("map"));
        EXPECT_EQ(proxy.tunnels(), c.tunnelled ? 1 : 0);
        // The record names the proxy that the download went through, and only that one.
        EXPECT_EQ(notes.size(), c.tunnelled ? 1u : 0u) << ::testing::PrintToString(notes);
    }
}

TEST_F(MapDownload, FolderThatCannotBeMadeFailsBeforeTheRequest)
{
    test::write_file(install_, "a file where the installation folder should be");
    test::HttpsServer server(pki_->localhost,
                             [](const SeenRequest&) { return answer(200, map_body("map")); });

    auto outcome = run(server.port());

    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().message(), "failed to create maps directory: " + path_text(maps_));
    EXPECT_EQ(outcome.result.error().causes().size(), 1u);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(MapDownload, FailedSaveLeavesNoFileAtTheMapPath)
{
    // The server changes the map folder while it answers, after the folder was made.
    struct Case {
        const char* name;
        void (*interfere)(const fs::path& maps, const fs::path& map_path);
    };
    const Case cases[] = {
        {"map folder gone", [](const fs::path& maps, const fs::path&) { fs::remove_all(maps); }},
        {"folder at the map path",
         [](const fs::path&, const fs::path& map_path) { fs::create_directories(map_path / "inner"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install_);
        test::HttpsServer server(pki_->localhost, [&](const SeenRequest&) {
            c.interfere(maps_, map_path_);
            return answer(200, map_body("map"));
        });

        auto outcome = run(server.port());

        ASSERT_FALSE(outcome.result);
        EXPECT_EQ(outcome.result.error().message(), "failed to save map to " + path_text(map_path_));
        EXPECT_EQ(outcome.result.error().causes().size(), 1u);
        EXPECT_EQ(outcome.out, opening_lines(server.port()));
        EXPECT_FALSE(fs::is_regular_file(map_path_));
        if (fs::exists(maps_)) {
            EXPECT_EQ(entries(maps_), std::vector<std::string>{"Test.SC2Map"});
        }
    }
}

}  // namespace
}  // namespace sc2v
