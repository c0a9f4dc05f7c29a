// The board between the main thread and the page's event streams: what a
// stream gets, how far behind it may fall, and that memory stays bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "zolt/cli/serve/board.h"

namespace zolt::cli::serve {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The deadline has already passed, so wait returns at once with whatever has been flushed. The two
// numbers are the state version the stream already holds and the number of the next line it wants.
Board::News now(Board& b, uint64_t state, uint64_t line) {
    return b.wait(state, line, Clock::now());
}

TEST(Board, StreamGetsOnlyTheLatestStateAndNothingUntilFlushed) {
    Board b;
    b.publish_state("one");
    EXPECT_TRUE(now(b, 0, 0).empty()) << "nothing before flush";
    b.publish_state("two");
    b.flush();
    Board::News n = now(b, 0, 0);
    ASSERT_TRUE(n.state);
    EXPECT_EQ(*n.state, "two");
    // "one" was replaced before any flush, so it never became a version: the first flush makes
    // version 1 out of "two" alone.
    EXPECT_EQ(n.state_version, 1u);
    // The same text again is no news; a stream that has it waits.
    b.publish_state("two");
    b.flush();
    EXPECT_TRUE(now(b, 1, 0).empty());
    b.publish_state("three");
    b.flush();
    n = now(b, 1, 0);
    ASSERT_TRUE(n.state);
    EXPECT_EQ(n.state_version, 2u);
}

TEST(Board, LinesComeInOrderAndAStreamFarBehindIsToldHowManyItMissed) {
    Board::Limits limits;
    limits.lines = 10;
    limits.lines_per_news = 4;
    Board b(limits);
    for (int i = 0; i < 25; ++i) b.add_line("event", "line " + std::to_string(i));
    b.flush();
    Board::News n = now(b, 0, 0);
    EXPECT_EQ(n.skipped, 15u);
    ASSERT_EQ(n.lines.size(), 4u);
    EXPECT_EQ(n.lines[0]->text, "line 15");
    EXPECT_EQ(n.lines[3]->text, "line 18");
    // Passing next_line back is how a stream moves on: it is 19 here, and nothing was dropped in
    // between, so skipped falls to 0.
    n = now(b, 0, n.next_line);
    EXPECT_EQ(n.skipped, 0u);
    ASSERT_EQ(n.lines.size(), 4u);
    EXPECT_EQ(n.lines[0]->text, "line 19");
    // A stream that is up to date gets nothing more.
    n = now(b, 0, 25);
    EXPECT_TRUE(n.empty());
}

TEST(Board, MemoryIsBoundedByItsLimitsWhateverTheNumberOfUpdates) {
    Board::Limits limits;
    limits.lines = 100;
    limits.line_bytes = 4096;
    Board b(limits);
    std::string text(100, 'x');
    size_t after_few = 0;
    for (int round = 0; round < 2000; ++round) {
        for (int i = 0; i < 20; ++i) b.add_line("event", text);
        b.publish_state("state " + std::to_string(round));
        b.flush();
        // Each round offers 2000 bytes of line text against a limit of 4096, so by round 10 the
        // limit is long reached and this reading is the plateau that the remaining rounds must not
        // exceed.
        if (round == 10) after_few = b.bytes_held();
    }
    EXPECT_LE(b.bytes_held(), after_few);
    EXPECT_LE(b.bytes_held(), limits.line_bytes + 64);
}

TEST(Board, LinesAddedFasterThanFlushedAreBoundedAndCountedAsMissed) {
    Board::Limits limits;
    limits.lines = 10;
    Board b(limits);
    b.add_line("event", "kept before");
    b.flush();
    size_t held = b.bytes_held();
    for (int i = 0; i < 1000; ++i) b.add_line("event", std::to_string(i));
    // The ten newest wait, three bytes each.
    EXPECT_LE(b.bytes_held(), held + 10 * 3);
    b.flush();
    Board::News n = now(b, 0, 0);
    // In all 1001 lines were added and ten survive. The missed ones are 0 to 990 in the board's
    // numbering: "kept before", although it was flushed, and the texts "0" to "989".
    EXPECT_EQ(n.skipped, 991u);
    ASSERT_EQ(n.lines.size(), 10u);
    EXPECT_EQ(n.lines.front()->text, "990");
    EXPECT_EQ(n.lines.back()->text, "999");
}

TEST(Board, WaitEndsWithNewsOrClosingOrItsTime) {
    Board b;
    auto start = Clock::now();
    EXPECT_TRUE(b.wait(0, 0, start + 20ms).empty());
    EXPECT_GE(Clock::now() - start, 20ms);

    std::thread publisher([&] {
        std::this_thread::sleep_for(10ms);
        b.add_line("event", "hello");
        b.flush();
    });
    // The 60 seconds only bound a failure; the flush in the other thread is what should end the
    // wait.
    Board::News n = b.wait(0, 0, Clock::now() + 60s);
    publisher.join();
    ASSERT_EQ(n.lines.size(), 1u);

    std::thread closer([&] {
        std::this_thread::sleep_for(10ms);
        b.close();
    });
    n = b.wait(0, 1, Clock::now() + 60s);
    closer.join();
    EXPECT_TRUE(n.closed);
}

}  // namespace
}  // namespace zolt::cli::serve
