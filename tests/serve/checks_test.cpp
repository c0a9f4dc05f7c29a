// Who may use the page: the token, the Host header and the origin.
#include <gtest/gtest.h>

#include <set>

#include "zolt/cli/serve/checks.h"

namespace zolt::cli::serve {
namespace {

// Has the shape new_token gives: 32 lowercase hex digits.
const std::string token = "0123456789abcdef0123456789abcdef";

Policy loopback_policy() {
    Policy p;
    p.token = token;
    p.port = 8642;
    p.hosts = {"127.0.0.1"};
    return p;
}

TEST(Checks, RequestsAreRefusedUnlessTheyComeFromThePageWithItsToken) {
    struct Case {
        const char* what;
        RequestFacts request;
        bool allowed;
    };
    // The fields are the Host header, the origin, the Sec-Fetch-Site value and the token. Each
    // refused case differs from "the page itself" in one field only, so a failure points at the
    // check that let it through.
    const Case cases[] = {
        {"the page itself", {"127.0.0.1:8642", "", "", token}, true},
        {"the page by name", {"localhost:8642", "", "", token}, true},
        {"the page over IPv6", {"[::1]:8642", "", "", token}, true},
        {"its own script's request", {"127.0.0.1:8642", "http://127.0.0.1:8642", "same-origin", token}, true},
        {"the address typed", {"127.0.0.1:8642", "", "none", token}, true},
        {"no token", {"127.0.0.1:8642", "", "", ""}, false},
        {"a wrong token", {"127.0.0.1:8642", "", "", "0123456789abcdef0123456789abcdee"}, false},
        {"the token cut short", {"127.0.0.1:8642", "", "", token.substr(0, 31)}, false},
        {"the token and more", {"127.0.0.1:8642", "", "", token + "0"}, false},
        {"another port", {"127.0.0.1:8643", "", "", token}, false},
        {"another server's name", {"evil.example:8642", "", "", token}, false},
        {"no Host header", {"", "", "", token}, false},
        {"another origin", {"127.0.0.1:8642", "http://evil.example", "", token}, false},
        {"another port's origin", {"127.0.0.1:8642", "http://127.0.0.1:9000", "", token}, false},
        {"a null origin", {"127.0.0.1:8642", "null", "", token}, false},
        {"another site", {"127.0.0.1:8642", "", "cross-site", token}, false},
        {"a sibling site", {"127.0.0.1:8642", "", "same-site", token}, false},
    };
    Policy p = loopback_policy();
    for (const Case& c : cases)
        EXPECT_EQ(refusal(p, c.request).empty(), c.allowed) << c.what;
}

TEST(Checks, HostGivenOrEveryAddressWidensTheHostNamesOnly) {
    Policy p = loopback_policy();
    p.hosts = {"192.0.2.7"};
    EXPECT_TRUE(refusal(p, {"192.0.2.7:8642", "", "", token}).empty());
    EXPECT_FALSE(refusal(p, {"192.0.2.8:8642", "", "", token}).empty());
    // Accepting every host name lifts that one check. The token is still compared, and an origin
    // must still agree with the request's own Host: a page from b.example may not post to
    // a.example, though both names would be accepted as hosts.
    p.any_host = true;
    EXPECT_TRUE(refusal(p, {"anything.example:8642", "", "", token}).empty());
    EXPECT_FALSE(refusal(p, {"anything.example:8642", "", "", "x"}).empty());
    EXPECT_FALSE(refusal(p, {"a.example:8642", "http://b.example:8642", "", token}).empty());
}

TEST(Checks, TokensAreLongRandomAndHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string t = new_token();
        ASSERT_EQ(t.size(), 32u);
        // Finding no character outside the set means the whole token is lowercase hex, so it can
        // stand in a URL without escaping.
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_FALSE(token_matches("", ""));
}

TEST(Checks, AddressesAndLoopback) {
    EXPECT_EQ(host_and_port("127.0.0.1", 80), "127.0.0.1:80");
    // An IPv6 address goes in brackets, or its own colons would run into the one before the port.
    EXPECT_EQ(host_and_port("::1", 80), "[::1]:80");
    for (const char* h : {"127.0.0.1", "127.1.2.3", "localhost", "::1", "LOCALHOST"})
        EXPECT_TRUE(is_loopback(h)) << h;
    for (const char* h : {"0.0.0.0", "::", "192.0.2.1", "128.0.0.1", "127.example", "::2"})
        EXPECT_FALSE(is_loopback(h)) << h;
}

}  // namespace
}  // namespace zolt::cli::serve
