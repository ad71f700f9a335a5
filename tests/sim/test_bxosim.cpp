// The simulated controller seen from a client of its own: raw channel
// packets over SOCK_SEQPACKET, built here from the packet tables, so that the
// simulator is checked independently of the program's channel library.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BxoSimHarness.h"
#include "SimClient.h"
#include "TestSupport.h"

namespace {

using vantis::test::BxoSimHarness;
using namespace vantis::test::simclient;

// Requests are assembled byte by byte at fixed offsets, sent over a Channel, and the replies
// checked at fixed offsets: length at 0, sequence at 2, command at 4, status or error code at 8.
// The fixture owns one simulator process, so a test calls startSim before it uses channel() or
// sim(). Two paths lead to that process: channel packets exercise it as a host would, and control
// requests seed its stores, arm faults and read its journal. Tests that hold a channel rely on the
// replies coming back in order on it.
constexpr std::uint16_t kPing = 0x0FFF;
constexpr std::uint16_t kStatus = 0x0002;
constexpr std::uint16_t kPilbo = 0x0124;
constexpr std::uint16_t kFlash = 0x0050;
constexpr std::uint16_t kBlob = 0x011C;
constexpr std::uint16_t kList = 0x0108;
constexpr std::uint16_t kRepo = 0x0129;
constexpr std::uint8_t kEventService = 0x11;

// The BLOB command request: sub-command at byte 8, namespace at 12, key at 28.
Bytes blobRequest(std::uint8_t sub, const std::string &ns, const std::string &key,
                  std::uint16_t sequence = 1) {
  // BLOB requests built here are 4016 bytes whatever they carry, which is the size the journal
  // test expects. The namespace has 16 bytes (12 to 27) and the key 32 (28 to 59), so with its
  // terminator a key can hold 31 characters.
  Bytes request = packet(4016, kBlob, sequence);
  request[8] = sub;
  putText(request, 12, ns);
  putText(request, 28, key);
  return request;
}

// Bytes 60 to 427 form a 368-byte metadata block that the info reply returns from its byte 16 in
// the same layout. The content type at 64 comes back at 16 + 4, the ETag at 160 at 16 + 100 and
// the text at 224 at 16 + 164. The if-none-match condition follows the block at 428 and is not
// part of it.
Bytes blobCreate(const std::string &ns, const std::string &key, const std::string &ifNoneMatch = "") {
  Bytes request = blobRequest(1, ns, key);
  put32(request, 60, 2);
  putText(request, 64, "application/json");
  putText(request, 128, "identity");
  putText(request, 160, "00000000");
  putText(request, 224, "libqorvasrv");
  putText(request, 288, "none");
  putText(request, 428, ifNoneMatch);
  return request;
}

// The data area starts at 196, and 4016 - 196 = 3820 is the largest piece one request can carry.
// The offset at 124 is counted from the start of the BLOB, so a longer document is sent as several
// writes with rising offsets.
Bytes blobWrite(const std::string &ns, const std::string &key, std::uint32_t offset, const std::string &data,
                const std::string &ifMatch = "", const std::string &newEtag = "") {
  Bytes request = blobRequest(2, ns, key);
  putText(request, 60, ifMatch);
  put32(request, 124, offset);
  put32(request, 128, static_cast<std::uint32_t>(data.size()));
  // Without a new ETag the field holds 63 bytes of 0xFF instead of text, and the last of its 64
  // bytes stays as packet() left it. The store then picks an ETag itself: the test with several
  // pieces finds one that differs from the one given at creation.
  if (newEtag.empty())
    std::memset(request.data() + 132, 0xFF, 63);
  else
    putText(request, 132, newEtag);
  // Data beyond 3820 bytes is left out although the length field still announces it, so the copy
  // cannot run past the packet.
  if (196 + data.size() <= request.size()) putText(request, 196, data);
  return request;
}

// The condition sits at 68 here, not at 60 as in a write, because offset and length come first.
// The length is an upper limit: the reply states at byte 12 how many bytes follow from byte 16.
Bytes blobRead(const std::string &ns, const std::string &key, std::uint32_t offset, std::uint32_t length,
               const std::string &ifMatch = "") {
  Bytes request = blobRequest(4, ns, key);
  put32(request, 60, offset);
  put32(request, 64, length);
  putText(request, 68, ifMatch);
  return request;
}

// Serves the sub-commands whose only argument after the key is an ETag condition: 5 deletes the
// BLOB and 6 finalizes it, after which writes answer 209.
Bytes blobConditional(std::uint8_t sub, const std::string &ns, const std::string &key,
                      const std::string &ifMatch) {
  Bytes request = blobRequest(sub, ns, key);
  putText(request, 60, ifMatch);
  return request;
}

// The start value is an index counted in entries, not in bytes, so a caller adds the number of
// names it has received so far. The text at 28 is the separator that ends each name in the reply,
// as in "A/B/".
Bytes listRequest(const std::string &ns, std::uint32_t start) {
  Bytes request = packet(80, kList, 2);
  request[8] = 7;
  put16(request, 10, 25);
  putText(request, 16, ns);
  putText(request, 28, "/");
  put32(request, 32, start);
  return request;
}

// Event requests use command 0 and are told apart by the service byte in the header, then by
// interface and sub-command. The packet is 1008 bytes because a log record has 32 bytes ahead of
// its data and at most 976 bytes of data.
Bytes eventRequest(std::uint32_t interface, std::uint32_t sub) {
  Bytes request = packet(1008, 0, 9, kEventService);
  put32(request, 8, interface);
  put32(request, 12, sub);
  return request;
}

// An error reply carries 0xFFFF in the command field, where a normal reply repeats the command.
// The size is tested first, so an empty or very short reply counts as no error reply and its
// fields are not read.
bool isErrorReply(const Bytes &reply, std::uint32_t code) {
  return reply.size() >= 12 && u16(reply, 4) == 0xFFFF && u32(reply, 8) == code;
}

class BxoSimTest : public ::testing::Test {
 protected:
  // Replaces the harness, so a test that needs other options stops the running simulator before it
  // calls this again. It returns void because ASSERT_TRUE can only be used in a function without a
  // return value.
  void startSim(std::vector<std::string> args = {}) {
    m_sim = std::make_unique<BxoSimHarness>(std::move(args));
    ASSERT_TRUE(m_sim->start()) << m_sim->log();
  }
  // The pointer is null when a test ended before startSim. Some tests have already stopped the
  // simulator by now, so stop() must also return true on a second call.
  void TearDown() override {
    if (m_sim) {
      EXPECT_TRUE(m_sim->stop()) << m_sim->log();
    }
  }
  // Each call opens a connection of its own. Written as channel().exchange(...), it lasts for that
  // one statement; a test that sends several requests on one connection keeps the object.
  Channel channel(int node = 0) const { return Channel(m_sim->nodePath(node)); }
  BxoSimHarness &sim() { return *m_sim; }

  std::unique_ptr<BxoSimHarness> m_sim;
};

// ---------------------------------------------------------------- packets

TEST_F(BxoSimTest, PingIsAnsweredWithSixteenBytesAndTheRequestsSequence) {
  startSim();
  Channel ch = channel(3);
  ASSERT_TRUE(ch.connected());
  const Bytes reply = ch.exchange(packet(16, kPing, 0xFFEE));
  ASSERT_EQ(reply.size(), 16u);
  EXPECT_EQ(u16(reply, 0), 16);
  EXPECT_EQ(u16(reply, 2), 0xFFEE);
  // The mask removes bit 15, which replies may carry or not, so this test holds for both settings;
  // the next test checks the bit itself.
  EXPECT_EQ(u16(reply, 4) & 0x7FFF, kPing);
  EXPECT_EQ(u32(reply, 8), 0u);
  EXPECT_EQ(u32(reply, 12), 0u);
}

TEST_F(BxoSimTest, ReplyCommandCarriesBit15UnlessSwitchedOff) {
  startSim();
  EXPECT_EQ(u16(channel().exchange(packet(8, kStatus, 1)), 4), 0x8000 | kStatus);
  ASSERT_TRUE(m_sim->stop());
  startSim({"--no-reply-bit"});
  EXPECT_EQ(u16(channel().exchange(packet(8, kStatus, 1)), 4), kStatus);
}

TEST_F(BxoSimTest, StatusReplyCarriesVersionDateGenerationAndSecurityState) {
  struct Case {
    std::string generation;
    std::uint8_t kind;
    std::uint8_t generationByte;
  };
  // The kind byte is 6 for generations 4 and 5, and only byte 71 tells these two apart. For
  // generations 3 and 1 the kind alone decides (5 and 3) and byte 71 is 0.
  for (const Case &c : {Case{"5", 6, 5}, Case{"4", 6, 4}, Case{"3", 5, 0}, Case{"1", 3, 0}}) {
    SCOPED_TRACE("generation " + c.generation);
    startSim({"--generation", c.generation, "--firmware", "2.31", "--firmware-date", "2019-03-07",
              "--security-state", "4"});
    const Bytes reply = channel().exchange(packet(8, kStatus, 0xFF01));
    ASSERT_EQ(reply.size(), 100u);
    EXPECT_EQ(u16(reply, 2), 0xFF01);
    EXPECT_EQ(u32(reply, 8), 0u);
    // The version is stored with the minor number first: 2.31 gives 31 at byte 16 and 2 at byte
    // 17.
    EXPECT_EQ(reply[16], 31);
    EXPECT_EQ(reply[17], 2);
    EXPECT_EQ(u16(reply, 18), 0);
    // The date is packed into 16 bits: day from bit 1, month from bit 6, years since 1990 from bit
    // 10. For 2019-03-07 that is 7 * 2 + 3 * 64 + 29 * 1024 = 29902, apart from bit 0, which is
    // not checked.
    const std::uint16_t date = u16(reply, 20);
    EXPECT_EQ((date >> 1) & 0x1F, 7);
    EXPECT_EQ((date >> 6) & 0x0F, 3);
    EXPECT_EQ((date >> 10) + 1990, 2019);
    EXPECT_EQ(reply[68], c.kind);
    EXPECT_EQ(reply[71], c.generationByte);
    EXPECT_EQ(reply[72], 4);
    // The next round builds a new harness with other options, so this one has to end first.
    ASSERT_TRUE(m_sim->stop());
  }
}

TEST_F(BxoSimTest, SmallCommandsAnswerWithTheirReplySizes) {
  startSim({"--pass-string", "opensesame"});
  Channel ch = channel();
  const Bytes pilbo = ch.exchange(packet(8, kPilbo, 0xFF02));
  ASSERT_EQ(pilbo.size(), 24u);
  EXPECT_EQ(u32(pilbo, 8), 0u);
  Bytes flash = packet(12, kFlash, 4);
  put32(flash, 8, 4);
  const Bytes pass = ch.exchange(flash);
  ASSERT_EQ(pass.size(), 189u);
  EXPECT_EQ(textAt(pass, 66), "opensesame");
}

// ------------------------------------------------------------- BLOB store

TEST_F(BxoSimTest, BlobOfSeveralPiecesIsWrittenAndReadBackWhole) {
  startSim();
  Channel ch = channel();
  // 7641 is two full pieces of 3820 and one byte more, so the writes go to offsets 0, 3820 and
  // 7640 and the last one carries a single byte. The letters repeat every 26 bytes, which does not
  // divide 3820, so a piece stored at the wrong place changes the text.
  std::string data(7641, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(u32(ch.exchange(blobCreate("tmp", "FWU_TAVOSDETAILLOG_CHUNK0")), 8), 0u);
  for (std::uint32_t offset = 0; offset < data.size(); offset += 3820) {
    const Bytes reply =
        ch.exchange(blobWrite("tmp", "FWU_TAVOSDETAILLOG_CHUNK0", offset, data.substr(offset, 3820)));
    ASSERT_EQ(reply.size(), 12u);
    ASSERT_EQ(u32(reply, 8), 0u) << "offset " << offset;
  }
  const Bytes info = ch.exchange(blobRequest(3, "tmp", "FWU_TAVOSDETAILLOG_CHUNK0"));
  // The reply has 12 bytes of header and status, the BLOB's size at 12, and the 368-byte metadata
  // block from 16.
  ASSERT_EQ(info.size(), 16u + 368u);
  EXPECT_EQ(u32(info, 12), 7641u);
  EXPECT_EQ(u32(info, 16), 2u);
  EXPECT_EQ(textAt(info, 16 + 4), "application/json");
  EXPECT_EQ(textAt(info, 16 + 164), "libqorvasrv");
  const std::string etag = textAt(info, 16 + 100);
  EXPECT_FALSE(etag.empty());
  EXPECT_NE(etag, "00000000");  // every write changes the ETag

  std::string back;
  // The loop advances by the count the reply reports, not by the 3820 asked for. The check for a
  // count above 0 keeps it from running forever if the store returns nothing before the end.
  // Passing the ETag makes each read fail should the BLOB change in between.
  while (back.size() < data.size()) {
    const Bytes piece = ch.exchange(blobRead("tmp", "FWU_TAVOSDETAILLOG_CHUNK0", back.size(), 3820, etag));
    ASSERT_EQ(u32(piece, 8), 0u);
    const std::uint32_t count = u32(piece, 12);
    ASSERT_GT(count, 0u);
    ASSERT_EQ(piece.size(), 16u + count);
    back.append(piece.begin() + 16, piece.end());
  }
  EXPECT_EQ(back, data);
  // A read that starts exactly at the size succeeds with 0 bytes, which lets a client read until
  // nothing comes. A start beyond the size is refused with 202, as the status test shows.
  const Bytes atEnd = ch.exchange(blobRead("tmp", "FWU_TAVOSDETAILLOG_CHUNK0", 7641, 3820));
  EXPECT_EQ(u32(atEnd, 8), 0u);
  EXPECT_EQ(u32(atEnd, 12), 0u);
  EXPECT_EQ(BxoSimHarness::unhex(sim().control("blob-get tmp FWU_TAVOSDETAILLOG_CHUNK0").substr(3)), data);

  // The delete names the current ETag and so passes its condition; afterwards the key answers 204,
  // the status for a missing BLOB.
  EXPECT_EQ(u32(ch.exchange(blobConditional(5, "tmp", "FWU_TAVOSDETAILLOG_CHUNK0", etag)), 8), 0u);
  EXPECT_EQ(u32(ch.exchange(blobRequest(3, "tmp", "FWU_TAVOSDETAILLOG_CHUNK0")), 8), 204u);

  // The next BLOB reuses the memory of the deleted one and starts empty.
  ASSERT_EQ(u32(ch.exchange(blobCreate("tmp", "NEXT")), 8), 0u);
  ASSERT_EQ(u32(ch.exchange(blobWrite("tmp", "NEXT", 0, "new")), 8), 0u);
  const Bytes next = ch.exchange(blobRead("tmp", "NEXT", 0, 3820));
  EXPECT_EQ(std::string(next.begin() + 16, next.end()), "new");
}

TEST_F(BxoSimTest, BlobCommandsAnswerTheirStatuses) {
  startSim({"--max-blob-size", "5000"});
  Channel ch = channel();
  // Two BLOBs serve the cases below: A stays writable with 5 bytes and ETag E1, and F is finalized
  // at once, so a write to it answers 209.
  ASSERT_EQ(u32(ch.exchange(blobCreate("tmp", "A")), 8), 0u);
  ASSERT_EQ(u32(ch.exchange(blobWrite("tmp", "A", 0, "hello", "", "E1")), 8), 0u);
  ASSERT_EQ(u32(ch.exchange(blobCreate("tmp", "F")), 8), 0u);
  ASSERT_EQ(u32(ch.exchange(blobConditional(6, "tmp", "F", "")), 8), 0u);
  Bytes unterminated = blobRequest(3, "tmp", "A");
  // Fills all 16 bytes of the namespace field, so no terminating zero is left inside it.
  std::memset(unterminated.data() + 12, 'n', 16);
  Bytes tooLongPiece = blobWrite("tmp", "A", 0, "x");
  // Only the length field says 3821; the packet keeps its normal size. The refusal must therefore
  // come from the announced length.
  put32(tooLongPiece, 128, 3821);

  struct Case {
    const char *what;
    Bytes request;
    std::uint32_t status;
  };
  // The order matters, since the cases share BLOB A. The E1 conditions need its first ETag, and a
  // write at 6 leaves a hole only while A has 5 bytes. The write of 3820 bytes at 5 then succeeds
  // and makes it 3825 long. Adding 1200 would give 5025, above the limit of 5000, hence 208, and a
  // read at 4000 then lies past the end.
  const std::vector<Case> cases = {
      {"write to a missing BLOB", blobWrite("tmp", "MISSING", 0, "x"), 204},
      {"read of a missing BLOB", blobRead("tmp", "MISSING", 0, 10), 204},
      {"write with a stale ETag", blobWrite("tmp", "A", 5, "x", "WRONG"), 207},
      {"delete with a stale ETag", blobConditional(5, "tmp", "A", "WRONG"), 207},
      {"create with if-none-match *", blobCreate("tmp", "A", "*"), 205},
      {"create with if-none-match of its ETag", blobCreate("tmp", "A", "E1"), 205},
      {"write leaving a hole", blobWrite("tmp", "A", 6, "x"), 202},
      {"write piece above 3820 bytes", tooLongPiece, 202},
      {"write beyond the size limit", blobWrite("tmp", "A", 5, std::string(3820, 'y')), 0},
      {"write past the size limit", blobWrite("tmp", "A", 3825, std::string(1200, 'y')), 208},
      {"write after finalize", blobWrite("tmp", "F", 0, "x"), 209},
      {"read past the end", blobRead("tmp", "A", 4000, 10), 202},
      {"unterminated namespace", unterminated, 202},
      {"empty key", blobRequest(3, "tmp", ""), 202},
      {"write with the current ETag", blobWrite("tmp", "F", 0, "", "*"), 209},
  };
  for (const Case &c : cases) {
    const Bytes reply = ch.exchange(c.request);
    EXPECT_EQ(u32(reply, 8), c.status) << c.what;
  }
  // Create of an existing key without a condition empties it.
  ASSERT_EQ(u32(ch.exchange(blobCreate("tmp", "A")), 8), 0u);
  EXPECT_EQ(u32(ch.exchange(blobRequest(3, "tmp", "A")), 12), 0u);
}

TEST_F(BxoSimTest, StrictCreateRefusesAnExistingKey) {
  startSim({"--strict-create"});
  Channel ch = channel();
  ASSERT_EQ(u32(ch.exchange(blobCreate("tmp", "A")), 8), 0u);
  // The same second create succeeds and empties the BLOB when the option is not given; here it
  // answers 205, the status of a failed if-none-match.
  EXPECT_EQ(u32(ch.exchange(blobCreate("tmp", "A")), 8), 205u);
}

TEST_F(BxoSimTest, ListingRunsAcrossPagesInKeyOrder) {
  startSim();
  std::set<std::string> expected;
  for (int i = 0; i < 150; ++i) {
    char key[32];
    // Each key has 29 characters and takes 30 bytes with its separator, so 150 keys need 4500
    // bytes. A reply of at most 4096 bytes has its names from byte 44 on and cannot hold them,
    // which forces a second page. The three-digit number makes the sorted order of the set equal
    // to the order of creation.
    std::snprintf(key, sizeof key, "KEY_%03d_ABCDEFGHIJKLMNOPQRSTU", i);
    ASSERT_TRUE(sim().seedBlob("volatile", key, "x")) << key;
    expected.insert(key);
  }
  ASSERT_TRUE(sim().seedBlob("other", "NOT_LISTED", "x"));
  Channel ch = channel();
  std::vector<std::string> names;
  std::uint32_t start = 0;
  int pages = 0;
  // Status 1 means that more names follow and 0 that the page was the last. The limit of 10 pages
  // ends the test if the simulator keeps reporting more.
  for (bool more = true; more && pages < 10; ++pages) {
    const Bytes reply = ch.exchange(listRequest("volatile", start));
    // Even an empty page has 45 bytes: 44 ahead of the names and the terminating zero of the text.
    ASSERT_GE(reply.size(), 45u);
    ASSERT_LE(reply.size(), 4096u);
    const std::uint32_t status = u32(reply, 8);
    ASSERT_TRUE(status == 0 || status == 1) << status;
    more = status == 1;
    const std::string text = textAt(reply, 44);
    std::uint32_t entries = 0;
    // Every name is closed by a slash, the last one included, so counting slashes gives the number
    // of entries, which must match the count at byte 40.
    for (std::size_t from = 0, slash; (slash = text.find('/', from)) != std::string::npos; from = slash + 1) {
      names.push_back(text.substr(from, slash - from));
      ++entries;
    }
    EXPECT_EQ(u32(reply, 40), entries);
    start += entries;
  }
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(names, std::vector<std::string>(expected.begin(), expected.end()));
  const Bytes empty = ch.exchange(listRequest("nothing", 0));
  EXPECT_EQ(u32(empty, 8), 0u);
  EXPECT_EQ(u32(empty, 40), 0u);
}

TEST_F(BxoSimTest, ListPageSizeCanBeSet) {
  startSim({"--list-page", "2"});
  for (const char *key : {"A", "B", "C"}) ASSERT_TRUE(sim().seedBlob("tmp", key, ""));
  Channel ch = channel();
  const Bytes first = ch.exchange(listRequest("tmp", 0));
  EXPECT_EQ(u32(first, 8), 1u);
  EXPECT_EQ(textAt(first, 44), "A/B/");
  // Entry 2 is the third key, as the index starts at 0. The first page was full with one key left,
  // hence its status 1.
  const Bytes second = ch.exchange(listRequest("tmp", 2));
  EXPECT_EQ(u32(second, 8), 0u);
  EXPECT_EQ(textAt(second, 44), "C/");
}

// --------------------------------------------------- component repository

TEST_F(BxoSimTest, RepositoryFileIsHandedOutInPiecesOf2048Bytes) {
  startSim();
  // Two full pieces and a rest of 100 bytes; the short third piece is what ends the download.
  std::string component(2 * 2048 + 100, '\0');
  for (std::size_t i = 0; i < component.size(); ++i) component[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(sim().seedRepositoryFile("firmware-1.2.fwpkg", component));
  ASSERT_TRUE(sim().seedRepositoryFile("exact.bin", std::string(4096, 'e')));
  vantis::test::writeFile(sim().repositoryDir() + "/empty.bin", "");
  Channel ch = channel();

  std::vector<std::uint32_t> pieces;
  std::uint32_t status = 0;
  EXPECT_EQ(downloadFile(ch, "firmware-1.2.fwpkg", pieces, status), component);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(pieces, (std::vector<std::uint32_t>{2048, 2048, 100}));

  pieces.clear();
  // The host may name the component by its URI; the last segment counts.
  EXPECT_EQ(downloadFile(ch, "/redfish/v1/UpdateService/ComponentRepository/exact.bin", pieces, status),
            std::string(4096, 'e'));
  // A full piece does not tell the client that it was the last. A file whose size is a multiple of
  // 2048 therefore ends with an extra piece of 0 bytes.
  EXPECT_EQ(pieces, (std::vector<std::uint32_t>{2048, 2048, 0}));

  // An empty file is refused just like a missing one. The other two names have no usable last
  // segment: it is ".." in one and nothing after the slash in the other.
  for (const char *name : {"missing.bin", "empty.bin", "..", "dir/"}) {
    pieces.clear();
    downloadFile(ch, name, pieces, status);
    EXPECT_NE(status, 0u) << name;
  }
  const Bytes reset = ch.exchange(repoRequest("", 0));
  EXPECT_EQ(u32(reset, 8), 0u);
  // Seeding through the control socket accepts no name that leads out of the repository directory.
  EXPECT_FALSE(sim().seedRepositoryFile("../escape", "x"));
}

// -------------------------------------------------------------- event log

TEST_F(BxoSimTest, EventRecordIsAppendedToTheEventFile) {
  startSim();
  Channel ch = channel();
  Bytes allocate = eventRequest(2, 13);
  putText(allocate, 20, "VANTIS");
  const Bytes classReply = ch.exchange(allocate);
  ASSERT_EQ(classReply.size(), 16u);
  // The class number is read as signed, because a failed request returns -1 in the same place, as
  // the request to interface 1 further down does. Asking again for the same name must return the
  // same number, not a new one.
  const std::int32_t classNumber = static_cast<std::int32_t>(u32(classReply, 8));
  ASSERT_GE(classNumber, 1);
  EXPECT_EQ(static_cast<std::int32_t>(u32(ch.exchange(allocate), 8)), classNumber);

  Bytes reg = eventRequest(2, 1);
  putText(reg, 16, "VANTIS");
  put32(reg, 48, static_cast<std::uint32_t>(classNumber));
  put32(reg, 52, 0x2000000);
  put32(reg, 56, 976);
  const Bytes registered = ch.exchange(reg);
  ASSERT_EQ(u32(registered, 8), 0u);
  // The later requests identify the feeder by this handle at byte 16, so registration has to come
  // before them.
  const std::uint32_t handle = u32(registered, 12);
  ASSERT_NE(handle, 0u);

  Bytes describe = eventRequest(2, 4);
  put32(describe, 16, handle);
  put32(describe, 20, 2);
  put32(describe, 24, 96);
  EXPECT_EQ(u32(ch.exchange(describe), 8), 0u);
  // Only this one field changes between the two requests: 96 is accepted and 95 refused.
  put32(describe, 24, 95);
  EXPECT_NE(u32(ch.exchange(describe), 8), 0u);

  Bytes code = eventRequest(2, 3);
  put32(code, 16, handle);
  put32(code, 20, 2);
  // Code 17 is set for the handle ahead of the record and is not part of the log request; it
  // appears again in the event file.
  put32(code, 28, 17);
  EXPECT_EQ(u32(ch.exchange(code), 8), 0u);

  Bytes log = eventRequest(2, 6);
  put32(log, 16, handle);
  put32(log, 20, 976);
  // 32 + 976 = 1008, so the data fills the packet to its last byte. The values run through 0 to
  // 255 repeatedly, so the file is checked for binary data too.
  for (std::size_t i = 0; i < 976; ++i) log[32 + i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(u32(ch.exchange(log), 8), 0u);
  // The same packet is sent twice more, first with a size one byte too large, then with a valid
  // size but an unknown handle. Both must fail without leaving a record, which is why exactly one
  // event is expected below.
  put32(log, 20, 977);
  EXPECT_NE(u32(ch.exchange(log), 8), 0u);
  put32(log, 16, handle + 100);
  put32(log, 20, 4);
  EXPECT_NE(u32(ch.exchange(log), 8), 0u);
  EXPECT_EQ(static_cast<std::int32_t>(u32(ch.exchange(eventRequest(1, 1)), 8)), -1);

  const std::vector<std::string> events = sim().events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(BxoSimHarness::jsonField(events[0], "class"), "VANTIS");
  EXPECT_EQ(BxoSimHarness::jsonField(events[0], "feeder"), "VANTIS");
  EXPECT_EQ(BxoSimHarness::jsonField(events[0], "code"), "17");
  EXPECT_EQ(BxoSimHarness::jsonField(events[0], "size"), "976");
  EXPECT_EQ(BxoSimHarness::jsonField(events[0], "data"),
            BxoSimHarness::hex(std::string(log.begin() + 32, log.begin() + 32 + 976)));

  Bytes unregister = eventRequest(2, 2);
  put32(unregister, 16, handle);
  EXPECT_EQ(u32(ch.exchange(unregister), 8), 0u);
  // The handle is gone after the first unregister, so the same request now fails.
  EXPECT_NE(u32(ch.exchange(unregister), 8), 0u);
}

// ----------------------------------------------------------------- faults

TEST_F(BxoSimTest, EachInjectedFaultIsSeenByTheClientOnce) {
  // The timeouts and delays of this test are compared with real time, so the scale is set to 1,
  // and before the simulator starts.
  const vantis::test::ScopedEnv unscaled("VANTIS_TIME_SCALE", "1");
  startSim();
  Channel ch = channel();
  const Bytes ping = packet(16, kPing, 0x1234);

  ASSERT_TRUE(sim().injectFault("drop command=0x0FFF"));
  // A dropped request gets no reply at all, so the exchange waits out its 300 ms. The ping that
  // follows shows that the fault hits one request when no count is given.
  EXPECT_FALSE(ch.exchange(ping, 300).size());
  EXPECT_EQ(ch.exchange(ping).size(), 16u) << "the fault is spent";

  ASSERT_TRUE(sim().injectFault("corrupt command=0x0FFF"));
  const Bytes corrupt = ch.exchange(ping);
  ASSERT_EQ(corrupt.size(), 16u);
  EXPECT_EQ(u32(corrupt, 8), 0xFFFFFFFFu);

  ASSERT_TRUE(sim().injectFault("runt command=0x0FFF param=5"));
  EXPECT_EQ(ch.exchange(ping).size(), 5u);

  ASSERT_TRUE(sim().injectFault("truncate command=0x0FFF"));
  const Bytes truncated = ch.exchange(ping);
  // The header still states the full length while fewer bytes arrive; that difference is how a
  // client recognises the cut.
  EXPECT_LT(truncated.size(), u16(truncated, 0));

  ASSERT_TRUE(sim().injectFault("pktlen command=0x0FFF"));
  EXPECT_EQ(u16(ch.exchange(ping), 0), 0xFFFF);

  ASSERT_TRUE(sim().injectFault("sequence command=0x0FFF param=2"));
  ASSERT_TRUE(ch.send(ping));
  // With param=2, two replies with a foreign sequence number come before the right one. A client
  // has to skip them by comparing sequences, not take the first packet it receives.
  for (int i = 0; i < 2; ++i) EXPECT_NE(u16(ch.receive().value_or(Bytes()), 2), 0x1234);
  EXPECT_EQ(u16(ch.receive().value_or(Bytes()), 2), 0x1234);

  ASSERT_TRUE(sim().injectFault("busy command=0x011C"));
  EXPECT_EQ(u32(ch.exchange(blobCreate("tmp", "BUSY")), 8), 101u);
  // The info request proves that the create was turned away before it had an effect: the key is
  // still missing.
  EXPECT_EQ(u32(ch.exchange(blobRequest(3, "tmp", "BUSY")), 8), 204u) << "a busy controller did nothing";

  ASSERT_TRUE(sim().injectFault("denied command=0x0002"));
  EXPECT_TRUE(isErrorReply(ch.exchange(packet(8, kStatus, 7)), 0xFFFF0004u));

  // This fault has no command filter, so it hits the next request of any kind; the error reply
  // still repeats that request's sequence.
  ASSERT_TRUE(sim().injectFault("error param=0xFFFF0009"));
  const Bytes error = ch.exchange(ping);
  EXPECT_TRUE(isErrorReply(error, 0xFFFF0009u));
  EXPECT_EQ(u16(error, 2), 0x1234);

  ASSERT_TRUE(sim().injectFault("status command=0x011C sub=3 param=205"));
  // The key does not exist, so the normal answer would be 204; 205 can only come from the fault.
  EXPECT_EQ(u32(ch.exchange(blobRequest(3, "tmp", "X")), 8), 205u);

  ASSERT_TRUE(sim().injectFault("delay command=0x0FFF param=400"));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(ch.exchange(ping).size(), 16u);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(400));

  ASSERT_TRUE(sim().injectFault("close"));
  ASSERT_TRUE(ch.send(ping));
  const auto closed = ch.receive();
  // receive() returns no value on a timeout and an empty packet at end of file. Both checks are
  // needed to tell a closed channel from a silent one.
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(closed->empty()) << "end of file on the channel";
  EXPECT_EQ(channel().exchange(ping).size(), 16u);
  EXPECT_EQ(sim().control("faults"), "ok 0");

  // Collects the fault names in the order in which requests were hit. Requests served normally
  // have an empty field and are skipped, so the list must equal the order of injection above.
  std::vector<std::string> faults;
  for (const std::string &line : sim().journal())
    if (!BxoSimHarness::jsonField(line, "fault").empty())
      faults.push_back(BxoSimHarness::jsonField(line, "fault"));
  EXPECT_EQ(faults, (std::vector<std::string>{"drop", "corrupt", "runt", "truncate", "pktlen", "sequence",
                                              "busy", "denied", "error", "status", "delay", "close"}));
}

TEST_F(BxoSimTest, FaultsMatchTheirFilterAndCount) {
  startSim();
  Channel node0 = channel(0);
  Channel node1 = channel(1);
  // Command, sub-command and node must all match. Requests that miss one of them are served and do
  // not use up the count, so both hits are still left for the two matching requests on node 1.
  ASSERT_TRUE(sim().injectFault("denied count=2 command=0x011C sub=3 node=1"));
  const Bytes info = blobRequest(3, "tmp", "X");
  EXPECT_EQ(u32(node0.exchange(info), 8), 204u) << "another node";
  EXPECT_EQ(u32(node1.exchange(blobRead("tmp", "X", 0, 1)), 8), 204u) << "another sub-command";
  EXPECT_TRUE(isErrorReply(node1.exchange(info), 0xFFFF0004u));
  EXPECT_TRUE(isErrorReply(node1.exchange(info), 0xFFFF0004u));
  EXPECT_EQ(u32(node1.exchange(info), 8), 204u);
  // after=K: the first K matching requests are served, a request of another
  // command does not count, then the fault hits count times.
  ASSERT_TRUE(sim().injectFault("denied count=2 after=2 command=0x011C sub=3"));
  EXPECT_EQ(u32(node0.exchange(info), 8), 204u);
  EXPECT_EQ(u32(node0.exchange(packet(16, kPing, 1)), 8), 0u);
  EXPECT_EQ(u32(node0.exchange(info), 8), 204u);
  EXPECT_TRUE(isErrorReply(node0.exchange(info), 0xFFFF0004u));
  EXPECT_TRUE(isErrorReply(node0.exchange(info), 0xFFFF0004u));
  EXPECT_EQ(u32(node0.exchange(info), 8), 204u);
  EXPECT_EQ(sim().control("faults"), "ok 0");
  // Each text breaks one rule, such as an unknown action, a count of 0 or an after value above
  // 1000000. Node 24 is out of range because nodes are numbered from 0 and the simulator refuses
  // to run with 25 of them.
  for (const char *bad : {"fault", "fault melt", "fault drop count=0", "fault drop node=24",
                          "fault drop speed=1", "fault drop after=x", "fault drop after=1000001"})
    EXPECT_EQ(sim().control(bad).rfind("error", 0), 0u) << bad;
  // Were any of the five drops still armed, the ping below would get no reply.
  ASSERT_TRUE(sim().injectFault("drop count=5"));
  ASSERT_TRUE(sim().controlOk("faults-clear"));
  EXPECT_EQ(node0.exchange(packet(16, kPing, 1)).size(), 16u);
}

TEST_F(BxoSimTest, FaultWithAKeyHitsOnlyThatBlobKey) {
  startSim();
  Channel ch = channel();
  // The key must match as a whole: CHUNK30 begins with CHUNK3 but is written normally. The sub=2
  // filter limits the fault to writes, so CHUNK3 is created and then stays without data.
  ASSERT_TRUE(sim().injectFault("status param=100 sub=2 key=CHUNK3"));
  // The key is percent-encoded because a blank separates the words of a control request. This
  // fault stays armed through the loop, as none of those keys match it, and is spent by the create
  // in another namespace.
  ASSERT_TRUE(sim().injectFault("busy key=with%20blank"));
  for (const char *key : {"CHUNK1", "CHUNK3", "CHUNK30"}) {
    ASSERT_EQ(u32(ch.exchange(blobCreate("tmp", key)), 8), 0u) << key << ": the create is not hit";
    EXPECT_EQ(u32(ch.exchange(blobWrite("tmp", key, 0, "data")), 8), std::string(key) == "CHUNK3" ? 100u : 0u)
        << key;
  }
  EXPECT_EQ(sim().control("blob-get tmp CHUNK3"), "ok ");  // refused: nothing written
  EXPECT_EQ(sim().control("blob-get tmp CHUNK30"), "ok " + BxoSimHarness::hex("data"));
  // The key of another namespace counts too; other commands have no key.
  EXPECT_EQ(u32(ch.exchange(packet(16, kPing, 1)), 8), 0u);
  EXPECT_EQ(u32(ch.exchange(blobCreate("volatile", "with blank")), 8), 101u);
  EXPECT_EQ(sim().control("faults"), "ok 0");
  EXPECT_EQ(sim().control("fault drop key=").rfind("error", 0), 0u);
  EXPECT_EQ(sim().control("fault drop key=%zz").rfind("error", 0), 0u);
}

// ------------------------------------------------------------- robustness

TEST_F(BxoSimTest, BadPacketsGetTheErrorReplyAndServingGoesOn) {
  startSim();
  Channel ch = channel();
  Bytes mismatch = packet(16, kPing, 0x0101);
  // The packet has 16 bytes but its header now says 20.
  put16(mismatch, 0, 20);
  Bytes shortBlob = packet(20, kBlob, 0x0102);
  // Sub-command 2 is a write, whose offset and length lie at 124 and 128, far behind the end of a
  // 20-byte packet.
  shortBlob[8] = 2;
  Bytes unknownSub = blobRequest(9, "tmp", "A", 0x0103);
  Bytes tooLong = packet(4096, kPing, 0x0104);
  // One byte above 4096, the largest packet accepted.
  tooLong.resize(4097);

  struct Case {
    const char *what;
    Bytes request;
    std::uint32_t code;
  };
  const std::vector<Case> cases = {
      {"too short", Bytes{0x03, 0x00, 0x05}, 0xFFFF0001u},
      {"too long", tooLong, 0xFFFF0001u},
      {"PktLen differs from the bytes sent", mismatch, 0xFFFF0001u},
      {"too short for its command", shortBlob, 0xFFFF0001u},
      {"unknown command", packet(12, 0x7777, 0x0105), 0xFFFF0002u},
      {"unknown service", packet(12, kPing, 0x0106, 0x42), 0xFFFF0002u},
      {"unknown BLOB sub-command", unknownSub, 0xFFFF0002u},
  };
  for (const Case &c : cases) {
    const Bytes reply = ch.exchange(c.request);
    EXPECT_TRUE(isErrorReply(reply, c.code)) << c.what;
    // The sequence takes bytes 2 and 3, so the 3-byte packet has none that could be repeated.
    if (c.request.size() >= 4) {
      EXPECT_EQ(u16(reply, 2), u16(c.request, 2)) << c.what;
    }
  }
  // Random packets: every one gets exactly one reply, and nothing breaks.
  std::mt19937 random(1234);
  for (int i = 0; i < 300; ++i) {
    // Sizes run from 1 to 4200 and so pass the 4096 limit now and then.
    Bytes noise(random() % 4200 + 1);
    for (auto &byte : noise) byte = static_cast<std::uint8_t>(random());
    // Every second packet of sufficient size gets a true length and a known command. Purely random
    // ones would mostly fail at the length check and not reach the parsing of the single commands.
    if (i % 2 == 0 && noise.size() >= 8) {
      static const std::uint16_t commands[] = {kPing, kStatus, kBlob, kList, kRepo, 0};
      put16(noise, 0, static_cast<std::uint16_t>(noise.size()));
      put16(noise, 4, commands[random() % 6]);
      // Of the commands listed only 0 has a zero low byte, so this picks the event service for
      // command 0 and service 0 for the others.
      noise[6] = noise[4] == 0 ? kEventService : 0;
    }
    ASSERT_FALSE(ch.exchange(noise).empty()) << "packet " << i;
  }
  EXPECT_EQ(ch.exchange(packet(16, kPing, 0xFFEE)).size(), 16u);
}

TEST_F(BxoSimTest, ClientThatDiesMidExchangeLeavesTheSimulatorServing) {
  const vantis::test::ScopedEnv unscaled("VANTIS_TIME_SCALE", "1");
  startSim();
  {
    Channel dying = channel();
    // The delay holds back the first request until the client is gone, so its reply meets a closed
    // channel.
    ASSERT_TRUE(sim().injectFault("delay param=300"));
    ASSERT_TRUE(dying.send(blobCreate("tmp", "HALF")));
    ASSERT_TRUE(dying.send(blobWrite("tmp", "HALF", 0, "abc")));
  }  // closed before any reply came
  {
    Channel dying = channel();
    // The length field reads 0xABAB and does not match the 4016 bytes sent, so here an error reply
    // has to be given to a client that has left.
    ASSERT_TRUE(dying.send(Bytes(4016, 0xAB)));
  }
  Channel ch = channel();
  EXPECT_EQ(ch.exchange(packet(16, kPing, 1)).size(), 16u);
  // The dying client's worker serves what arrived in its own time, behind
  // the delay.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::uint32_t code = 0;
  // Info answers 204 until the delayed create has run. The loop ends on status 0 or after 30
  // seconds, and the check below tells which of the two it was.
  while ((code = u32(ch.exchange(blobRequest(3, "tmp", "HALF")), 8)) != 0 &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(code, 0u) << "the requests that arrived were served";
}

TEST_F(BxoSimTest, SigtermEndsAPendingDelayAtOnce) {
  const vantis::test::ScopedEnv unscaled("VANTIS_TIME_SCALE", "1");
  startSim();
  Channel ch = channel();
  ASSERT_TRUE(sim().injectFault("delay param=60000"));
  ASSERT_TRUE(ch.send(packet(16, kPing, 1)));
  // Gives the simulator time to take the request and enter the delay, so that the stop falls into
  // the wait and not before it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(sim().stop());
  // Far below the 60 seconds of the delay, so a simulator that sat it out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  const auto closed = ch.receive(1000);
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(closed->empty()) << "the delayed reply is not sent after the stop";
}

TEST_F(BxoSimTest, SeveralChannelsAreServedAtOnce) {
  const vantis::test::ScopedEnv unscaled("VANTIS_TIME_SCALE", "1");
  startSim();
  Channel slow = channel(0);
  Channel fast = channel(0);
  Channel other = channel(5);
  // Only status requests are held up. The pings on the same node and on node 5 must be answered
  // before the 1500 ms are over, which needs a worker for each channel and not one for each node.
  ASSERT_TRUE(sim().injectFault("delay command=0x0002 param=1500"));
  ASSERT_TRUE(slow.send(packet(8, kStatus, 1)));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(fast.exchange(packet(16, kPing, 2)).size(), 16u);
  EXPECT_EQ(other.exchange(packet(16, kPing, 3)).size(), 16u);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
  EXPECT_EQ(slow.receive(10000).value_or(Bytes()).size(), 100u);
  std::set<std::string> connections;
  for (const std::string &line : sim().journal()) connections.insert(BxoSimHarness::jsonField(line, "conn"));
  // The journal marks each request with its connection; three different values show that the two
  // channels to node 0 were kept apart.
  EXPECT_EQ(connections.size(), 3u);
}

TEST_F(BxoSimTest, ExclusiveNodeRefusesASecondChannelUntilTheFirstEnds) {
  startSim({"--exclusive", "--nodes", "2"});
  auto first = std::make_unique<Channel>(sim().nodePath(1));
  ASSERT_TRUE(first->connected());
  // The completed exchange proves that the simulator has taken this connection before the second
  // one is tried.
  ASSERT_EQ(first->exchange(packet(16, kPing, 1)).size(), 16u);
  Channel second(sim().nodePath(1));
  EXPECT_EQ(second.connectError(), ECONNREFUSED);
  EXPECT_TRUE(Channel(sim().nodePath(0)).connected()) << "other nodes stay free";
  first.reset();
  bool reopened = false;
  // The simulator learns of the closed channel a moment later, so connecting is tried up to 100
  // times with 20 ms between attempts. A connection counts only when a ping is answered on it.
  for (int attempt = 0; attempt < 100 && !reopened; ++attempt) {
    Channel again(sim().nodePath(1));
    reopened = again.connected() && again.exchange(packet(16, kPing, 2)).size() == 16u;
    if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(reopened);
}

// ------------------------------------------------------- state and control

TEST_F(BxoSimTest, StateSurvivesARestart) {
  startSim();
  {
    Channel ch = channel();
    ASSERT_EQ(u32(ch.exchange(blobCreate("tmp", "KEEP")), 8), 0u);
    ASSERT_EQ(u32(ch.exchange(blobWrite("tmp", "KEEP", 0, "persistent", "", "ETAG-1")), 8), 0u);
  }
  ASSERT_TRUE(sim().seedRepositoryFile("kept.bin", "component"));
  ASSERT_TRUE(sim().restart()) << sim().log();
  Channel ch = channel();
  const Bytes info = ch.exchange(blobRequest(3, "tmp", "KEEP"));
  ASSERT_EQ(u32(info, 8), 0u);
  // "persistent" has 10 bytes; the ETag given with the write has to survive along with the data.
  EXPECT_EQ(u32(info, 12), 10u);
  EXPECT_EQ(textAt(info, 16 + 100), "ETAG-1");
  const Bytes piece = ch.exchange(blobRead("tmp", "KEEP", 0, 3820));
  EXPECT_EQ(std::string(piece.begin() + 16, piece.end()), "persistent");
  const Bytes file = ch.exchange(repoRequest("kept.bin", 0));
  // The reply to a repository request carries the piece from byte 40 on, and the file fits into
  // one.
  EXPECT_EQ(std::string(file.begin() + 40, file.end()), "component");
  EXPECT_EQ(sim().control("blob-list tmp"), "ok KEEP");
}

// The store works from memory, but what a killed simulator leaves behind is
// whole: the pieces of a BLOB reach its data file when it is finalized or
// another BLOB is created or written, and a finalized BLOB stays finalized.
// The pieces of the BLOB in use when it is killed are lost (the BLOB itself,
// as created, is kept). A stop writes the rest (the ETag of the last write).
TEST_F(BxoSimTest, KilledOrStoppedTheStoreKeepsItsBlobs) {
  startSim();
  {
    Channel ch = channel();
    ASSERT_EQ(u32(ch.exchange(blobCreate("tmp", "OPEN")), 8), 0u);
    ASSERT_EQ(u32(ch.exchange(blobWrite("tmp", "OPEN", 0, "01234")), 8), 0u);
    ASSERT_EQ(u32(ch.exchange(blobWrite("tmp", "OPEN", 5, "56789", "", "W1")), 8), 0u);
    ASSERT_EQ(u32(ch.exchange(blobCreate("tmp", "DONE")), 8), 0u);
    ASSERT_EQ(u32(ch.exchange(blobWrite("tmp", "DONE", 0, "xyz", "", "D1")), 8), 0u);
    ASSERT_EQ(u32(ch.exchange(blobConditional(6, "tmp", "DONE", "D1")), 8), 0u);
    // Overwritten inside and extended after the piece of its first slot.
    ASSERT_EQ(u32(ch.exchange(blobCreate("tmp", "BACK")), 8), 0u);
    ASSERT_EQ(u32(ch.exchange(blobWrite("tmp", "BACK", 0, "abcd")), 8), 0u);
    // Turning from BACK to OPEN writes out "abcd", and OPEN becomes "01234ABCD9": bytes 5 to 8 are
    // replaced and the 9 stays. The next write turns back and makes BACK "abCDEF", two bytes
    // replaced and two added. Creating LOST then writes that out.
    ASSERT_EQ(u32(ch.exchange(blobWrite("tmp", "OPEN", 5, "ABCD")), 8), 0u);
    ASSERT_EQ(u32(ch.exchange(blobWrite("tmp", "BACK", 2, "CDEF")), 8), 0u);
    ASSERT_EQ(u32(ch.exchange(blobCreate("tmp", "LOST")), 8), 0u);
    ASSERT_EQ(u32(ch.exchange(blobWrite("tmp", "LOST", 0, "gone")), 8), 0u);
    // The journal file stays open; a cut still empties it.
    ASSERT_TRUE(sim().controlOk("journal-clear"));
    // An info request neither creates nor writes, so LOST remains the BLOB in use and its 4 bytes
    // are still only in memory when the kill comes.
    ASSERT_EQ(u32(ch.exchange(blobRequest(3, "tmp", "OPEN")), 8), 0u);
    EXPECT_EQ(sim().journal().size(), 1u);
  }
  ASSERT_EQ(::kill(sim().pid(), SIGKILL), 0);
  // The result is not checked, since a process ended by SIGKILL cannot stop in an orderly way; the
  // call clears up the harness for the next start.
  sim().stop();
  ASSERT_TRUE(sim().start(false)) << sim().log();
  {
    Channel ch = channel();
    const Bytes open = ch.exchange(blobRequest(3, "tmp", "OPEN"));
    ASSERT_EQ(u32(open, 8), 0u);
    EXPECT_EQ(u32(open, 12), 10u);
    const Bytes piece = ch.exchange(blobRead("tmp", "OPEN", 0, 3820));
    EXPECT_EQ(std::string(piece.begin() + 16, piece.end()), "01234ABCD9");
    const Bytes done = ch.exchange(blobRequest(3, "tmp", "DONE"));
    EXPECT_EQ(textAt(done, 16 + 100), "D1");
    const Bytes back = ch.exchange(blobRead("tmp", "BACK", 0, 3820));
    EXPECT_EQ(std::string(back.begin() + 16, back.end()), "abCDEF");
    const Bytes lost = ch.exchange(blobRequest(3, "tmp", "LOST"));
    ASSERT_EQ(u32(lost, 8), 0u);
    // The create of LOST was kept and its data was not, hence status 0 with size 0.
    EXPECT_EQ(u32(lost, 12), 0u);
    EXPECT_EQ(u32(ch.exchange(blobWrite("tmp", "DONE", 3, "more")), 8), 209u);
    // OPEN grows from 10 to 12 bytes and is neither finalized nor followed by another write. Only
    // the orderly stop in restart() can bring these bytes and W2 to disk.
    ASSERT_EQ(u32(ch.exchange(blobWrite("tmp", "OPEN", 10, "ab", "", "W2")), 8), 0u);
    ASSERT_EQ(u32(ch.exchange(blobConditional(5, "tmp", "DONE", "D1")), 8), 0u);
  }
  ASSERT_TRUE(sim().restart()) << sim().log();
  Channel ch = channel();
  const Bytes open = ch.exchange(blobRequest(3, "tmp", "OPEN"));
  EXPECT_EQ(u32(open, 12), 12u);
  EXPECT_EQ(textAt(open, 16 + 100), "W2");
  const Bytes whole = ch.exchange(blobRead("tmp", "OPEN", 0, 3820));
  EXPECT_EQ(std::string(whole.begin() + 16, whole.end()), "01234ABCD9ab");
  EXPECT_EQ(u32(ch.exchange(blobRequest(3, "tmp", "DONE")), 8), 204u);
  // The names come sorted by key, not in the order of creation, and the deleted DONE is absent.
  EXPECT_EQ(sim().control("blob-list tmp"), "ok BACK LOST OPEN");
}

TEST_F(BxoSimTest, ControlRequestsSeedAndInspectTheStore) {
  startSim();
  // The explicit length keeps the leading zero byte, which would otherwise end the string at once.
  // The blank in the key tests the percent-encoding in both directions.
  ASSERT_TRUE(sim().seedBlob("tmp", "with space", std::string("\0\1\2", 3)));
  EXPECT_EQ(sim().control("blob-list tmp"), "ok with%20space");
  EXPECT_EQ(sim().control("blob-get tmp with%20space"), "ok 000102");
  EXPECT_EQ(sim().control("blob-info tmp with%20space").rfind("ok size=3 etag=", 0), 0u);
  EXPECT_EQ(sim().control("blob-delete tmp with%20space"), "ok");
  EXPECT_EQ(sim().control("blob-get tmp with%20space"), "error status 204");
  // Among these are a digit that is not hexadecimal, a key of 34 characters where 31 fit, a
  // missing argument, a file name with a slash and a broken percent escape.
  for (const char *bad : {"", "nonsense", "blob-put tmp K 0g",
                          "blob-put tmp "
                          "KEY_LONGER_THAN_THIRTY_ONE_CHARS_X 00",
                          "blob-get tmp", "repo-put a/b 00", "blob-get tmp %zz"})
    EXPECT_EQ(sim().control(bad).rfind("error", 0), 0u) << bad;
  ASSERT_TRUE(sim().controlOk("journal-clear"));
  Channel ch = channel(2);
  ASSERT_EQ(u32(ch.exchange(blobRequest(3, "tmp", "NONE", 0x4321)), 8), 204u);
  const std::vector<std::string> journal = sim().journal();
  // Control requests leave no line in the journal, so after the clear only the one channel request
  // is there.
  ASSERT_EQ(journal.size(), 1u);
  // Numbers are written in decimal: 284 is 0x011C, the BLOB command, and 17185 is the sequence
  // 0x4321.
  EXPECT_EQ(BxoSimHarness::jsonField(journal[0], "command"), "284");
  EXPECT_EQ(BxoSimHarness::jsonField(journal[0], "seq"), "17185");
  EXPECT_EQ(BxoSimHarness::jsonField(journal[0], "sub"), "3");
  EXPECT_EQ(BxoSimHarness::jsonField(journal[0], "node"), "2");
  EXPECT_EQ(BxoSimHarness::jsonField(journal[0], "detail"), "tmp:NONE");
  EXPECT_EQ(BxoSimHarness::jsonField(journal[0], "status"), "204");
  EXPECT_EQ(BxoSimHarness::jsonField(journal[0], "bytes"), "4016");
  EXPECT_EQ(BxoSimHarness::jsonField(journal[0], "encrypted"), "false");
}

TEST(BxoSimProgram, RefusesToRunWithoutAPathRootAndStopsCleanlyOnSigterm) {
  {
    vantis::test::ScopedEnv noRootEnv("VANTIS_ROOT", "");
    const auto noRoot = vantis::test::runProgram({"bxo-sim"});
    EXPECT_EQ(noRoot.exitCode, 2);
    EXPECT_NE(noRoot.output.find("no path root"), std::string::npos) << noRoot.output;
  }
  // 24 nodes are the most it accepts; one more ends the program with code 2, the same as a missing
  // path root.
  EXPECT_EQ(vantis::test::runProgram({"bxo-sim", "--nodes", "25"}).exitCode, 2);

  // This test does not use the fixture, so it starts and stops its own simulator. The root
  // directory is declared first and therefore outlives the harness that works in it.
  vantis::test::TempDir root("bxosim-root");
  BxoSimHarness sim({"--nodes", "3"}, root.path());
  ASSERT_TRUE(sim.start()) << sim.log();
  // Three nodes are numbered 0 to 2, so the path for 3 must not exist.
  EXPECT_TRUE(vantis::test::fileExists(sim.nodePath(2)));
  EXPECT_FALSE(vantis::test::fileExists(sim.nodePath(3)));
  EXPECT_TRUE(sim.stop());
  EXPECT_FALSE(vantis::test::fileExists(sim.nodePath(0))) << "nodes go with the simulator";
  // The ready file has to go with the process, or its presence would announce a simulator that no
  // longer runs.
  EXPECT_FALSE(vantis::test::fileExists(sim.stateDir() + "/ready"));
  EXPECT_NE(sim.log().find("bxo-sim ready"), std::string::npos);
}

}  // namespace
