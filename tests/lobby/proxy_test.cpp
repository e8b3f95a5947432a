// The proxy as the record names it: its host and port, never its credentials.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lobby/proxy.hpp"

namespace sc2v {
namespace {

TEST(ProxyAddress, NamesTheHostAndPortAlone)
{
    struct Case {
        const char* value;
        std::optional<std::string> address;
    };
    const Case cases[] = {
        {"http://player:secret@proxy.example:3128", "proxy.example:3128"},
        {"proxy.example:8080", "proxy.example:8080"},
        // The port the client takes when none is given.
        {"http://proxy.example/", "proxy.example:1080"},
        {"HTTPS://proxy.example", "proxy.example:443"},
        {"socks5h://[::1]:9050", "[::1]:9050"},
        // A password holding an @ is still left out.
        {"http://player:p@ss@proxy.example:3128/path", "proxy.example:3128"},
        {"", std::nullopt},
        {"http://player:secret@", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(proxy_address(c.value), c.address);
    }
}

}  // namespace
}  // namespace sc2v
