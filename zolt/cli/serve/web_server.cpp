/*
 * Serves a page, its script and style, a stream of events and a route for actions over HTTP.
 * start() copies the settings, registers the routes, binds, fills the policy and only then starts
 * the listening thread, so the handlers read all of these without a lock. A request first passes
 * the policy check. An action then goes through the mailbox and its reply comes back as JSON,
 * while a stream repeatedly waits on the board and sends what is new. stop() ends listening and
 * joins the thread, and the destructor calls it too.
 */
#include "web_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "json.h"

namespace zolt::cli::serve {

namespace {

constexpr int forbidden = 403;
constexpr int busy = 503;
// How long a request waits for the main thread before it is given up.
constexpr std::chrono::milliseconds patience{10000};
// A stream with nothing to send says so this often, so a vanished page is noticed.
constexpr std::chrono::seconds keepalive{2};
// A stream sends at most once per gap: what comes meanwhile goes together
// (the latest state and every line), so a page is not sent a thousand
// events a second however fast the patch changes.
constexpr std::chrono::milliseconds stream_gap{10};
// An open stream holds a worker for as long as it lasts. With the default limit of 32 streams, 16
// of the 48 threads stay free for pages and actions, so this must stay above max_streams.
constexpr size_t worker_threads = 48;

const char* const token_placeholder = "__ZOLT_TOKEN__";

// After a replacement the search goes on from the same position, where the token now stands, so
// the token must not contain the placeholder itself.
std::string with_token(std::string html, const std::string& token) {
    std::string_view mark = token_placeholder;
    for (size_t at = html.find(mark); at != std::string::npos; at = html.find(mark, at))
        html.replace(at, mark.size(), token);
    return html;
}

// The writer escapes line breaks inside strings, so the JSON stays on one line. A raw line break
// would end the event's data field early.
std::string lines_event(const Board::News& n) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    w.StartObject();
    w.Key("skipped");
    w.Uint64(n.skipped);
    w.Key("lines");
    w.StartArray();
    for (const auto& line : n.lines) {
        w.StartObject();
        w.Key("kind");
        w.String(line->kind.data(), static_cast<rapidjson::SizeType>(line->kind.size()));
        w.Key("text");
        w.String(line->text.data(), static_cast<rapidjson::SizeType>(line->text.size()));
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return out.GetString();
}

void set_json(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
}

}  // namespace

struct WebServer::Impl {
    Impl(Board& b, Mailbox& m) : board(b), mailbox(m) {}

    Board& board;
    Mailbox& mailbox;
    ServerSettings settings;
    Policy policy;
    std::string html;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<int> streams{0};

    void routes();
    void stream(httplib::Response& res);
};

void WebServer::Impl::routes() {
    // Not the library's default, which lets another program bind the same
    // port beside this one (and take its requests).
    server.set_socket_options([](socket_t sock) {
        // SO_REUSEADDR lets a restarted server bind while connections of the last run are still in
        // TIME_WAIT.
        int on = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    // Replies are small and a page waits for each: no waiting to fill a packet.
    server.set_tcp_nodelay(true);
    server.new_task_queue = [] { return new httplib::ThreadPool(worker_threads); };
    server.set_payload_max_length(settings.max_request_bytes);
    server.set_keep_alive_max_count(1000);
    // The content policy admits scripts and styles from this server only and none inline, so the
    // page needs page.js and page.css as routes of their own.
    server.set_default_headers({
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "DENY"},
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy",
         "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; form-action 'none'"},
    });

    // Runs before the routes: Unhandled lets the request go on to its route, Handled ends it with
    // the 403 set here.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        RequestFacts facts;
        facts.host = req.get_header_value("Host");
        facts.origin = req.get_header_value("Origin");
        facts.fetch_site = req.get_header_value("Sec-Fetch-Site");
        // The header wins when both are present. The parameter serves page loads and a browser's
        // EventSource, which can't set headers of their own.
        facts.token = req.has_header("X-Zolt-Token") ? req.get_header_value("X-Zolt-Token")
                                                       : req.get_param_value("token");
        std::string why = refusal(policy, facts);
        if (why.empty()) return httplib::Server::HandlerResponse::Unhandled;
        set_json(res, error_reply(forbidden, why));
        return httplib::Server::HandlerResponse::Handled;
    });
    // Also called for error statuses set by the handlers here. A reply that already has a body,
    // such as the 403 or the 415, keeps it.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        std::string what = res.status == 413 ? "the request is too large"
                           : res.status == 404 ? "no such page"
                                               : "the request can't be read";
        set_json(res, error_reply(res.status, what));
    });

    server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(html, "text/html; charset=utf-8");
    });
    server.Get("/page.js", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(settings.page.script, "text/javascript; charset=utf-8");
    });
    server.Get("/page.css", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(settings.page.style, "text/css; charset=utf-8");
    });
    server.Get("/api/events",
               [this](const httplib::Request&, httplib::Response& res) { stream(res); });
    server.Post("/api/action", [this](const httplib::Request& req, httplib::Response& res) {
        std::string type = req.get_header_value("Content-Type");
        // A prefix test, so "application/json; charset=utf-8" passes too. Browsers send this type
        // across origins only after a preflight request.
        if (!type.starts_with("application/json")) {
            set_json(res, error_reply(415, "a request is sent as application/json"));
            return;
        }
        set_json(res, mailbox.ask(req.body, patience));
    });
}

// The event stream: the latest state whenever it changes, and the lines in
// order, each as a server-sent event.
void WebServer::Impl::stream(httplib::Response& res) {
    // fetch_add returns the count before this stream: with a limit of 32, the one that reads 32 is
    // the thirty-third and takes its count back.
    if (streams.fetch_add(1) >= settings.max_streams) {
        streams.fetch_sub(1);
        set_json(res, error_reply(busy, "too many pages are open"));
        return;
    }
    struct Seen {
        uint64_t state = 0;
        uint64_t line = 0;
        std::chrono::steady_clock::time_point sent{};
    };
    // Shared because the provider outlives this call and std::function needs a capture it can
    // copy. The count taken above is given back by the last callback, which the library runs when
    // it is done with the response, however the stream ended.
    auto seen = std::make_shared<Seen>();
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, seen](size_t, httplib::DataSink& sink) {
            // Sleeping before the wait lets changes gather into one event. The first pass doesn't
            // sleep, since `sent` starts at the clock's epoch.
            std::this_thread::sleep_until(seen->sent + stream_gap);
            Board::News n =
                board.wait(seen->state, seen->line, std::chrono::steady_clock::now() + keepalive);
            if (n.closed) {
                sink.done();
                return true;
            }
            std::string out;
            if (n.state) out += "event: state\ndata: " + *n.state + "\n\n";
            if (!n.lines.empty() || n.skipped > 0)
                out += "event: lines\ndata: " + lines_event(n) + "\n\n";
            // A line that starts with a colon is a comment the browser ignores, but writing it
            // shows whether the connection still holds.
            if (out.empty()) out = ":\n\n";
            if (!sink.write(out.data(), out.size())) return false;
            seen->state = n.state_version;
            seen->line = n.next_line;
            seen->sent = std::chrono::steady_clock::now();
            return true;
        },
        [this](bool) { streams.fetch_sub(1); });
}

WebServer::WebServer(Board& board, Mailbox& mailbox)
    : impl_(std::make_unique<Impl>(board, mailbox)) {}

// Destroying a std::thread that is still joinable would end the program.
WebServer::~WebServer() {
    stop();
}

bool WebServer::start(const ServerSettings& settings, std::string& error) {
    Impl& s = *impl_;
    s.settings = settings;
    s.html = with_token(settings.page.html, settings.token);
    s.routes();
    if (settings.port == 0) {
        s.port = s.server.bind_to_any_port(settings.host);
    } else {
        s.port = s.server.bind_to_port(settings.host, settings.port) ? settings.port : -1;
    }
    // No thread runs yet, so a later stop() finds nothing to join.
    if (s.port < 0) {
        error = "can't listen on " + host_and_port(settings.host, settings.port) +
                " (the port is taken, or the address is not this machine's)";
        return false;
    }
    s.policy.token = settings.token;
    // Taken from the bound port, as settings.port may be 0.
    s.policy.port = s.port;
    s.policy.any_host = settings.host == "0.0.0.0" || settings.host == "::";
    s.policy.hosts = {settings.host};
    s.thread = std::thread([&s] { s.server.listen_after_bind(); });
    // Stopping a server that has not begun to listen would not stop it.
    while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

int WebServer::port() const {
    return impl_->port;
}

void WebServer::stop() {
    Impl& s = *impl_;
    if (!s.thread.joinable()) return;
    s.server.stop();
    s.thread.join();
}

}  // namespace zolt::cli::serve
