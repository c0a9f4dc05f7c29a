// "zolt serve" under load: 20 pages follow the event stream while the page's
// script line recalls 1,000 times a second for 10 seconds. Prints how far
// behind the pages fall (the age of the recall each state they get shows:
// median and worst), beside the floor of a request that does nothing (the
// round trip of a comment line through the same main thread), and the
// server's memory before and after. Runs the real command on the loopback
// address; not a test.
//
//   serve_load_bench [PAGES] [RECALLS_PER_SECOND] [SECONDS]
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("pointer-overflow"))), apply_to = function)
#endif
#include <rapidjson/document.h>
#if defined(__clang__)
#pragma clang attribute pop
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Slot 2's counter (tests/serve/fixtures/load.zts): "s recall 1 2 N/SCALE" sets it to N.
constexpr int scale = 16384;

// The running server as start leaves it: pid for reading its memory and for the final signal and
// wait, the rest for building requests.
struct Server {
    pid_t pid = -1;
    std::string host;
    int port = 0;
    std::string token;
};

// Scans the process's /proc status file for the line that begins with `field`. std::stol skips the
// padding after the name and stops at the unit, so the number comes back in the file's own kB.
// Returns -1 when the file can't be read or has no such line.
long rss_kib(pid_t pid, const char* field = "VmRSS:") {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Forks the server with its output sent to a file, then polls that file until the address line
// shows up. Returns only with host, port and token filled in; after 30 seconds without an address
// it ends the whole benchmark.
Server start(const fs::path& folder) {
    // A stdout.txt left in this folder by an earlier process with the same pid could otherwise be
    // matched before the child truncates it.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char* name : {"load.ztt", "load.zts"})
        fs::copy_file(fs::path(ZOLT_BENCH_FIXTURES) / name, folder / name);
    fs::path out = folder / "stdout.txt";
    Server s;
    s.pid = fork();
    // The child leaves through _exit on each failure, so the parent's exit handlers and buffered
    // output, copied by fork, don't run a second time.
    if (s.pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(127);
        FILE* f = std::fopen(out.c_str(), "w");
        if (!f || dup2(fileno(f), STDOUT_FILENO) < 0) _exit(127);
        // Port 0 is passed here, and the port to connect to is read back from the printed address.
        execl(ZOLT_BENCH_ZOLT, ZOLT_BENCH_ZOLT, "serve", "load.ztt", "load.zts", "--port", "0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::regex address(R"(http://([0-9.]+):(\d+)/\?token=([0-9a-f]+))");
    for (auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        std::smatch m;
        std::string t = text.str();
        if (std::regex_search(t, m, address)) {
            s.host = m[1];
            s.port = std::stoi(m[2]);
            s.token = m[3];
            return s;
        }
    }
    std::fprintf(stderr, "serve_load_bench: zolt serve printed no address\n");
    std::exit(1);
}

// The counter the client window's Data cell shows, or -1.
long shown_counter(const std::string& json) {
    rapidjson::Document d;
    d.Parse(json.data(), json.size());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("objects")) return -1;
    for (const auto& o : d["objects"].GetArray()) {
        for (const auto& w : o["windows"].GetArray()) {
            // Closed windows and those of another kind are passed over; the search goes on through
            // the remaining objects.
            if (std::string(w["kind"].GetString()) != "client" || !w["open"].GetBool()) continue;
            const auto& columns = w["columns"].GetArray();
            for (rapidjson::SizeType c = 0; c < columns.Size(); ++c) {
                if (std::string(columns[c]["name"].GetString()) != "data") continue;
                const auto& rows = w["rows"].GetArray();
                if (rows.Empty()) return -1;
                // Cells are matched to columns by position, so the index of the "data" column
                // picks the cell in the first row.
                const char* text = rows[0]["cells"][c]["text"].GetString();
                return *text ? std::lround(std::strtod(text, nullptr)) : -1;
            }
        }
    }
    return -1;
}

// What one reader thread gathers. Only `latest` is atomic, because main polls it while the reader
// runs; the other two are read after the join. The atomic makes a Page immovable, so each is held
// by pointer, which also keeps its address fixed while the vector grows.
struct Page {
    std::vector<double> lags_ms;
    std::atomic<long> latest{-1};
    long states = 0;
};

// Sorts its own copy, so callers keep their order. The index is rounded down: with 20 values, p
// 0.99 gives 18.81 and picks index 18, and p 1.0 picks the last. An empty list gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    int pages_count = argc > 1 ? std::atoi(argv[1]) : 20;
    int rate = argc > 2 ? std::atoi(argv[2]) : 1000;
    int seconds = argc > 3 ? std::atoi(argv[3]) : 10;
    long recalls = static_cast<long>(rate) * seconds;
    // The recall number is sent as n/scale, so staying under scale keeps each value below 1. The
    // defaults give 10,000, under 16,384. An argument that isn't a number becomes 0 in atoi and is
    // refused here too.
    if (pages_count < 1 || rate < 1 || seconds < 1 || recalls >= scale) {
        std::fprintf(stderr, "usage: serve_load_bench [PAGES] [RECALLS_PER_SECOND] [SECONDS] "
                             "(fewer than %d recalls)\n", scale);
        return 2;
    }
    Server s = start(fs::temp_directory_path() / ("serve_load_bench." + std::to_string(getpid())));
    httplib::Headers headers{{"X-Zolt-Token", s.token}};
    // Puts `text` into the JSON unescaped, so callers must pass text without quotes or
    // backslashes. False means no response or a status other than 200.
    auto line = [&](httplib::Client& c, const std::string& text) {
        auto r = c.Post("/api/action", headers, "{\"op\":\"line\",\"text\":\"" + text + "\"}",
                        "application/json");
        return r && r->status == 200;
    };

    // Send time of recall n at index n; index 0 stays unused and 0 means not sent yet. Sized once
    // up front, since atomics can't be moved and the readers index it while main writes.
    std::vector<std::atomic<int64_t>> sent_ns(static_cast<size_t>(recalls) + 1);
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<Page>> pages;
    std::vector<std::thread> readers;
    for (int i = 0; i < pages_count; ++i) {
        pages.push_back(std::make_unique<Page>());
        Page* page = pages.back().get();
        // `page` is captured by value because the local pointer is gone after this pass of the
        // loop.
        readers.emplace_back([&, page] {
            httplib::Client c(s.host, s.port);
            c.set_read_timeout(30, 0);
            std::string buffer;
            c.Get("/api/events?token=" + s.token, [&](const char* data, size_t size) {
                // Taken before any parsing, so decoding this chunk doesn't add to its lags. Events
                // that complete in the same chunk share this time.
                auto now = Clock::now().time_since_epoch();
                buffer.append(data, size);
                // A chunk may hold part of an event or several. Complete ones, ended by a blank
                // line, are cut off the front, and the remainder waits for the next chunk.
                for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
                    std::string event = buffer.substr(0, end);
                    buffer.erase(0, end + 2);
                    if (!event.starts_with("event: state\ndata: ")) continue;
                    // 19 is the length of the prefix just checked: 13 characters for the event
                    // line with its newline, 6 for "data: ".
                    long n = shown_counter(event.substr(19));
                    ++page->states;
                    // Guards the index and leaves out states that show no recall of this run. A
                    // state that shows the same recall again adds another, larger age.
                    if (n > 0 && n <= recalls && sent_ns[static_cast<size_t>(n)] > 0)
                        page->lags_ms.push_back(
                            std::chrono::duration<double, std::milli>(
                                now - std::chrono::nanoseconds(sent_ns[static_cast<size_t>(n)]))
                                .count());
                    page->latest = n;
                }
                // Returning false ends the request, but this is reached only when data arrives; a
                // quiet stream ends when the server goes away.
                return !stop;
            });
        });
    }

    httplib::Client driver(s.host, s.port);
    // Without this, small requests could be held back to be merged, which would distort the round
    // trips. Keep-alive leaves connection set-up out of them.
    driver.set_tcp_nodelay(true);
    driver.set_keep_alive(true);
    std::this_thread::sleep_for(500ms);  // every page connected and idle
    std::vector<double> floor_ms;
    for (int i = 0; i < 1000; ++i) {
        auto t = Clock::now();
        if (!line(driver, "# nothing")) return 1;
        floor_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    // Read with the pages connected and the floor measured, so the difference to `after` covers
    // the recalls alone.
    long before = rss_kib(s.pid);

    auto start_time = Clock::now();
    for (long n = 1; n <= recalls; ++n) {
        // Each deadline counts from the start, so neither lateness nor rounding adds up: at 3 a
        // second, recall 1 is due at 333,333 µs and recall 3 at exactly 1,000,000. When behind,
        // the sleep returns at once and the loop catches up.
        std::this_thread::sleep_until(start_time + std::chrono::microseconds(n * 1000000 / rate));
        // Stored before the post, since a page may receive the new state before the post returns.
        sent_ns[static_cast<size_t>(n)] = Clock::now().time_since_epoch().count();
        char text[64];
        // scale is a power of two, so n/scale is exact in a double, and 17 digits carry it through
        // text unchanged: 8192 is sent as 0.5.
        std::snprintf(text, sizeof text, "s recall 1 2 %.17g", static_cast<double>(n) / scale);
        if (!line(driver, text)) {
            std::fprintf(stderr, "serve_load_bench: recall %ld was refused\n", n);
            return 1;
        }
    }
    double took = std::chrono::duration<double>(Clock::now() - start_time).count();
    auto last_sent = Clock::now();
    bool all = false;
    // Waits up to 30 seconds for each page's newest state to show the last recall; a page that
    // skipped states in between still counts.
    for (auto until = Clock::now() + 30s; !all && Clock::now() < until;
         std::this_thread::sleep_for(1ms))
        all = std::all_of(pages.begin(), pages.end(), [&](auto& p) { return p->latest == recalls; });
    double final_ms = std::chrono::duration<double, std::milli>(Clock::now() - last_sent).count();
    // Both readings need the process alive, so they come before the signal. VmHWM is the peak over
    // its whole life, start-up included.
    long after = rss_kib(s.pid);
    long peak = rss_kib(s.pid, "VmHWM:");
    // Set before the signal, so a reader that still gets data stops by itself; the server's exit
    // closes the streams of the others. Only after the joins may the pages' plain fields be read.
    stop = true;
    kill(s.pid, SIGINT);
    for (auto& r : readers) r.join();
    int status = 0;
    waitpid(s.pid, &status, 0);

    std::vector<double> lags;
    long states = 0;
    for (auto& p : pages) {
        lags.insert(lags.end(), p->lags_ms.begin(), p->lags_ms.end());
        states += p->states;
    }
    double floor_median = percentile(floor_ms, 0.5);
    std::printf("serve load: %d pages, %ld recalls in %.2f s (%d a second asked, %.0f sent)\n",
                pages_count, recalls, took, rate, static_cast<double>(recalls) / took);
    std::printf("pages behind the recalls (age of the recall a state shows, %ld states, %.0f a "
                "second a page):\n  median %.2f ms, 99th percentile %.2f ms, worst %.2f ms\n",
                states, static_cast<double>(states) / pages_count / took,
                percentile(lags, 0.5), percentile(lags, 0.99), percentile(lags, 1.0));
    std::printf("floor (a comment line's round trip): median %.3f ms\n", floor_median);
    std::printf("final state: %s %.1f ms after the last recall was sent\n",
                all ? "every page had it" : "NOT every page had it", final_ms);
    std::printf("server memory: %.1f MiB before, %.1f MiB after (peak %.1f MiB)\n", before / 1024.0,
                after / 1024.0, peak / 1024.0);
    std::printf("serve lag/floor: %.1fx\n", percentile(lags, 0.5) / floor_median);
    // Success needs the last recall on every page and a server that answers SIGINT by exiting with
    // 0; one killed by the signal counts as a failure.
    return all && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
