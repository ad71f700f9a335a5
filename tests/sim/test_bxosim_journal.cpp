// The packet journal as its readers see it: whole lines, and every request
// whose reply came already in it, while the simulator runs (the file then
// ends in unused zeros), after it was killed, and after an orderly stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "BxoSimHarness.h"
#include "SimClient.h"
#include "TestSupport.h"

namespace {

using vantis::test::BxoSimHarness;
using namespace vantis::test::simclient;

constexpr std::uint16_t kPing = 0x0FFF;
// The file grows by this much (the simulator's chunk).
constexpr std::size_t kChunk = 1u << 20;

// A line as the simulator writes it: one flat JSON object.
bool isWholeLine(const std::string &line) {
  return line.size() > 2 && line.front() == '{' && line.back() == '}' &&
         line.find('\0') == std::string::npos && !BxoSimHarness::jsonField(line, "replyBytes").empty();
}

class BxoSimJournalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_sim.start()) << m_sim.log(); }
  void TearDown() override { EXPECT_TRUE(m_sim.stop()) << m_sim.log(); }

  std::string raw() const {
    const std::string path = m_sim.journalPath();
    return vantis::test::fileExists(path) ? vantis::test::readFile(path) : std::string();
  }
  // The text before the first zero byte.
  std::string text() const {
    const std::string bytes = raw();
    return bytes.substr(0, bytes.find('\0'));
  }
  // A ping with the sequence; false when no reply came.
  static bool ping(Channel &ch, std::uint16_t sequence) {
    const Bytes reply = ch.exchange(packet(16, kPing, sequence));
    return reply.size() == 16 && u16(reply, 2) == sequence;
  }
  void expectSequences(const std::vector<std::string> &lines, const std::vector<int> &sequences) {
    ASSERT_EQ(lines.size(), sequences.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(isWholeLine(lines[i])) << lines[i];
      EXPECT_EQ(BxoSimHarness::jsonField(lines[i], "seq"), std::to_string(sequences[i])) << i;
    }
  }

  BxoSimHarness m_sim;
};

// Past the first chunk, with a reader polling the file all along: it only
// ever sees whole lines, never fewer than before, and each reply's request
// is in the journal when the reply is in.
TEST_F(BxoSimJournalTest, ReadersSeeWholeLinesAndEachAnsweredRequestAcrossGrowth) {
  std::atomic<bool> done{false};
  std::atomic<int> brokenLines{0}, shrinks{0}, reads{0};
  std::thread reader([&] {
    std::size_t seen = 0;
    while (!done) {
      const std::vector<std::string> lines = m_sim.journal();
      for (const std::string &line : lines)
        if (!isWholeLine(line)) ++brokenLines;
      if (lines.size() < seen) ++shrinks;
      seen = lines.size();
      ++reads;
    }
  });
  Channel ch(m_sim.nodePath(0));
  ASSERT_TRUE(ch.connected());
  int sent = 0;
  // Until the lines fill more than one chunk (a few thousand pings).
  while (text().size() <= kChunk + kChunk / 4 && sent < 60000) {
    for (int i = 0; i < 200; ++i, ++sent) ASSERT_TRUE(ping(ch, static_cast<std::uint16_t>(sent)));
    const std::vector<std::string> lines = m_sim.journal();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(sent));
    EXPECT_EQ(BxoSimHarness::jsonField(lines.back(), "seq"), std::to_string(sent - 1));
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(brokenLines.load(), 0);
  EXPECT_EQ(shrinks.load(), 0);

  // Running: the file is whole chunks, the rest past the lines unused zeros.
  const std::string bytes = raw();
  const std::string lines = text();
  EXPECT_GT(lines.size(), kChunk);
  EXPECT_EQ(bytes.size() % kChunk, 0u);
  EXPECT_EQ(bytes.find_first_not_of('\0', lines.size()), std::string::npos);

  // An orderly stop cuts the tail: the file is its lines.
  ASSERT_TRUE(m_sim.stop()) << m_sim.log();
  EXPECT_EQ(raw(), lines);
  EXPECT_EQ(lines.back(), '\n');
  EXPECT_EQ(m_sim.journal().size(), static_cast<std::size_t>(sent));
}

// A killed simulator leaves every line whose reply went out; the next run
// writes on after them, past a line the killed one may have been writing.
TEST_F(BxoSimJournalTest, KilledSimulatorKeepsEveryLineAndTheNextRunGoesOnAfterThem) {
  {
    Channel ch(m_sim.nodePath(0));
    for (int sequence = 1; sequence <= 3; ++sequence) ASSERT_TRUE(ping(ch, static_cast<std::uint16_t>(sequence)));
  }
  ASSERT_EQ(::kill(m_sim.pid(), SIGKILL), 0);
  m_sim.stop();
  const std::string kept = text();
  expectSequences(m_sim.journal(), {1, 2, 3});
  EXPECT_EQ(raw().size(), kChunk);
  EXPECT_EQ(raw().find_first_not_of('\0', kept.size()), std::string::npos);

  // What a run killed inside a line leaves (its first byte is stored last),
  // and what a writer cut short without the zero tail leaves.
  const std::vector<std::string> brokenTails = {std::string("\0\"time\":\"2026-01-01T00:00", 25) +
                                                    std::string(100, '\0'),
                                                "{\"time\":\"2026-01-01T00:00"};
  std::vector<int> expected = {1, 2, 3};
  int sequence = 10;
  for (const std::string &tail : brokenTails) {
    vantis::test::writeFile(m_sim.journalPath(), text() + tail);
    ASSERT_TRUE(m_sim.start(false)) << m_sim.log();
    {
      Channel ch(m_sim.nodePath(0));
      ASSERT_TRUE(ping(ch, static_cast<std::uint16_t>(sequence)));
      expected.push_back(sequence++);
    }
    expectSequences(m_sim.journal(), expected);
    ASSERT_TRUE(m_sim.stop()) << m_sim.log();
    EXPECT_EQ(raw().find('\0'), std::string::npos);
    EXPECT_EQ(raw().find("2026-01-01T00:00"), std::string::npos);
    expectSequences(m_sim.journal(), expected);
  }
  ASSERT_TRUE(m_sim.start(false)) << m_sim.log();
}

// A cut while running, of a journal past its first chunk: the file starts
// anew at one chunk, the lines after the cut start it, and the stop leaves
// just them.
TEST_F(BxoSimJournalTest, ClearWhileRunningLeavesOnlyTheLinesAfterIt) {
  Channel ch(m_sim.nodePath(0));
  for (int sequence = 1; raw().size() <= kChunk && sequence < 60000; ++sequence)
    for (int i = 0; i < 500; ++i) ASSERT_TRUE(ping(ch, static_cast<std::uint16_t>(sequence)));
  ASSERT_GT(raw().size(), kChunk);
  ASSERT_TRUE(m_sim.controlOk("journal-clear"));
  EXPECT_TRUE(m_sim.journal().empty());
  EXPECT_EQ(raw(), std::string(kChunk, '\0'));
  ASSERT_TRUE(ping(ch, 6));
  expectSequences(m_sim.journal(), {6});
  ASSERT_TRUE(m_sim.stop()) << m_sim.log();
  EXPECT_EQ(raw(), text());
  expectSequences(m_sim.journal(), {6});
}

}  // namespace
