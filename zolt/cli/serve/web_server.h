// The HTTP server of the page. Its threads never touch the patch: requests
// go through the mailbox to the main thread, and the event streams send what
// the main thread put on the board.
#pragma once

#include <memory>
#include <string>

#include "board.h"
#include "checks.h"
#include "mailbox.h"

namespace zolt::cli::serve {

// The page's files, read once at start; no other file is served.
struct PageFiles {
    std::string html, script, style;
};

struct ServerSettings {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    std::string token;
    PageFiles page;
    size_t max_request_bytes = 64 * 1024;
    int max_streams = 32;  // event streams at once; more are refused (503)
};

class WebServer {
public:
    WebServer(Board& board, Mailbox& mailbox);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Main thread. Binds and starts serving on a thread of its own. False
    // with `error` set when the address can't be bound.
    bool start(const ServerSettings& settings, std::string& error);
    // The port bound (the one chosen when 0 was asked for).
    int port() const;
    // Main thread. Stops serving and joins the server's threads. Close the
    // board and the mailbox first, so that no thread is left waiting.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zolt::cli::serve
