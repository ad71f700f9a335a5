// Unpacking real zip archives made in the test, by the zip tool and by
// python3's zipfile (which can write the hostile names a real archive may
// carry: "../" and absolute entries).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CGlobal.h"
#include "TestSupport.h"

using vantis::test::fileExists;
using vantis::test::makeDirs;
using vantis::test::readFile;
using vantis::test::runProgram;
using vantis::test::TempDir;
using vantis::test::writeFile;

namespace {

QString q(const std::string &s) {
  return QString::fromStdString(s);
}

// An entry: a name ending in "/" is a folder, anything else a file.
using Entry = std::pair<std::string, std::string>;

// Writes a zip with python3's zipfile, entries in the order given, each
// compressed or stored. Names are written exactly as given.
void makeZip(const std::string &zipPath, const std::vector<Entry> &entries, bool stored = false) {
  TempDir work("vantis-zipmaker");
  std::string script =
      "import sys, zipfile\n"
      "method = zipfile.ZIP_STORED if sys.argv[2] == 'stored' else zipfile.ZIP_DEFLATED\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', method) as z:\n"
      "    args = sys.argv[3:]\n"
      "    for i in range(0, len(args), 2):\n"
      "        info = zipfile.ZipInfo(args[i])\n"
      "        info.compress_type = method\n"
      "        z.writestr(info, open(args[i + 1], 'rb').read())\n";
  writeFile(work.file("make.py"), script);
  std::vector<std::string> argv{"python3", work.file("make.py"), zipPath, stored ? "stored" : "deflated"};
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string content = work.file("c" + std::to_string(i));
    writeFile(content, entries[i].second);
    argv.push_back(entries[i].first);
    argv.push_back(content);
  }
  const auto result = runProgram(argv);
  ASSERT_EQ(result.exitCode, 0) << result.output;
}

class Unzip : public ::testing::Test {
 protected:
  std::string zip(const std::string &name = "c.zip") const { return m_dir.file(name); }
  std::string out(const std::string &rel = "") const { return m_dir.file("out/" + rel); }
  int unzip(const std::string &name = "c.zip") const {
    return CGlobal::unzipComponent(q(zip(name)), q(m_dir.file("out")));
  }
  TempDir m_dir;
};

TEST_F(Unzip, NestedFoldersAndFiles) {
  const std::string big(300000, 'z');
  makeZip(zip(), {{"top.txt", "top"},
                  {"a/b/", ""},
                  {"pkg/inner/deep.bin", big},
                  {"empty.txt", ""},
                  {std::string(200, 'n') + "/" + std::string(200, 'm'), "long name"}});
  ASSERT_EQ(unzip(), 0);
  EXPECT_EQ(readFile(out("top.txt")), "top");
  EXPECT_TRUE(QDir(q(out("a/b"))).exists());
  EXPECT_EQ(readFile(out("pkg/inner/deep.bin")), big);
  EXPECT_EQ(readFile(out("empty.txt")), "");
  EXPECT_EQ(readFile(out(std::string(200, 'n') + "/" + std::string(200, 'm'))), "long name");
}

TEST_F(Unzip, ArchiveMadeByTheZipToolUnpacksToTheSameTree) {
  writeFile(m_dir.file("tree/bundle/ESXi-VMw.zip"), std::string(5000, 'v'));
  writeFile(m_dir.file("tree/bundle/fw.vmexe64"), "fw");
  writeFile(m_dir.file("tree/readme.txt"), "read me");
  makeDirs(m_dir.file("tree/emptydir"));
  const auto made = runProgram({"sh", "-c", "cd '" + m_dir.file("tree") + "' && zip -qr '" + zip() + "' ."});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  ASSERT_EQ(unzip(), 0);
  EXPECT_EQ(readFile(out("bundle/ESXi-VMw.zip")), std::string(5000, 'v'));
  EXPECT_EQ(readFile(out("bundle/fw.vmexe64")), "fw");
  EXPECT_EQ(readFile(out("readme.txt")), "read me");
  EXPECT_TRUE(QDir(q(out("emptydir"))).exists());
}

TEST_F(Unzip, ExistingFileIsReplaced) {
  writeFile(out("a.txt"), "old and longer");
  makeZip(zip(), {{"a.txt", "new"}});
  ASSERT_EQ(unzip(), 0);
  EXPECT_EQ(readFile(out("a.txt")), "new");
}

// Runs the rest of the scope in a folder of its own, so that anything made
// relative to the current folder shows there.
class ScopedWorkFolder {
 public:
  explicit ScopedWorkFolder(const std::string &folder) {
    char *old = get_current_dir_name();
    m_old = old != nullptr ? old : "/";
    std::free(old);
    makeDirs(folder);
    if (chdir(folder.c_str()) != 0) ADD_FAILURE() << "chdir " << folder;
  }
  ~ScopedWorkFolder() {
    if (chdir(m_old.c_str()) != 0) ADD_FAILURE() << "chdir back";
  }

 private:
  std::string m_old;
};

// The names of a folder's entries, "." and ".." left out.
std::set<std::string> listing(const std::string &folder) {
  std::set<std::string> names;
  for (const QString &name :
       QDir(q(folder)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System))
    names.insert(name.toStdString());
  return names;
}

// Each name between two plain files: names that climb out of the destination
// or are absolute are refused, with what came before kept; names that begin
// with ":" (which Qt would read as a resource path) are ordinary names and
// land inside. Nothing is ever made outside the destination, not even in the
// current folder.
TEST_F(Unzip, EntryNamesAreUnpackedInsideOrRefused) {
  const std::string abs = m_dir.file("abs-target/evil");
  struct Case {
    std::string name;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"../evil", true}, {abs, true},        {"ok/../../evil", true}, {"/evil-root", true},
      {":evil/", false}, {":evil/x", false}, {":x", false},           {":evil/:deeper/", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir box;
    const std::string zipPath = box.file("h.zip");
    makeZip(zipPath,
            {{"first.txt", "1"}, {c.name, c.name.back() == '/' ? "" : "inside"}, {"after.txt", "2"}});
    const std::string dest = box.file("out");
    const std::string cwd = box.file("cwd");
    {
      ScopedWorkFolder work(cwd);
      EXPECT_EQ(CGlobal::unzipComponent(q(zipPath), q(dest)), c.refused ? 1 : 0);
    }
    EXPECT_EQ(readFile(dest + "/first.txt"), "1");
    EXPECT_EQ(fileExists(dest + "/after.txt"), !c.refused);
    if (!c.refused && c.name.back() == '/') {
      EXPECT_TRUE(QDir(q(dest + "/" + c.name)).exists());
    } else if (!c.refused) {
      EXPECT_EQ(readFile(dest + "/" + c.name), "inside");
    }
    EXPECT_EQ(listing(box.path()), (std::set<std::string>{"h.zip", "out", "cwd"}));
    EXPECT_TRUE(listing(cwd).empty());
    EXPECT_FALSE(fileExists(abs));
    EXPECT_FALSE(fileExists(std::string(getenv("VANTIS_ROOT")) + "/evil-root"));
  }
  EXPECT_FALSE(fileExists("/evil-root"));
}

TEST_F(Unzip, NeverWritesThroughALinkInTheDestination) {
  makeDirs(m_dir.file("elsewhere"));
  writeFile(m_dir.file("victim"), "precious");
  makeDirs(out());
  ASSERT_EQ(symlink(m_dir.file("elsewhere").c_str(), out("linkdir").c_str()), 0);
  ASSERT_EQ(symlink(m_dir.file("victim").c_str(), out("linkfile").c_str()), 0);

  makeZip(zip("d.zip"), {{"linkdir/planted", "x"}});
  EXPECT_EQ(unzip("d.zip"), 1);
  EXPECT_FALSE(fileExists(m_dir.file("elsewhere/planted")));

  makeZip(zip("f.zip"), {{"linkfile", "overwritten"}});
  EXPECT_EQ(unzip("f.zip"), 1);
  EXPECT_EQ(readFile(m_dir.file("victim")), "precious");
}

// Sets the uncompressed size that the local and the central header of the
// archive's only entry declare.
void declareSize(std::string &bytes, std::uint32_t size) {
  const auto put = [&bytes, size](size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  const size_t local = bytes.find("PK\x03\x04");
  const size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  put(local + 22);
  put(central + 24);
}

// A damaged entry, one shorter than it claims, and one longer (read only up
// to its claimed size, so its checksum fails) leave no file: an older file
// of that name stays as it was, and no partial or temporary file is left.
TEST_F(Unzip, DamagedOrShortEntriesLeaveNoFile) {
  const std::string payload(40000, 'P');
  struct Case {
    const char *what;
    bool stored;
    std::function<void(std::string &)> damage;
  };
  const std::vector<Case> cases = {
      {"one byte changed", true,
       [&payload](std::string &bytes) {
         const size_t at = bytes.find(payload);
         ASSERT_NE(at, std::string::npos);
         bytes[at + 30000] = 'Q';
       }},
      {"shorter than declared", false, [](std::string &bytes) { declareSize(bytes, 80000); }},
      {"longer than declared", false, [](std::string &bytes) { declareSize(bytes, 20000); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(out("fw.bin"), "old");
    makeZip(zip(), {{"fw.bin", payload}}, c.stored);
    std::string bytes = readFile(zip());
    c.damage(bytes);
    writeFile(zip("bad.zip"), bytes);
    EXPECT_EQ(unzip("bad.zip"), 1);
    EXPECT_EQ(readFile(out("fw.bin")), "old");
    EXPECT_EQ(listing(out()), std::set<std::string>{"fw.bin"});
    vantis::test::removeTree(out());
    EXPECT_EQ(unzip("bad.zip"), 1);
    EXPECT_TRUE(listing(out()).empty());
  }
}

TEST_F(Unzip, EmptyAndNonArchivesFail) {
  makeZip(zip("empty.zip"), {});
  EXPECT_EQ(unzip("empty.zip"), 1);
  writeFile(zip("text.zip"), "not an archive");
  EXPECT_EQ(unzip("text.zip"), 1);
  EXPECT_EQ(unzip("missing.zip"), 1);
  EXPECT_FALSE(fileExists(out()));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
#else
constexpr bool kUnderSanitizer = false;
#endif

// The address space this process has mapped now, in bytes.
rlim_t mappedBytes() {
  std::istringstream status(readFile("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    unsigned long long kib = 0;
    if (std::sscanf(line.c_str(), "VmSize: %llu kB", &kib) == 1) return static_cast<rlim_t>(kib) * 1024;
  }
  return 0;
}

// Unpacks in a child whose address space may grow by 64 MiB at most; its
// exit status is the result, 2 when the limit could not be set.
int unzipWithLimitedMemory(const std::string &zipPath, const std::string &dest) {
  const pid_t child = ::fork();
  if (child == 0) {
    const rlim_t mapped = mappedBytes();
    const struct rlimit limit = {mapped + (64u << 20), mapped + (64u << 20)};
    if (mapped == 0 || setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    ::_exit(CGlobal::unzipComponent(q(zipPath), q(dest)));
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An entry that inflates to 256 MiB unpacks whole with far less memory.
TEST_F(Unzip, AnEntryLargerThanTheMemoryAtHandUnpacksWhole) {
  if (kUnderSanitizer) GTEST_SKIP() << "the sanitizers reserve address space of their own";
  constexpr int kMiB = 1 << 20;
  constexpr int kBlocks = 256;
  TempDir work("vantis-zipmaker");
  writeFile(work.file("big.py"),
            "import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
            "    with z.open('big.bin', 'w') as f:\n"
            "        for i in range(256):\n"
            "            f.write(bytes([i]) * (1 << 20))\n");
  const auto made = runProgram({"python3", work.file("big.py"), zip()});
  ASSERT_EQ(made.exitCode, 0) << made.output;

  ASSERT_EQ(unzipWithLimitedMemory(zip(), out()), 0);
  std::ifstream in(out("big.bin"), std::ios::binary);
  std::vector<char> block(kMiB);
  for (int i = 0; i < kBlocks; ++i) {
    ASSERT_TRUE(in.read(block.data(), kMiB)) << "block " << i;
    ASSERT_EQ(std::count(block.begin(), block.end(), static_cast<char>(i)), kMiB) << "block " << i;
  }
  EXPECT_EQ(in.peek(), EOF);
}

}  // namespace
