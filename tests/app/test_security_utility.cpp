// The update manager's file checks on staging folders made by the test
// bundle builder (signed with the development keys by the openssl command
// line): each method passes on a built tree and fails on tampering, on a
// foreign signature, on trust anchors planted in the staging folder and on a
// missing file; and the builder's ISO mounts through the fake mount.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "PathRoot.h"
#include "StagedTreeSupport.h"
#include "TestSupport.h"
#include "oskel/CSecurityUtilityLinux.h"

using vantis::test::readFile;
using vantis::test::runProgram;
using vantis::test::sourceDir;
using vantis::test::writeFile;

namespace {

const std::vector<std::string> kDebranded{
    "gatherlogs.sh",          "x64/qorvaoncfg",           "x64/oskel_bin_x64",
    "x64/oskel_service_x64",  "x64/oskel_drop_table_x64", "x64/libqorvaoncfg64.so",
    "x64/oskel_migration_x64"};
const std::vector<std::string> kBranded{"gatherlogs.sh",
                                        "x64/qorvaoncfg",
                                        "x64/qorvaoskel_bin_x64",
                                        "x64/qorvaoskel_service_x64",
                                        "x64/qorvaoskel_drop_table_x64",
                                        "x64/libqorvaoncfg64.so",
                                        "x64/qorvaoskel_migration_x64"};

// One way of signing a tree and the method that checks it.
struct Method {
  const char *name;
  std::vector<std::string> options;  // for the builder
  const std::vector<std::string> *files;
  const char *key;       // what the staging folder gets as the key, if anything
  const char *list;      // the signed list in the staging folder, if any
  const char *passLine;  // logged when it passes
};

const std::vector<Method> kMethods{
    {"aggregate",
     {"--debranded", "--signature", "aggregate"},
     &kDebranded,
     "NEWBXO5.pem",
     "oskel_aggr_linux64.hash",
     "Verification of x64/oskel_migration_x64 has succeeded"},
    {"hash-branded",
     {"--signature", "hash"},
     &kBranded,
     "BXO5.rsa",
     "oskel_linux64.hash",
     "Verification of oskel hash has succeeded"},
    {"hash-debranded",
     {"--debranded", "--signature", "hash"},
     &kDebranded,
     "NEWBXO5.pem",
     "oskel_linux64.hash",
     "Verification of oskel hash has succeeded"},
    {"built-in-lists",
     {"--signature", "none"},
     &kBranded,
     nullptr,
     nullptr,
     "The verification of OSKEL Files for version=[753] has succeeded."},
};

class SecurityUtilityTest : public vantis::test::StagedTreeTest {
 protected:
  SecurityUtilityTest() : StagedTreeTest("security.log") {}

  int verify(const std::string &dir) {
    CSecurityUtilityLinux verifier;
    return verifier.verifyQORVAOSKELFiles(QString::fromStdString(dir));
  }

  static void flipByte(const std::string &path) {
    std::string bytes = readFile(path);
    ASSERT_FALSE(bytes.empty());
    bytes[bytes.size() / 2] ^= 0x01;
    writeFile(path, bytes);
  }
};

TEST_F(SecurityUtilityTest, EachMethodPassesOnABuiltTree) {
  for (const Method &method : kMethods) {
    SCOPED_TRACE(method.name);
    const std::string dir = staged(method.options);
    EXPECT_EQ(verify(dir), 0) << m_log.text();
    EXPECT_TRUE(m_log.has(method.passLine));
    // The key and the list the check used are also left in the folder.
    if (method.key != nullptr) {
      EXPECT_TRUE(vantis::test::fileExists(dir + "/" + method.key));
    }
  }
  EXPECT_TRUE(vantis::test::fileExists(vantis::rootedPath(std::string("/staging/4/oskel753.sha512"))));
}

TEST_F(SecurityUtilityTest, ATamperedFileFailsEveryMethod) {
  for (const Method &method : kMethods) {
    for (const size_t k : {size_t{0}, size_t{2}, size_t{6}}) {
      SCOPED_TRACE(std::string(method.name) + " file " + std::to_string(k));
      const std::vector<std::string> &files = *method.files;
      const std::string dir = staged(method.options);
      flipByte(dir + "/" + files[k]);
      // A file after k that is gone: reading it would be logged.
      if (k + 1 < files.size()) unlink((dir + "/" + files[k + 1]).c_str());
      m_log.clear();
      EXPECT_EQ(verify(dir), 1);
      if (std::string(method.name) == "aggregate") {
        // The first failing file ends the check: no file after it is read.
        EXPECT_TRUE(m_log.has("Verification failed for " + files[k]));
        for (size_t j = k + 1; j < files.size(); ++j) {
          EXPECT_TRUE(m_log.lacks("Unable to generate sha512sum hash for " + files[j]));
          EXPECT_TRUE(m_log.lacks("Verification of " + files[j] + " has"));
        }
      } else if (method.list != nullptr) {
        EXPECT_TRUE(m_log.has(
            "Hash strings of OSKEL files in KEDRO did not match with the hash strings carried by VANTIS"));
      } else {
        EXPECT_TRUE(m_log.has("The SHA512 verification of version=[753] has failed. OSKEL not verified."));
        if (k == 2) {
          EXPECT_TRUE(
              m_log.has("x64/qorvaoskel_bin_x64: FAILED\nx64/qorvaoskel_service_x64: FAILED open or read"));
        }
      }
    }
  }
}

TEST_F(SecurityUtilityTest, AMissingFileFails) {
  for (const Method &method : kMethods) {
    SCOPED_TRACE(method.name);
    const std::string dir = staged(method.options);
    ASSERT_EQ(unlink((dir + "/x64/qorvaoncfg").c_str()), 0);
    EXPECT_EQ(verify(dir), 1);
  }
  EXPECT_TRUE(m_log.has("Unable to generate sha512sum hash for x64/qorvaoncfg"));
}

// A signed list past the bound on files read whole is refused unread.
TEST_F(SecurityUtilityTest, ASignedListTooLargeIsNotRead) {
  for (const Method &method : kMethods) {
    if (method.list == nullptr) continue;
    SCOPED_TRACE(method.name);
    const std::string dir = staged(method.options);
    const std::string list = dir + "/" + method.list;
    writeFile(list, readFile(list) + std::string(17 << 20, '\n'));
    m_log.clear();
    EXPECT_EQ(verify(dir), 1);
    EXPECT_TRUE(m_log.has(std::string("The file ") + method.list + " is larger than 16777216 bytes"));
  }
}

// Signed with the other development key: the built-in key rejects it.
TEST_F(SecurityUtilityTest, ASignatureByTheOtherKeyFails) {
  const std::vector<std::pair<std::vector<std::string>, const char *>> cases{
      {{"--debranded", "--signature", "aggregate", "--signing-key", "BXO5"}, "aggregate"},
      {{"--signature", "hash", "--signing-key", "NEWBXO5"}, "branded digest"},
      {{"--debranded", "--signature", "hash", "--signing-key", "BXO5"}, "debranded digest"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.second);
    EXPECT_EQ(verify(staged(c.first)), 1);
  }
}

// A key, signature and lists of an attacker's making in the staging folder
// change nothing: the built-in anchors decide.
TEST_F(SecurityUtilityTest, AnchorsPlantedInTheStagingFolderAreNotTrusted) {
  const std::string keys = vantis::rootedPath(std::string("/attacker"));
  vantis::test::makeDirs(keys);
  ASSERT_EQ(runProgram({"openssl", "genrsa", "-out", keys + "/ATTACKER-test-private.pem", "2048"}).exitCode,
            0);
  ASSERT_EQ(runProgram({"openssl", "rsa", "-in", keys + "/ATTACKER-test-private.pem", "-pubout", "-out",
                        keys + "/spki.pem"})
                .exitCode,
            0);
  ASSERT_EQ(runProgram({"openssl", "rsa", "-in", keys + "/ATTACKER-test-private.pem", "-RSAPublicKey_out",
                        "-out", keys + "/pkcs1.pem"})
                .exitCode,
            0);
  const std::vector<std::pair<std::vector<std::string>, const char *>> signedTrees{
      {{"--debranded", "--signature", "aggregate"}, "NEWBXO5.pem"},
      {{"--signature", "hash"}, "BXO5.rsa"},
      {{"--debranded", "--signature", "hash"}, "NEWBXO5.pem"}};
  for (const auto &tree : signedTrees) {
    SCOPED_TRACE(tree.second);
    std::vector<std::string> options = tree.first;
    options.insert(options.end(), {"--signing-key", "ATTACKER", "--keys", keys});
    const std::string dir = staged(options);
    const bool spki = std::string(tree.second) == "NEWBXO5.pem";
    writeFile(dir + "/" + tree.second, readFile(keys + (spki ? "/spki.pem" : "/pkcs1.pem")));
    EXPECT_EQ(verify(dir), 1);
  }
  // A tampered executable with a planted list that matches it.
  const std::string dir = staged({"--signature", "none"});
  flipByte(dir + "/x64/qorvaoskel_bin_x64");
  std::string list;
  for (const std::string &name : kBranded) {
    const auto sum = runProgram({"sha512sum", dir + "/" + name});
    list += sum.output.substr(0, 128) + "  " + name + "\n";
  }
  writeFile(dir + "/oskel753.sha512", list);
  EXPECT_EQ(verify(dir), 1);
  // The built-in list replaced the planted one.
  EXPECT_NE(readFile(dir + "/oskel753.sha512"), list);
}

TEST_F(SecurityUtilityTest, TheAggregateListDecidesAlone) {
  const std::string dir = staged({"--debranded", "--signature", "both"});
  EXPECT_EQ(verify(dir), 0);
  EXPECT_TRUE(m_log.lacks("Verification of oskel hash has succeeded"));
  // With the aggregate signature spoilt, a good signed digest does not help.
  flipByte(dir + "/oskel_aggr_linux64.compsig");
  EXPECT_EQ(verify(dir), 1);
  EXPECT_TRUE(m_log.lacks("Verification of oskel hash has succeeded"));
}

TEST_F(SecurityUtilityTest, BuildFilesChooseTheBuiltInLists) {
  struct Case {
    std::vector<std::string> extraBuildFiles;
    bool removeDefault;
    int result;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases{
      {{"oskel760_b1.txt"},
       false,
       0,
       {"The SHA512 file=[oskel760.sha512] could not be copied",
        "The SHA512 file=[oskel760.sha512] could not be located in stagingDirectory=[",
        "The verification of OSKEL Files for version=[753] has succeeded."}},
      {{"oskel_b12.txt"},
       false,
       0,
       {"The version string is empty. verification will fail.",
        "The verification of OSKEL Files for version=[753] has succeeded."}},
      {{"oskel760_b1.txt"}, true, 1, {"could not be copied"}},
      {{}, true, 1, {"The QORVAOSKEL version cannot be determined at stagingDirectory=["}},
  };
  for (const Case &c : cases) {
    const std::string dir = staged({"--signature", "none"});
    SCOPED_TRACE(dir);
    for (const std::string &name : c.extraBuildFiles) writeFile(dir + "/" + name, "build\n");
    if (c.removeDefault) {
      ASSERT_EQ(unlink((dir + "/qorvaoskel753_b4.txt").c_str()), 0);
    }
    EXPECT_EQ(verify(dir), c.result);
    for (const std::string &line : c.logged) EXPECT_TRUE(m_log.has(line));
  }
}

TEST_F(SecurityUtilityTest, AnUntrustedStagingFolderIsRefused) {
  const std::string dir = staged({"--debranded", "--signature", "aggregate"});
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  EXPECT_EQ(verify(dir), 1);
  EXPECT_TRUE(m_log.has("is not trusted"));
  EXPECT_TRUE(m_log.lacks("Verification of gatherlogs.sh has succeeded"));
}

// A private copy that cannot be written (here a folder in its place; a full
// disk alike) is a check not carried out, told apart from a failed one.
TEST_F(SecurityUtilityTest, APrivateCopyThatCannotBeWrittenIsNotASignatureFailure) {
  const struct {
    const char *name;
    std::vector<std::string> options;
    const char *copy;
  } cases[] = {{"key of the aggregate list", {"--debranded", "--signature", "aggregate"}, "NEWBXO5.pem"},
               {"signed digest", {"--signature", "hash"}, "oskel_linux64.hash"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = staged(c.options);
    const std::string blocked = CGlobal::g_engineTmpDir.path().toStdString() + "/verify/" + c.copy;
    vantis::test::removeTree(blocked);  // the copy an earlier check left
    vantis::test::makeDirs(blocked);
    CSecurityUtilityLinux verifier;
    EXPECT_EQ(verifier.verifyQORVAOSKELFiles(QString::fromStdString(dir)), 1);
    EXPECT_EQ(verifier.lastPreparationFailure().toStdString().rfind("Cannot write " + blocked + ": ", 0), 0u)
        << verifier.lastPreparationFailure().toStdString();
    vantis::test::removeTree(blocked);
    // The next check is carried out, and its own outcome stands.
    EXPECT_EQ(verifier.verifyQORVAOSKELFiles(QString::fromStdString(dir)), 0);
    EXPECT_TRUE(verifier.lastPreparationFailure().isEmpty());
  }
  const std::string foreign = staged({"--signature", "hash", "--signing-key", "NEWBXO5"});
  CSecurityUtilityLinux verifier;
  EXPECT_EQ(verifier.verifyQORVAOSKELFiles(QString::fromStdString(foreign)), 1);
  EXPECT_TRUE(verifier.lastPreparationFailure().isEmpty());
}

TEST_F(SecurityUtilityTest, GetChecksumTakesTheFirstLineNamingTheFile) {
  const QString list = QStringLiteral("aaa  x64/oskel_bin_x64.bak\nbbb  x64/OSKEL_BIN_X64\n");
  EXPECT_EQ(CSecurityUtilityLinux::getChecksum(list, QStringLiteral("x64/oskel_bin_x64")),
            QStringLiteral("aaa"));
  EXPECT_EQ(CSecurityUtilityLinux::getChecksum(list, QStringLiteral("gatherlogs.sh")), QString());
  CSecurityUtilityLinux verifier;
  EXPECT_EQ(verifier.determineQorvaoskelVersion(
                {QStringLiteral("oskel740_b12.txt"), QStringLiteral("qorvaoskel753_b4.txt"),
                 QStringLiteral("oskel_b12.txt"), QStringLiteral("build.txt")}),
            (QStringList{QStringLiteral("740"), QStringLiteral("753"), QString()}));
}

// The builder's ISO, mounted through the fake mount, holds the same tree.
TEST_F(SecurityUtilityTest, TheBuildersIsoMountsWithItsLayout) {
  const std::string out = vantis::rootedPath(std::string("/iso-tree"));
  const std::string iso = vantis::rootedPath(std::string("/bundle.iso"));
  const auto built = runProgram(
      {"sh", sourceDir() + "/sim/bundle/make-bundle.sh", out, "--root", "qorva/swpackages", "--iso", iso});
  ASSERT_EQ(built.exitCode, 0) << built.output;
  const std::string mountPoint = vantis::rootedPath(std::string("/media/kedro"));
  vantis::test::makeDirs(mountPoint);
  const auto mounted = runProgram({"mount", "-o", "loop", iso, mountPoint});
  ASSERT_EQ(mounted.exitCode, 0) << mounted.output;
  for (const std::string &name :
       {std::string("qorva/swpackages/x64/qorvaoskel_bin_x64"),
        std::string("qorva/swpackages/assets/signature/oskel_linux64.compsig"),
        std::string("qorva/swpackages/assets/OSKELRegistryEN.json"),
        std::string("qorva/swpackages/db/BaselineDB.pdb"),
        std::string("qorva/swpackages/bf100001_conf/settings.xml"), std::string("qorva/swpackages/bp000.xml")})
    EXPECT_EQ(readFile(mountPoint + "/" + name), readFile(out + "/" + name)) << name;
  struct stat info;
  ASSERT_EQ(stat((mountPoint + "/qorva/swpackages/x64/qorvaoskel_bin_x64").c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  EXPECT_EQ(runProgram({"umount", mountPoint}).exitCode, 0);
}

}  // namespace
