// The SMBIOS reader on synthetic table images: lookups, getters, the TPM
// state, and malformed tables that must be refused without reading past the
// end (the image is copied into a buffer of exactly its size, so AddressSanitizer
// catches any stray read).
#include <gtest/gtest.h>

#include <cstring>

#include "../../sim/smbios/SmbiosImage.h"
#include "PathRoot.h"
#include "TestSupport.h"
#include "qorvasrv/Misc.h"
#include "qorvasrv/SMBIOS.h"

using qorvasrv::SMBIOS;
using smbiosimage::body;
using smbiosimage::Record;

namespace {

// Offsets in `bytes` and `length` both count the 4-byte header, as the SMBIOS layout does, so {4,
// 1} sets the first byte after it. A string field holds a number starting at 1: {7, 4} in the
// system record selects the fourth entry of `strings`, "SER123".
Record make(std::uint8_t type, std::uint16_t handle, std::size_t length,
            std::vector<std::pair<int, std::uint8_t>> bytes, std::vector<std::string> strings = {}) {
  Record record;
  record.type = type;
  record.handle = handle;
  record.body = body(length, bytes);
  record.strings = std::move(strings);
  return record;
}

// One table with a record for each getter under test. The expected texts and numbers in the tests
// below come from here, so a changed byte or a reordered record has to be followed there.
std::vector<Record> fullTable() {
  std::vector<Record> records;
  records.push_back(make(0, 0x0000, 24, {{4, 1}, {5, 2}, {8, 3}, {20, 1}, {21, 5}, {22, 2}, {23, 7}},
                         {"Maker", "U30", "03/01/2024"}));
  Record system = make(1, 0x0100, 27, {{4, 1}, {5, 2}, {6, 3}, {7, 4}, {25, 5}, {26, 6}},
                       {"Maker", "Rack 360", "v1", "SER123", "SKU9", "Family"});
  // The UUID sits at offsets 8 to 23 of the record, but `body` starts after the 4-byte header,
  // hence 8 - 4. The bytes run from 0xA0 to 0xAF so that a shifted read shows up at either end.
  for (int i = 0; i < 16; ++i) system.body[8 - 4 + i] = static_cast<std::uint8_t>(0xA0 + i);
  records.push_back(system);
  records.push_back(make(2, 0x0200, 15, {{4, 1}, {5, 2}, {6, 3}, {7, 4}}, {"BoardMaker", "Board", "B1", "BS1"}));
  // A second baseboard with a different maker, so the tests can tell the first record in table
  // order from the later one.
  records.push_back(make(2, 0x0201, 15, {{4, 1}}, {"SecondBoard"}));
  records.push_back(make(3, 0x0300, 9, {{4, 1}, {7, 2}, {8, 3}}, {"ChassisMaker", "CS1", "ASSET"}));
  // Offsets 5 and 6 hold a little-endian word: 0x34, 0x12 reads back as 0x1234.
  records.push_back(make(195, 0xC300, 7, {{4, 1}, {5, 0x34}, {6, 0x12}}, {"SYSID"}));
  // Offset 4 is the firmware type, here 1, and offset 7 names the version string. The getter has
  // to drop the leading "v" and the date, leaving "2.10".
  records.push_back(make(216, 0xD800, 17, {{4, 1}, {6, 1}, {7, 2}}, {"System ROM", "v2.10 03/01/2024"}));
  // Firmware type 9 carries its version as bytes, not as a string. The eight bytes from offset 9
  // are printed in stored order, two to a group: 01 02, 00 03, AB CD, 00 05 give
  // "0102.0003.abcd.0005".
  records.push_back(make(216, 0xD801, 17, {{4, 9}, {9, 0x01}, {10, 0x02}, {11, 0x00}, {12, 0x03}, {13, 0xAB},
                                           {14, 0xCD}, {15, 0x00}, {16, 0x05}},
                         {}));
  // The TPM record: status at offset 4, type at offset 6. The low two bits of 0x05 are 1, which
  // reads as enabled, and the low half of 0x13 is type 3.
  records.push_back(make(224, 0xE000, 7, {{4, 0x05}, {6, 0x13}}));
  // Two 16-byte entries follow the header, each opening with a 4-byte signature. The first is
  // stored forwards and the second reversed, so a lookup of "EFGH" succeeds only if both byte
  // orders are compared.
  Record reserved = make(229, 0xE500, 4 + 32, {});
  const std::uint8_t sigA[4] = {'A', 'B', 'C', 'D'};
  const std::uint8_t sigB[4] = {'H', 'G', 'F', 'E'};
  std::memcpy(&reserved.body[0], sigA, 4);
  std::memcpy(&reserved.body[16], sigB, 4);
  records.push_back(reserved);
  records.push_back(smbiosimage::endOfTable());
  return records;
}

bool loadImage(SMBIOS &smbios, const std::vector<std::uint8_t> &image) {
  return smbios.LoadFromImage(image.data(), image.size());
}

// Replaces the node that an SMBIOS object loads from when no image has been handed to it.
void writeNode(const std::vector<std::uint8_t> &bytes) {
  vantis::test::writeFile(vantis::rootedPath(std::string("/vmfs/devices/char/mem/smbios")),
                          std::string(bytes.begin(), bytes.end()));
}

// Copies the characters in memory order, so the value equals a signature stored forwards in the
// table whatever the host's byte order. `text` needs at least four characters.
std::uint32_t word(const char *text) {
  std::uint32_t value = 0;
  std::memcpy(&value, text, 4);
  return value;
}

}  // namespace

// Each getter is checked against the value planted in fullTable(), including lookups that must
// find nothing.
TEST(Smbios, RecordsAndTheirFields) {
  SMBIOS smbios;
  ASSERT_TRUE(loadImage(smbios, smbiosimage::table(fullTable())));
  EXPECT_STREQ(smbios.GetRomVendor(), "Maker");
  EXPECT_STREQ(smbios.GetRomFamily(), "U30");
  EXPECT_STREQ(smbios.GetRomDate(), "03/01/2024");
  EXPECT_EQ(smbios.GetRomMajorVersion(), 1);
  EXPECT_EQ(smbios.GetEcMinorVersion(), 7);
  EXPECT_STREQ(smbios.GetSystemProductName(), "Rack 360");
  EXPECT_STREQ(smbios.GetSystemSerialNumber(), "SER123");
  EXPECT_STREQ(smbios.GetSystemSKU(), "SKU9");
  EXPECT_STREQ(smbios.GetSystemFamily(), "Family");
  EXPECT_EQ(smbios.GetSystemUUID()[0], 0xA0);
  EXPECT_EQ(smbios.GetSystemUUID()[15], 0xAF);
  // Two baseboard records: the getters read the first in table order.
  EXPECT_STREQ(smbios.GetBaseBoardManufacturer(), "BoardMaker");
  EXPECT_EQ(smbios.CountRecordsByType(2), 2);
  // The index counts from 0 within one type, so 1 is the second baseboard and 2, checked next, is
  // past the last.
  EXPECT_STREQ(smbios.GetString(smbios.GetRecordByType(2, 1), 1), "SecondBoard");
  EXPECT_EQ(smbios.GetRecordByType(2, 2), nullptr);
  EXPECT_STREQ(smbios.GetChassisAssetTag(), "ASSET");
  EXPECT_STREQ(smbios.GetSystemId(), "SYSID");
  EXPECT_EQ(smbios.GetPlatformId(), 0x1234);
  EXPECT_EQ(smbios.GetPlatformIdString(), "!1234");
  EXPECT_EQ(smbios.GetRomVersionString(), "2.10");
  EXPECT_EQ(smbios.GetSPSVersionString(), "0102.0003.abcd.0005");
  EXPECT_EQ(smbios.CountVersionRecordsByFirmwareType(9), 1);
  ASSERT_NE(smbios.GetRecordByHandle(0xD801), nullptr);
  EXPECT_EQ(smbios.GetRecordByHandle(0xD801)->Type, 216);
  EXPECT_EQ(smbios.GetRecordByHandle(0x4242), nullptr);
  // A record's type is one byte, so 300 can match no record and has to come back as null.
  EXPECT_EQ(smbios.GetFirstRecordOfType(300), nullptr);
  // Reserved areas match their signature stored in either byte order.
  EXPECT_EQ(smbios.GetReservedMemoryAreaList().size(), 2u);
  EXPECT_NE(smbios.GetReservedMemoryArea(word("ABCD")), nullptr);
  EXPECT_NE(smbios.GetReservedMemoryArea(word("EFGH")), nullptr);
  EXPECT_EQ(smbios.GetReservedMemoryArea(word("WXYZ")), nullptr);
}

// The chassis record has three strings. Number 0 means no string, 4 is the first one past the end,
// and a null record is allowed too; all of them give an empty text instead of null.
TEST(Smbios, StringNumbersOutsideTheRecord) {
  SMBIOS smbios;
  ASSERT_TRUE(loadImage(smbios, smbiosimage::table(fullTable())));
  const auto *chassis = smbios.GetFirstRecordOfType(3);
  EXPECT_STREQ(smbios.GetString(chassis, 0), "");
  EXPECT_STREQ(smbios.GetString(chassis, 4), "");
  EXPECT_STREQ(smbios.GetString(nullptr, 1), "");
  // EXPECT_EQ compares C strings by address where EXPECT_STREQ compares their text, so this asks
  // for the shared EmptyString itself.
  EXPECT_EQ(smbios.GetString(chassis, 9), SMBIOS::EmptyString);
}

// With no type 216 record the version is built from offsets 20 and 21 of the BIOS record. The
// minor number is padded to two digits, so 1 and 5 give "1.05"; a major number of 0 or 255 gives
// no version at all.
TEST(Smbios, RomVersionFallsBackToBiosBytes) {
  struct Case {
    std::uint8_t major, minor;
    const char *expected;
  } cases[] = {{1, 5, "1.05"}, {2, 40, "2.40"}, {255, 1, ""}, {0, 1, ""}};
  for (const auto &c : cases) {
    SMBIOS smbios;
    ASSERT_TRUE(loadImage(smbios, smbiosimage::table({make(0, 0, 24, {{20, c.major}, {21, c.minor}})})));
    EXPECT_EQ(smbios.GetRomVersionString(), c.expected) << int(c.major);
  }
  // A length of 21 ends the record just after the major number at offset 20. The minor number
  // would lie outside it, so no version is reported.
  SMBIOS shortBios;
  ASSERT_TRUE(loadImage(shortBios, smbiosimage::table({make(0, 0, 21, {{20, 1}})})));
  EXPECT_EQ(shortBios.GetRomVersionString(), "");
}

// The low two bits of the status decide the state: 1 is enabled, 2 is disabled, 0 is not
// installed. The next two bits are reported independently, so 0x0C is measuring and hidden without
// being installed. Only the low half of the type byte counts: 0xF3 gives 3.
TEST(Smbios, TpmStates) {
  struct Case {
    int length;  // 0: no TPM record at all
    std::uint8_t status, type;
    bool installed, enabled, disabled, measuring, hidden;
    int tpmType;
  } cases[] = {
      {7, 0x01, 0x01, true, true, false, false, false, 1},
      {7, 0x02, 0x02, true, false, true, false, false, 2},
      {7, 0x00, 0x00, false, false, false, false, false, 0},
      {7, 0x0C, 0xF3, false, false, false, true, true, 3},
      {6, 0x01, 0x03, true, true, false, false, false, 0},  // too short for the type byte
      {0, 0x00, 0x00, false, false, false, false, false, 0},
  };
  for (const auto &c : cases) {
    // The system record keeps the table from being empty in the case that adds no TPM record.
    std::vector<Record> records = {make(1, 0x100, 27, {})};
    if (c.length > 0) records.push_back(smbiosimage::tpmStatus(c.status, c.type, c.length));
    SMBIOS smbios;
    ASSERT_TRUE(loadImage(smbios, smbiosimage::table(records)));
    SCOPED_TRACE(testing::Message() << "status " << int(c.status) << " length " << c.length);
    EXPECT_EQ(smbios.IsTPMInstalled(), c.installed);
    EXPECT_EQ(smbios.IsTPMEnabled(), c.enabled);
    EXPECT_EQ(smbios.IsTPMDisabled(), c.disabled);
    EXPECT_EQ(smbios.IsTPMMeasuringOptionROMs(), c.measuring);
    EXPECT_EQ(smbios.IsTPMHidden(), c.hidden);
    EXPECT_EQ(smbios.GetTPMType(), c.tpmType);
    // The TCM answer follows the type alone: the row with status 0x0C expects it to be true
    // although IsTPMInstalled() is false.
    EXPECT_EQ(smbios.IsTCMInstalled(), c.tpmType == 3);
  }
}

TEST(Smbios, MalformedTablesAreReadWithinBounds) {
  const auto good = smbiosimage::table(fullTable());
  // Truncated in the middle of every possible place: never a read past the end.
  for (std::size_t cut = 1; cut < good.size(); ++cut) {
    SMBIOS smbios;
    const std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<long>(cut));
    // The result is not checked, because some cuts may still leave a readable table. The getters
    // run either way, so they must also cope with a load that failed.
    loadImage(smbios, truncated);
    smbios.GetSystemProductName();
    smbios.GetRomVersionString();
    smbios.GetSPSVersionString();
    smbios.IsTPMEnabled();
    smbios.GetReservedMemoryAreaList();
    smbios.GetRecordByHandle(0xFFFF);
  }

  SMBIOS empty;
  EXPECT_FALSE(empty.LoadFromImage(nullptr, 0));
  EXPECT_FALSE(empty.IsTPMEnabled());

  // A record whose length runs past the end is refused.
  Record tooLong = make(1, 1, 27, {{4, 1}}, {"Maker"});
  // Only the length byte in the header changes: it claims 200 bytes while the record is built with
  // 27.
  tooLong.lengthOverride = 200;
  SMBIOS overrun;
  EXPECT_FALSE(loadImage(overrun, smbiosimage::table({tooLong})));
  EXPECT_STREQ(overrun.GetSystemManufacturer(), "");

  // A length below the header size is no record.
  Record runt = make(1, 1, 4, {});
  runt.lengthOverride = 2;
  SMBIOS runtTable;
  EXPECT_FALSE(loadImage(runtTable, smbiosimage::table({runt})));

  // The last record's string area has no terminator: it is found, its
  // unterminated string is not, and the walk ends at the table's end.
  Record unclosed = make(2, 2, 8, {{4, 1}}, {"Board"});
  unclosed.closeStrings = false;
  auto bytes = smbiosimage::table({make(1, 1, 27, {{4, 1}}, {"Maker"}), unclosed});
  bytes.pop_back();  // drop the NUL of "Board" too
  SMBIOS open;
  ASSERT_TRUE(loadImage(open, bytes));
  EXPECT_STREQ(open.GetSystemManufacturer(), "Maker");
  // The unclosed record still counts, but its string number 1 finds no NUL before the end of the
  // image and so gives an empty text, not a partial one.
  EXPECT_EQ(open.CountRecordsByType(2), 1);
  EXPECT_STREQ(open.GetBaseBoardManufacturer(), "");
}

TEST(Smbios, TheWalkGoesOnPastTheEndOfTableRecord) {
  auto records = fullTable();
  // The extra end marker goes right behind the BIOS record, ahead of the TPM record.
  // IsTPMEnabled() is true only if the walk carries on past it.
  records.insert(records.begin() + 1, smbiosimage::endOfTable());
  SMBIOS smbios;
  ASSERT_TRUE(loadImage(smbios, smbiosimage::table(records)));
  EXPECT_TRUE(smbios.IsTPMEnabled());
}

TEST(Smbios, NodeSizesAndRetriedLoad) {
  const auto table = smbiosimage::table(fullTable());
  {
    SMBIOS missing;  // no node: the physical-memory route has nothing on this platform
    EXPECT_FALSE(missing.IsValid());
  }
  writeNode(std::vector<std::uint8_t>(31, 0));
  {
    SMBIOS small;
    EXPECT_FALSE(small.IsValid());
  }
  // A loadable image padded with zeros to 65536 bytes, so that it is the size and not the contents
  // that gets it refused.
  std::vector<std::uint8_t> huge = smbiosimage::nodeImage(table);
  huge.resize(65536, 0);
  writeNode(huge);
  {
    SMBIOS large;
    EXPECT_FALSE(large.IsValid());
  }
  // A failed load is tried again at the next query.
  SMBIOS later;
  writeNode(std::vector<std::uint8_t>(31, 0));
  // The failed load must not be remembered: the same object answers from the new node once that
  // has been written.
  EXPECT_FALSE(later.IsTPMEnabled());
  writeNode(smbiosimage::nodeImage(table));
  EXPECT_TRUE(later.IsTPMEnabled());
  EXPECT_STREQ(later.GetSystemManufacturer(), "Maker");
}

TEST(Smbios, ProcessWideTpmQueriesReadTheNode) {
  // Status 0x02 is installed but disabled, which makes the two process-wide queries give different
  // answers.
  writeNode(smbiosimage::nodeImage(smbiosimage::table({smbiosimage::tpmStatus(0x02), smbiosimage::endOfTable()})));
  EXPECT_TRUE(qorvasrv::System::IsTPMInstalled());
  EXPECT_FALSE(qorvasrv::System::IsTPMEnabled());
}

TEST(Smbios, ImageToolWritesALoadableNode) {
  const std::string node = vantis::rootedPath(std::string("/vmfs/devices/char/mem/smbios"));
  vantis::test::makeDirs(node.substr(0, node.rfind('/')));
  // The tool runs as a program of its own and is given the rooted path, the same place the SMBIOS
  // object below reads from.
  const auto result = vantis::test::runProgram(
      {vantis::test::simBinDir() + "/make-smbios-image", node, "--tpm", "1", "--system", "Maker", "Rack"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  SMBIOS smbios;
  EXPECT_TRUE(smbios.IsTPMEnabled());
  EXPECT_STREQ(smbios.GetSystemProductName(), "Rack");
  // A TPM value that is not a number ends the tool with exit code 2.
  EXPECT_EQ(vantis::test::runProgram({vantis::test::simBinDir() + "/make-smbios-image", node, "--tpm", "x"}).exitCode, 2);
}
