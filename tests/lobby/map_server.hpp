#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Real peers for the map download: certificates from a test authority, an HTTPS server and a
// CONNECT proxy, each on 127.0.0.1 with an ephemeral port and a thread of its own.
namespace sc2v::test {

// A certificate and its private key, both PEM.
struct KeyPair {
    std::string cert;
    std::string key;
};

// The certificates the tests use, made with the openssl program in `folder`.
struct TestPki {
    std::string ca;        // the authority the tests trust
    std::string other_ca;  // an authority the client does not trust
    std::filesystem::path ca_file;
    KeyPair localhost;   // for "localhost", issued by `ca`
    KeyPair other_host;  // for "elsewhere.invalid", issued by `ca`
    KeyPair untrusted;   // for "localhost", issued by `other_ca`

    static TestPki make(const std::filesystem::path& folder);
};

// One request as the server read it.
struct SeenRequest {
    std::string method;
    std::string target;
    unsigned version = 0;                                      // 11 for HTTP/1.1
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names in lower case
};

// What the server answers.
struct Reply {
    unsigned status = 200;
    std::string body;
    std::string location;                // a Location header when not empty
    std::string raw;                     // when not empty, sent as it is instead, and the connection closed
    int pieces = 1;                      // `raw` is sent in this many pieces...
    std::chrono::milliseconds pause{0};  // ...with this pause between them
};

class Loop;

// An HTTPS/1.1 server answering every request with `answer`, called on the server's thread.
class HttpsServer {
public:
    HttpsServer(const KeyPair& identity, std::function<Reply(const SeenRequest&)> answer);
    ~HttpsServer();
    std::uint16_t port() const;
    std::vector<SeenRequest> requests() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<Loop> loop_;
};

// A proxy that opens CONNECT tunnels to ports on 127.0.0.1 and counts them.
class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy();
    std::uint16_t port() const;
    int tunnels() const { return *tunnels_; }

private:
    std::shared_ptr<std::atomic<int>> tunnels_;
    std::unique_ptr<Loop> loop_;
};

// Sets environment variables for its lifetime (nullopt removes one) and restores them after.
class EnvOverride {
public:
    EnvOverride(const std::vector<std::pair<std::string, std::optional<std::string>>>& values);
    ~EnvOverride();
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Sends what the process writes to standard output to a file, or to a pseudo-terminal when
// `terminal` is set, until `text` is called.
class StdoutCapture {
public:
    explicit StdoutCapture(bool terminal = false);
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    std::string text();  // stops the capture and yields what was written

private:
    void restore();

    int saved_ = -1;
    std::FILE* file_ = nullptr;
    int terminal_ = -1;  // the pseudo-terminal's master side
};

}  // namespace sc2v::test
