// The channel library's path rules, whole-file reads and file lists.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "PathRoot.h"
#include "TestSupport.h"
#include "qorvasrv/AppInfo.h"
#include "qorvasrv/FileIo.h"
#include "qorvasrv/Path.h"
#include "qorvasrv/PhysicalMemory.h"

namespace Path = qorvasrv::Path;
using vantis::test::TempDir;
using vantis::test::writeFile;

// Checks the path functions on fixed strings, then the file loaders and file lists on small files
// made in a temporary folder. The loader tests use one object for several loads in a row, so their
// checks also show what a later load, a failed load or a close does to earlier contents. The order
// of the calls in those tests therefore matters.
TEST(LibraryPath, TextRules) {
  // The extension starts at the last dot of the file name, not of the whole path: "/d.x/file" has
  // none, and "a.tar.gz" splits into "a.tar" and "gz". The directory keeps its final slash, so
  // directory plus file name gives the path back.
  struct Case {
    const char *path, *directory, *file, *withoutExtension, *extension;
    bool hasExtension;
  } cases[] = {
      {"/d.x/file", "/d.x/", "file", "file", "", false},
      {"a.tar.gz", "", "a.tar.gz", "a.tar", "gz", true},
      {"/dir/", "/dir/", "", "", "", false},
      {"/dir/.hidden", "/dir/", ".hidden", "", "hidden", true},
      {"", "", "", "", "", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Path::GetDirectoryName(c.path), c.directory);
    EXPECT_EQ(Path::GetFileName(c.path), c.file);
    EXPECT_EQ(Path::GetFileNameWithoutExtension(c.path), c.withoutExtension);
    EXPECT_EQ(Path::GetExtension(c.path), c.extension);
    EXPECT_EQ(Path::HasExtension(c.path), c.hasExtension);
  }
  // The new extension may come with or without its dot, and an empty one removes the old extension
  // together with the dot.
  EXPECT_EQ(Path::ChangeExtension("a.txt", ".log"), "a.log");
  EXPECT_EQ(Path::ChangeExtension("a.txt", ""), "a");
  EXPECT_EQ(Path::ChangeExtension("/d.x/file", "log"), "/d.x/file.log");
  EXPECT_TRUE(Path::IsRooted("/x"));
  EXPECT_FALSE(Path::IsAbsolute("x/"));
  EXPECT_FALSE(Path::IsRooted(nullptr));
}

TEST(LibraryPath, CombineAndNormalize) {
  // A part that starts with a slash discards what came before it: "a" then "/b" gives "/b", and
  // "c" makes it "/b/c".
  const char *abc[] = {"a", "/b", "c"};
  EXPECT_EQ(Path::Combine(3, abc), "/b/c");
  EXPECT_EQ(Path::Combine("a/", "b"), "a/b");
  EXPECT_EQ(Path::Combine("", "b"), "b");
  EXPECT_EQ(Path::Combine(nullptr, "b"), "b");
  // No slash is put in after a colon, unlike after an ordinary name.
  EXPECT_EQ(Path::Combine("c:", "b"), "c:b");
  // In the first case the double slash shrinks to one, "." drops out, ".." removes "c" and the
  // final slash goes, which leaves "/a/b/d". Going up from the root stays at the root, and "..."
  // is an ordinary name.
  struct Case {
    const char *path, *normal;
  } cases[] = {{"/a//b/./c/../d/", "/a/b/d"}, {"/ab/../cd", "/cd"}, {"/..", "/"}, {"/", "/"},
               {"//x/...", "/x/..."},        {"/a/.b/..", "/a"}};
  for (const auto &c : cases) EXPECT_EQ(Path::Normalize(c.path), c.normal) << c.path;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(Path::GetFullPath("rel"), Path::Combine(cwd, "rel"));
  EXPECT_EQ(Path::FileInApplicationDirectory("x.pem"), "./x.pem");
  EXPECT_EQ(qorvasrv::System::GetApplicationPath(), "");
  char buffer[4];
  EXPECT_FALSE(qorvasrv::System::ReadPhysicalMemory(0xF0000, buffer, sizeof buffer));
}

TEST(LibraryFiles, WholeFileReadsAndTheSizeLimit) {
  TempDir dir;
  writeFile(dir.file("empty"), "");
  writeFile(dir.file("text"), "abc");
  qorvasrv::FileData data("rb");
  // An empty file is a successful load of size 0. A missing file also leaves size 0, so only the
  // return value tells them apart.
  ASSERT_TRUE(data.Load(dir.file("empty").c_str()));
  EXPECT_EQ(data.size(), 0u);
  ASSERT_TRUE(data.Load(dir.file("text").c_str()));
  EXPECT_EQ(data.size(), 3u);
  EXPECT_STREQ(data.c_str(), "abc");
  // Load replaces the contents and LoadAndAppend adds to them, so "abc" becomes "abcabc". The
  // string comparison relies on a terminating zero after the data.
  ASSERT_TRUE(data.LoadAndAppend(dir.file("text").c_str()));
  EXPECT_STREQ(data.c_str(), "abcabc");
  // A failed load does not keep the old "abcabc"; the object ends up empty.
  EXPECT_FALSE(data.Load(dir.file("missing").c_str()));
  EXPECT_TRUE(data.empty());

  // 64 MiB loads; one byte more is refused and leaves the block empty.
  const std::string limit = dir.file("limit");
  const std::string over = dir.file("over");
  // The comma expression creates the file first, because truncate needs an existing one. It then
  // extends the file with zero bytes, so the test need not write 64 MiB itself.
  ASSERT_EQ(truncate((writeFile(limit, ""), limit.c_str()), 64LL << 20), 0);
  ASSERT_EQ(truncate((writeFile(over, ""), over.c_str()), (64LL << 20) + 1), 0);
  EXPECT_TRUE(data.Load(limit.c_str()));
  EXPECT_EQ(data.size(), 64u << 20);
  EXPECT_FALSE(data.Load(over.c_str()));
  EXPECT_EQ(data.size(), 0u);
  EXPECT_FALSE(data.Load(dir.path().c_str()));  // a folder is not a file
}

TEST(LibraryFiles, TextReaderLinesAndSplit) {
  TempDir dir;
  writeFile(dir.file("noend"), "a=1\r\nb = two words \nlast");
  writeFile(dir.file("end"), "x\n");
  qorvasrv::TextFileReader reader;
  // Both "\r\n" and "\n" end a line and are stripped, and a last line without an ending is still
  // returned.
  ASSERT_TRUE(reader.Load(dir.file("noend").c_str()));
  char *line = reader.ReadLine();
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "a=1");
  line = reader.ReadLine();
  char *name = nullptr;
  char *value = nullptr;
  // Split trims the blanks around name and value but keeps those inside: "b = two words " gives
  // "b" and "two words".
  ASSERT_TRUE(qorvasrv::TextFileReader::Split(line, &name, &value, '='));
  EXPECT_STREQ(name, "b");
  EXPECT_STREQ(value, "two words");
  EXPECT_STREQ(reader.ReadLine(), "last");
  EXPECT_EQ(reader.ReadLine(), nullptr);
  // Loading again starts at the new file's first line. Its final newline ends "x" and opens no
  // extra empty line.
  ASSERT_TRUE(reader.Load(dir.file("end").c_str()));
  EXPECT_STREQ(reader.ReadLine(), "x");
  EXPECT_EQ(reader.ReadLine(), nullptr);
  // These are arrays rather than literals because Split takes writable text. A blank line and a
  // line without the separator both give false.
  char blank[] = "   ";
  char noSeparator[] = " key value";
  EXPECT_FALSE(qorvasrv::TextFileReader::Split(blank, &name, &value, '='));
  EXPECT_FALSE(qorvasrv::TextFileReader::Split(noSeparator, &name, &value, '='));
  reader.Close();
  EXPECT_EQ(reader.ReadLine(), nullptr);
}

TEST(LibraryFiles, FileListsAndTemporaryNames) {
  TempDir dir;
  writeFile(dir.file("cert.pem"), "x");
  writeFile(dir.file("key.der"), "x");
  // The pattern's "PEM" matches "cert.pem", so case is ignored, and the result carries the
  // directory as well as the name.
  const auto list = qorvasrv::GetFileList((dir.path() + "/*.PEM").c_str());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], dir.file("cert.pem"));
  EXPECT_EQ(qorvasrv::FindFirstMatchingFile((dir.path() + "/*.none").c_str()), "");
  EXPECT_TRUE(qorvasrv::GetFileList("*.pem").empty());
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(qorvasrv::GetFileList("/no/such/dir/*").empty());

  // The tmp folder under the path root is made first, since the temporary file is expected below
  // that root.
  vantis::test::makeDirs(vantis::pathRoot() + "/tmp");
  const ustl::string temp = qorvasrv::GenerateTempFileName();
  ASSERT_EQ(temp.find(vantis::pathRoot().c_str()), 0u);
  struct stat st;
  // The file already exists when the name is returned, readable and writable by its owner alone,
  // so the test has to remove it.
  ASSERT_EQ(stat(temp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  unlink(temp.c_str());
}
