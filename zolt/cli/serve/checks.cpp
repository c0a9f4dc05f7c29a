/*
 * Decides from a request's token and headers whether it may go on. refusal checks the token, the
 * Host, the Origin and then the fetch site, and answers with the first reason it finds. Host names
 * are compared together with the port, as host_and_port writes them, and without regard to case.
 */
#include "checks.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>

namespace zolt::cli::serve {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

const char* const loopback_names[] = {"127.0.0.1", "localhost", "::1"};

// The port must be there: with port 8000, "LOCALHOST:8000" passes and a bare "localhost" doesn't.
// With any_host only an empty header fails.
bool host_allowed(const Policy& p, const std::string& host_header) {
    if (p.any_host) return !host_header.empty();
    std::string given = lower(host_header);
    auto named = [&](const std::string& name) { return given == lower(host_and_port(name, p.port)); };
    for (const char* name : loopback_names)
        if (named(name)) return true;
    return std::any_of(p.hosts.begin(), p.hosts.end(), named);
}

}  // namespace

std::string new_token() {
    try {
        std::random_device source("/dev/urandom");
        std::string token;
        for (int i = 0; i < 4; ++i) {
            char part[9];
            // Padded to eight digits, so four parts always make 32; the ninth char holds the
            // terminating zero.
            std::snprintf(part, sizeof part, "%08x", static_cast<uint32_t>(source()));
            token += part;
        }
        return token;
    } catch (const std::exception&) {
        return {};
    }
}

bool token_matches(std::string_view token, std::string_view given) {
    // An empty token matches nothing, not even an empty one given, so a failed new_token can't let
    // requests in.
    if (token.empty() || given.size() != token.size()) return false;
    // Gathers the differing bits of every pair instead of returning at the first mismatch.
    unsigned char differ = 0;
    for (size_t i = 0; i < token.size(); ++i)
        differ |= static_cast<unsigned char>(token[i] ^ given[i]);
    return differ == 0;
}

std::string refusal(const Policy& p, const RequestFacts& r) {
    if (!token_matches(p.token, r.token)) return "the page's address with its token is needed";
    if (!host_allowed(p, r.host)) return "the request names another server";
    // A page's own requests carry its origin or none; a browser marks what
    // another site's page sends.
    if (!r.origin.empty() && lower(r.origin) != "http://" + lower(r.host))
        return "requests from another origin are refused";
    // Browsers send "none" when the user opens the address directly, for example by typing it.
    if (!r.fetch_site.empty() && r.fetch_site != "same-origin" && r.fetch_site != "none")
        return "requests from another site are refused";
    return {};
}

bool is_loopback(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return lower(host) == "localhost";
}

std::string host_and_port(const std::string& host, int port) {
    // Only an IPv6 address has a colon in it: "::1" with port 8000 gives "[::1]:8000".
    bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace zolt::cli::serve
