// The page's requests on their way to the main thread: each is carried out
// once, in order, and one given up or refused is never carried out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zolt/cli/serve/mailbox.h"

namespace zolt::cli::serve {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Mailbox, RequestsAreCarriedOutInOrderAndAnswered) {
    Mailbox m;
    std::vector<std::string> seen;
    // ask blocks until its reply is there, so the requests arrive one by one; the reply's body
    // shows that each answer went back to its own request.
    std::thread asker([&] {
        for (int i = 0; i < 3; ++i) {
            Reply r = m.ask("r" + std::to_string(i), 60s);
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.body, "done r" + std::to_string(i));
        }
    });
    // wait may also end by its time with nothing to serve, so the loop counts requests, not turns.
    // The handler runs inside serve on this thread, which is why seen needs no lock.
    while (seen.size() < 3) {
        m.wait(Clock::now() + 10ms);
        m.serve([&](const std::string& req) {
            seen.push_back(req);
            return Reply{200, "done " + req};
        });
    }
    asker.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"r0", "r1", "r2"}));
}

TEST(Mailbox, ARequestGivenUpIsNeverCarriedOut) {
    Mailbox m;
    // Nobody serves, so the patience of 20 ms runs out and the request is withdrawn. The serve
    // below must find nothing, or the page would be told 503 for something that then happened.
    Reply r = m.ask("late", 20ms);
    EXPECT_EQ(r.status, 503);
    int ran = 0;
    EXPECT_EQ(m.serve([&](const std::string&) {
        ++ran;
        return Reply{};
    }),
              0u);
    EXPECT_EQ(ran, 0);
}

TEST(Mailbox, ARequestTakenIsWaitedForPastItsPatience) {
    Mailbox m;
    Reply reply;
    std::thread asker([&] { reply = m.ask("slow", 20ms); });
    // serve returns how many requests it carried out, so this repeats until "slow" is taken. The
    // handler then runs for 100 ms, five times the patience, and the asker must still get its real
    // answer.
    while (m.serve([](const std::string&) {
        std::this_thread::sleep_for(100ms);
        return Reply{200, "finished"};
    }) == 0)
        m.wait(Clock::now() + 5ms);
    asker.join();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "finished");
}

TEST(Mailbox, ClosingRefusesWaitingAndLaterRequests) {
    Mailbox m;
    std::atomic<int> refused{0};
    std::thread asker([&] {
        if (m.ask("waiting", 60s).status == 503) ++refused;
    });
    // Gives the asker time to be waiting when close comes. Should it be late, ask is refused after
    // closing too, so the result is the same.
    std::this_thread::sleep_for(20ms);
    m.close();
    asker.join();
    EXPECT_EQ(m.ask("after", 60s).status, 503);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(m.serve([](const std::string&) { return Reply{}; }), 0u);
}

TEST(Mailbox, AnArrivingRequestEndsTheMainThreadsWait) {
    Mailbox m;
    std::thread asker([&] {
        std::this_thread::sleep_for(10ms);
        m.ask("now", 60s);
    });
    auto start = Clock::now();
    m.wait(start + 60s);
    // Half the deadline tells a wait ended by the request from one that ran its full 60 seconds.
    EXPECT_LT(Clock::now() - start, 30s);
    while (m.serve([](const std::string&) { return Reply{}; }) == 0) m.wait(Clock::now() + 5ms);
    asker.join();
}

}  // namespace
}  // namespace zolt::cli::serve
