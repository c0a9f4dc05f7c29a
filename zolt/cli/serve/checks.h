// Who may use the page: the random token in its address, and requests only
// from the page itself (its own host name and origin).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zolt::cli::serve {

// Any thread. 32 hex digits (128 bits) from the system's random source;
// empty when it can't be read.
std::string new_token();
// Any thread. Whether `given` is `token`, in a time that doesn't tell how
// much of it matched.
bool token_matches(std::string_view token, std::string_view given);

struct Policy {
    std::string token;
    int port = 0;
    // Host names a request may name besides the loopback ones (the --host address).
    std::vector<std::string> hosts;
    // Bound to every address (0.0.0.0, ::): any host name is the server's.
    bool any_host = false;
};

struct RequestFacts {
    std::string host;            // the Host header
    std::string origin;          // the Origin header, empty when none
    std::string fetch_site;      // the Sec-Fetch-Site header, empty when none
    std::string token;           // the token given ("token" parameter or X-Zolt-Token header)
};

// Any thread. Why the request is refused, or empty when it may go on:
// a wrong or missing token, a Host header that names another server (a name
// that resolves here by a trick of the name service), or a request that a
// page of another origin sent.
std::string refusal(const Policy& policy, const RequestFacts& request);

// Whether `host` (an address as given to --host) is a loopback one.
bool is_loopback(const std::string& host);
// "HOST:PORT", with brackets around an IPv6 address.
std::string host_and_port(const std::string& host, int port);

}  // namespace zolt::cli::serve
