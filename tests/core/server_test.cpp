// Which addresses count as this machine, and which origins may call.
#include <gtest/gtest.h>

#include "server/http_server.hpp"

namespace kestrune::server {
namespace {

TEST(ServerAddress, OnlyLoopbackAddressesGoWithoutAWarning) {
    struct Case {
        const char* address;
        bool loopback;
    };
    for (const auto& c : std::vector<Case>{{"127.0.0.1", true},
                                           {"127.45.6.7", true},
                                           {"::1", true},
                                           {"[::1]", true},
                                           {"localhost", true},
                                           {"0.0.0.0", false},
                                           {"::", false},
                                           {"192.168.1.20", false},
                                           {"128.0.0.1", false},
                                           {"fe80::1", false},
                                           {"example.org", false},
                                           {"", false}})
        EXPECT_EQ(is_loopback(c.address), c.loopback) << c.address;
}

// decide_origin gives a verdict and the origin to send back in the header. A refused origin still
// gets a header, the localhost one, even when the list does not contain it.
TEST(ServerOrigin, ListedOriginsAndThisMachinesPagesAreEchoed) {
    const std::vector<std::string> fallback = {"http://localhost"};
    struct Case {
        std::vector<std::string> allowed;
        std::string origin;
        bool allowed_result;
        std::string header;
    };
    const std::vector<Case> cases = {
        {fallback, "", true, "http://localhost"},  // curl and scripts send none
        {fallback, "http://localhost", true, "http://localhost"},
        {fallback, "http://127.0.0.1", true, "http://127.0.0.1"},
        {fallback, "http://127.0.0.1:8080", true, "http://127.0.0.1:8080"},
        {fallback, "moz-extension://1234", true, "moz-extension://1234"},
        {fallback, "http://localhost:3000", false, "http://localhost"},
        {fallback, "http://127.0.0.1.evil.example", false, "http://localhost"},
        {{"https://reader.example"}, "chrome-extension://abc", false, "http://localhost"},
        {{"https://reader.example"}, "https://reader.example", true, "https://reader.example"},
        {{"*"}, "https://any.example", true, "*"},
    };
    for (const auto& c : cases) {
        auto d = decide_origin(c.allowed, c.origin);
        EXPECT_EQ(d.allowed, c.allowed_result) << c.origin;
        EXPECT_EQ(d.allow_origin, c.header) << c.origin;
    }
}

}  // namespace
}  // namespace kestrune::server
