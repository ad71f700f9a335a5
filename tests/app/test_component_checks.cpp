// The component checks of the verifier on staging folders made by the test
// bundle builder, against the fake rpm (its key ring a folder of the test,
// its --import reading real key blocks with gpg): self-extracting components
// by the compiled-in digest list, packages by a trusted signature or else by
// that list, the known keys imported when missing, and the record file of
// trusted key packages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "CGlobal.h"
#include "KnownKeys.h"
#include "PathRoot.h"
#include "StagedTreeSupport.h"
#include "TestSupport.h"
#include "oskel/CSecurityUtilityLinux.h"

using vantis::test::fileExists;
using vantis::test::readFile;
using vantis::test::runProgram;
using vantis::test::sourceDir;
using vantis::test::writeFile;

namespace {

const std::string kSigned = "nic_driver-1.2.0-1.x86_64.rpm";     // a known key
const std::string kUnsigned = "raid_driver-3.1.0-2.x86_64.rpm";  // listed
const std::string kForeign = "vendor_tool-1.0.0-1.x86_64.rpm";   // another key, listed
const std::string kForeignKeyPackage = "gpg-pubkey-5a17c0de-65a00000";
const std::string kSignedBy1 = "RSA/SHA256, Mon 08 Jan 2024 10:00:00 AM UTC, Key ID fe3a7fd49c2ea2bd";
const std::string kSignedByForeign = "RSA/SHA256, Tue 09 Jan 2024 11:00:00 AM UTC, Key ID 5e1f00d25a17c0de";

class ComponentChecksTest : public vantis::test::StagedTreeTest {
 protected:
  ComponentChecksTest() : StagedTreeTest("components.log") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StagedTreeTest::SetUp());
    vantis::test::removeTree(vantis::rootedPath(std::string("/fake/rpm")));
    // An installed program has its record file; the checks add the fixed entries.
    writeFile(record(), "");
    // No copy of a known key left by an earlier case in this process.
    for (const char *id : vantis::kKnownKeyIds) unlink((tmpFolder() + "/" + id + ".pub").c_str());
  }

  static std::string record() { return vantis::rootedPath(std::string("/opt/vantis/.GPGimportkeys")); }
  static std::string ring() { return vantis::rootedPath(std::string("/fake/rpm/keys")); }
  static std::string tmpFolder() { return CGlobal::g_tmpDir.absolutePath().toStdString(); }

  // The fake rpm's calls, one line each, arguments joined by tabs.
  static std::string rpmCalls() {
    const std::string log = vantis::rootedPath(std::string("/fake/rpm/calls.log"));
    return fileExists(log) ? readFile(log) : std::string();
  }
  static int countCalls(const std::string &prefix) {
    int count = 0;
    const std::string calls = rpmCalls();
    for (size_t at = 0; at < calls.size();) {
      const size_t end = calls.find('\n', at);
      if (calls.compare(at, prefix.size(), prefix) == 0) ++count;
      at = end == std::string::npos ? calls.size() : end + 1;
    }
    return count;
  }

  ::testing::AssertionResult logged(const std::string &line) const {
    if (vantis::test::unwrappedHolds(m_log.text(), line)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << line << "\" is not in the log:\n" << m_log.text();
  }
  ::testing::AssertionResult notLogged(const std::string &line) const {
    if (!vantis::test::unwrappedHolds(m_log.text(), line)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << line << "\" is in the log";
  }

  static void installKeyPackage(const std::string &name) { writeFile(ring() + "/" + name, "key\n"); }

  // A test package of the fake rpm.
  static void writePackage(const std::string &path, const std::string &name, const std::string &signature,
                           const std::string &verdict = std::string(),
                           const std::string &summary = std::string()) {
    std::string text = "Name: " + name + "\nVersion: 1.0\nRelease: 1\nSignature: " + signature + "\n";
    if (!verdict.empty()) text += "Checksig: " + verdict + "\n";
    if (!summary.empty()) text += "Summary: " + summary + "\n";
    writeFile(path, text);
  }
  // What the fake rpm answers to "rpm -qpi PATH", in place of its own answer.
  static void answerQueryOf(const std::string &path, const std::string &output) {
    std::string key = "qpi_";
    for (const char c : path)
      key += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
    writeFile(vantis::rootedPath("/fake/rpm/" + key + ".out"), output);
  }

  std::string staged(const std::vector<std::string> &options = {}) { return StagedTreeTest::staged(options); }
};

struct TreeCase {
  const char *name;
  std::function<void(const std::string &dir)> prepare;
  int result;
  std::vector<std::string> logged;
  std::vector<std::string> notLogged;
};

TEST_F(ComponentChecksTest, ComponentChecksOnBuilderTrees) {
  const std::string components = sourceDir() + "/sim/bundle/components";
  const std::vector<TreeCase> cases{
      {"a built tree passes: signed by a known key, unsigned and foreign-signed ones by the list",
       [](const std::string &) {},
       0,
       {"Keys [9C2EA2BD.pub, 76B77D1E.pub, 2A41CA74.pub, CB0DC699.pub] are not installed on the system",
        "The import of the public keys is successful.",
        "Signer information for the component=[" + kSigned + "] verified.",
        "Signer could not be verified for " + kUnsigned,
        "2 components could not be verified through signature; verifying them using checksum",
        "The verification of the component=[" + kForeign + "] succeeded.",
        "Checksig verification of RPMs has succeeded."},
       {"Checksig verification of " + kForeign + " has been completed"}},
      {"a component listed with several digests passes on any",
       [components](const std::string &dir) {
         writeFile(dir + "/bf100001.dcexe", readFile(components + "/alternates/bf100001.dcexe"));
       },
       0,
       {"The verification of the component=[bf100001.dcexe] succeeded."},
       {}},
      {"the tail of a listed name is judged by its own entries only",
       [components](const std::string &dir) {
         writeFile(dir + "/f200001.dcexe", readFile(components + "/nf200001.dcexe"));
       },
       1,
       {"The component [f200001.dcexe] was not found in the RPM checksig command output.",
        "The verification failed. The components not verified are=[f200001.dcexe].",
        "SHA512SUM verification of DCEXEs has failed."},
       {}},
      {"a failing self-extracting component stops before the packages",
       [](const std::string &dir) { writeFile(dir + "/nf200001.dcexe", "tampered\n"); },
       1,
       {"The components not verified are=[nf200001.dcexe]."},
       {"Proceeding to RPM verification", "Checksig verification of RPMs"}},
      {"NOT OK after the colon falls back to the list, which lacks it",
       [](const std::string &dir) {
         writePackage(dir + "/broken.rpm", "broken", kSignedBy1, "NOT OK (digest) signatures OK");
       },
       1,
       {"The component [broken.rpm] was not found in the RPM checksig command output.",
        "Checksig verification of RPMs has failed."},
       {"Checksig verification of broken.rpm has been completed"}},
      {"a key installed but not recorded falls back to the list",
       [](const std::string &dir) {
         installKeyPackage(kForeignKeyPackage);
         writePackage(dir + "/foreign.rpm", "foreign", kSignedByForeign);
       },
       1,
       {"Signer information for the component=[" + kForeign + "] not available in the list of verified",
        "The verification of the component=[" + kForeign + "] succeeded.",
        "The verification failed. The components not verified are=[foreign.rpm]."},
       {}},
      {"two key packages holding the key id match nothing",
       [](const std::string &) { installKeyPackage("gpg-pubkey-9c2ea2bd-00000001"); },
       1,
       {"Signer information for the component=[" + kSigned + "] not available in the list of verified",
        "The components not verified are=[" + kSigned + "]."},
       {}},
      {"an unsigned package that the list does not hold fails",
       [](const std::string &dir) { writePackage(dir + "/unlisted.rpm", "unlisted", "(none)"); },
       1,
       {"The components not verified are=[unlisted.rpm]."},
       {}},
      // The package's own texts (its summary, its description) are not rpm's
      // signature field, whatever they say.
      {"an unsigned package whose summary names a trusted key",
       [](const std::string &dir) {
         writePackage(dir + "/sneaky.rpm", "sneaky", "(none)", "",
                      "signature check, Key ID fe3a7fd49c2ea2bd");
       },
       1,
       {"The components not verified are=[sneaky.rpm]."},
       {"Signer information for the component=[sneaky.rpm] verified."}},
      {"a description line posing as the signature field of a trusted key",
       [](const std::string &dir) {
         installKeyPackage(kForeignKeyPackage);
         writePackage(dir + "/posing.rpm", "posing", kSignedByForeign);
         answerQueryOf(dir + "/posing.rpm",
                       "Name        : posing\nVersion     : 1.0\nRelease     : 1\n"
                       "Signature   : " +
                           kSignedByForeign +
                           "\n"
                           "Summary     : a tool\nDescription :\nA tool.\n"
                           "Signature   : " +
                           kSignedBy1 + "\n");
       },
       1,
       {"Unable to determine Signer Information for component [posing.rpm]. Could not parse KEY ID.",
        "The components not verified are=[posing.rpm]."},
       {"Signer information for the component=[posing.rpm] verified."}},
  };
  for (const TreeCase &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    const std::string dir = staged();
    c.prepare(dir);
    m_log.clear();
    CSecurityUtilityLinux verifier;
    EXPECT_EQ(verifier.verifyComponents(QString::fromStdString(dir)), c.result);
    for (const std::string &line : c.logged) EXPECT_TRUE(logged(line));
    for (const std::string &line : c.notLogged) EXPECT_TRUE(notLogged(line));
  }
}

TEST_F(ComponentChecksTest, OnePackageQueryServesTheWholeCheck) {
  const std::string dir = staged();
  writePackage(dir + "/second.rpm", "second", kSignedBy1);
  writePackage(dir + "/third.rpm", "third", kSignedBy1);
  CSecurityUtilityLinux verifier;
  EXPECT_EQ(verifier.verifyComponents(QString::fromStdString(dir)), 0) << m_log.text();
  EXPECT_TRUE(logged("Signer information for the component=[third.rpm] verified."));
  EXPECT_EQ(countCalls("-qa"), 1) << rpmCalls();
  EXPECT_EQ(countCalls("--checksig"), 1);
  // The list the check used is left in the folder, as is the keys folder.
  EXPECT_TRUE(fileExists(dir + "/kedroUnsignedComponents.sha512"));
  EXPECT_TRUE(QDir(QString::fromStdString(dir + "/keys")).exists());
}

TEST_F(ComponentChecksTest, AFolderWithoutComponentsStillGetsTheKeys) {
  const std::string dir = vantis::rootedPath(std::string("/staging/empty"));
  vantis::test::makeDirs(dir);
  CSecurityUtilityLinux verifier;
  EXPECT_EQ(verifier.verifyComponents(QString::fromStdString(dir)), 0);
  EXPECT_TRUE(logged("SHA512SUM verification of DCEXEs has succeeded. Proceeding to RPM verification."));
  // The fake names each imported key from its key block; the names are the
  // build constants.
  for (const char *name : vantis::kKnownKeyPackages) EXPECT_TRUE(fileExists(ring() + "/" + name)) << name;
  EXPECT_EQ(countCalls("--checksig"), 0);
  // The copies of the keys in the temporary folder are gone again.
  for (const char *id : vantis::kKnownKeyIds) EXPECT_FALSE(fileExists(tmpFolder() + "/" + id + ".pub"));
  // Imported once, never again.
  m_log.clear();
  EXPECT_EQ(verifier.importKnownComponentKeys(), 0);
  EXPECT_TRUE(logged("All needed Keys are installed on the system, import not required."));
  EXPECT_EQ(countCalls("--import"), 1);
}

TEST_F(ComponentChecksTest, AStaleKeyCopyStopsTheImportAndTheTestGoesOn) {
  const std::string dir = staged();
  const std::string stale = tmpFolder() + "/2A41CA74.pub";
  writeFile(stale, "stale\n");
  CSecurityUtilityLinux verifier;
  EXPECT_EQ(verifier.verifyComponents(QString::fromStdString(dir)), 1);
  EXPECT_TRUE(logged("Unable to copy source file [:/2A41CA74.pub] to destnation [" + stale + "]"));
  EXPECT_TRUE(logged("The import of the public keys has failed."));
  EXPECT_EQ(countCalls("--import"), 0);
  // Without its key the signed package fails its signature and is not listed.
  EXPECT_TRUE(logged("The components not verified are=[" + kSigned + "]."));
  EXPECT_EQ(readFile(stale), "stale\n");
  EXPECT_FALSE(fileExists(tmpFolder() + "/9C2EA2BD.pub"));
  EXPECT_FALSE(fileExists(tmpFolder() + "/76B77D1E.pub"));
}

TEST_F(ComponentChecksTest, TheKeyImportReportsWhatFailed) {
  CSecurityUtilityLinux verifier;
  // A key ring that cannot take the keys.
  writeFile(ring(), "not a folder\n");
  EXPECT_EQ(verifier.importKnownComponentKeys(), 1);
  EXPECT_TRUE(logged("] failed with output : [error: "));
  for (const char *id : vantis::kKnownKeyIds) EXPECT_FALSE(fileExists(tmpFolder() + "/" + id + ".pub"));
  // No rpm at all.
  vantis::test::ScopedEnv path("PATH", "/nonexistent");
  EXPECT_EQ(verifier.importKnownComponentKeys(), 1);
  EXPECT_TRUE(logged("Process start failed with command : rpm -q gpg-pubkey"));
  EXPECT_EQ(verifier.verifyComponent(QStringLiteral("/x.rpm")), 1);
  EXPECT_TRUE(logged("Process start failed with command : rpm --checksig /x.rpm"));
}

TEST_F(ComponentChecksTest, TheRecordFileGetsJustTheMissingFixedEntries) {
  writeFile(record(), std::string(vantis::kKnownKeyPackages[1]) + ";custom-1;");
  CSecurityUtilityLinux verifier;
  const QStringList entries = verifier.readGPGKeyFile();
  EXPECT_EQ(readFile(record()), std::string(vantis::kKnownKeyPackages[1]) + ";custom-1;" +
                                    vantis::kKnownKeyPackages[0] + ";" + vantis::kKnownKeyPackages[2] + ";" +
                                    vantis::kKnownKeyPackages[3] + ";");
  ASSERT_EQ(entries.size(), 6);
  EXPECT_EQ(entries.at(2), QString());
  EXPECT_EQ(entries.at(3), QLatin1String(vantis::kKnownKeyPackages[0]));
  // Read again: nothing more is added.
  const std::string complete = readFile(record());
  EXPECT_EQ(verifier.readGPGKeyFile().size(), 6);
  EXPECT_EQ(readFile(record()), complete);
  // A missing record file gives no entries and is not created.
  ASSERT_EQ(unlink(record().c_str()), 0);
  EXPECT_TRUE(verifier.readGPGKeyFile().isEmpty());
  EXPECT_TRUE(logged("Reading Contents from GPG file:.GPGimportkeys failed"));
  EXPECT_FALSE(fileExists(record()));
  EXPECT_TRUE(verifier.writeToGPGKeyFile(QStringLiteral("gpg-pubkey-0badc0de-00000000")));
  EXPECT_EQ(readFile(record()), "gpg-pubkey-0badc0de-00000000;");
}

TEST_F(ComponentChecksTest, VerifyComponentWantsATrustedSignatureOrTheList) {
  const std::string dir = staged({"--own-package", "2.9.0-1234"});
  const QString own = QString::fromStdString(dir + "/vantis-2.9.0-1234.linux.x86_64.rpm");
  CSecurityUtilityLinux verifier;
  // Its key is not in the ring yet: the signature does not hold.
  EXPECT_EQ(verifier.verifyComponent(own), 1);
  EXPECT_TRUE(logged("RPM Checksig verification failed for rpm : [" + own.toStdString() + "]"));
  ASSERT_EQ(verifier.importKnownComponentKeys(), 0);
  EXPECT_EQ(verifier.verifyComponent(own), 0) << m_log.text();
  EXPECT_TRUE(logged("Signer information for the component=[vantis-2.9.0-1234.linux.x86_64.rpm] verified."));

  struct Case {
    const char *name;
    std::string file;
    std::string signature;  // empty: the builder's package
    std::string verdict;    // empty: the fake's own
    int result;
    std::string summary = std::string();
  };
  const std::vector<Case> cases{
      {"unsigned and unlisted: rpm says \"digests OK\"", "vantis-2.9.0-99.linux.x86_64.rpm", "(none)", "", 1},
      {"unsigned and listed", kUnsigned, "", "", 0},
      {"signed by a key that is installed but not recorded", "foreign.rpm", kSignedByForeign, "", 1},
      {"an older rpm's verdict naming the signatures", "old.rpm", kSignedBy1, "rsa sha1 (md5) pgp md5 OK", 0},
      {"an older rpm's verdict of an unsigned package", "old-unsigned.rpm", kSignedBy1, "sha1 md5 OK", 1},
      {"signed by a key that is installed but not recorded, its summary naming a trusted key", "posing.rpm",
       kSignedByForeign, "", 1, "signature Key ID fe3a7fd49c2ea2bd"},
  };
  installKeyPackage(kForeignKeyPackage);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.signature.empty()) writePackage(dir + "/" + c.file, "vantis", c.signature, c.verdict, c.summary);
    EXPECT_EQ(verifier.verifyComponent(QString::fromStdString(dir + "/" + c.file)), c.result);
  }
  EXPECT_TRUE(logged("The package " + dir + "/vantis-2.9.0-99.linux.x86_64.rpm carries no signature"));
  EXPECT_TRUE(
      logged("The package " + dir + "/foreign.rpm is neither signed with a trusted key nor in the list"));
  // Without the record file no signer is trusted.
  ASSERT_EQ(unlink(record().c_str()), 0);
  EXPECT_EQ(verifier.verifyComponent(own), 1);
}

TEST_F(ComponentChecksTest, TheKnownKeyCheckNamesOnlyTheKnownKeys) {
  const std::string dir = staged();
  CSecurityUtilityLinux verifier;
  EXPECT_EQ(verifier.checkComponentForKnownKey(QString::fromStdString(dir + "/" + kSigned)), 0);
  EXPECT_EQ(verifier.checkComponentForKnownKey(QString::fromStdString(dir + "/" + kForeign)), 1);
  EXPECT_TRUE(
      logged("RPM " + dir + "/" + kForeign + " key is unknown, rpm query output is [Name : vendor_tool"));
  EXPECT_EQ(verifier.checkComponentForKnownKey(QString::fromStdString(dir + "/" + kUnsigned)), 1);
  // A summary naming a known key is the package's own text, not its signature.
  writePackage(dir + "/sneaky.rpm", "sneaky", kSignedByForeign, "", "Key ID fe3a7fd49c2ea2bd");
  EXPECT_EQ(verifier.checkComponentForKnownKey(QString::fromStdString(dir + "/sneaky.rpm")), 1);
}

TEST_F(ComponentChecksTest, AnUntrustedStagingFolderIsRefused) {
  const std::string dir = staged();
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  CSecurityUtilityLinux verifier;
  EXPECT_EQ(verifier.verifyComponents(QString::fromStdString(dir)), 1);
  EXPECT_TRUE(logged("is not trusted"));
  EXPECT_EQ(rpmCalls(), std::string());
}

// The key import of the IMPORTKEYS command, on folders of key files made
// with gpg (public halves only, kept as fixtures).
class ImportKeysOperationTest : public ComponentChecksTest {
 protected:
  static std::string fixture(const std::string &name) {
    return sourceDir() + "/tests/app/fixtures/openpgp/" + name;
  }
  static std::string keyPackage(const std::string &id8) { return "gpg-pubkey-" + id8 + "-6b2fd218"; }

  std::string keyFolder(const std::string &name) {
    const std::string dir = vantis::rootedPath("/keys/" + name);
    vantis::test::makeDirs(dir);
    return dir;
  }
  int import(const std::string &folder) {
    return m_verifier.performImportKeysOperation(QString::fromStdString(folder));
  }

  CSecurityUtilityLinux m_verifier;
};

TEST_F(ImportKeysOperationTest, AnArchiveOfTwoKeysIsUnpackedImportedAndRecorded) {
  const std::string folder = keyFolder("archive");
  const std::string packing = vantis::rootedPath(std::string("/packing"));
  for (const std::string name : {"0D6C1989.pub", "39DF5968.pub"})
    writeFile(packing + "/" + name, readFile(fixture(name)));
  ASSERT_EQ(
      runProgram({"tar", "-czf", folder + "/keys.tar.gz", "-C", packing, "0D6C1989.pub", "39DF5968.pub"})
          .exitCode,
      0);
  EXPECT_EQ(import(folder), 0);
  EXPECT_TRUE(logged("Successfully unzipped the keys.tar.gz file"));
  std::string expected;
  for (const char *name : vantis::kKnownKeyPackages) expected += std::string(name) + ";";
  expected += keyPackage("0d6c1989") + ";" + keyPackage("39df5968") + ";";
  EXPECT_EQ(readFile(record()), expected);

  // Again: both are installed and recorded (found by their lower-case ids).
  m_log.clear();
  EXPECT_EQ(import(folder), 0);
  EXPECT_TRUE(logged("Removed the key=[0D6C1989.pub] from the list"));
  EXPECT_TRUE(logged("Removed the key=[39DF5968.pub] from the list"));
  EXPECT_TRUE(logged("Found no new keys to import from the input set of public keys"));
  EXPECT_EQ(countCalls("--import"), 2);
  EXPECT_EQ(readFile(record()), expected);
}

TEST_F(ImportKeysOperationTest, EachKeyFileStandsAlone) {
  const std::string folder = keyFolder("mixed");
  writeFile(folder + "/02D33629.PUB", readFile(fixture("02D33629.pub")));
  writeFile(folder + "/bad.pub", "not a key\n");
  writeFile(folder + "/39DF5968.pub", readFile(fixture("39DF5968.pub")));
  EXPECT_EQ(import(folder), 0);
  EXPECT_TRUE(logged("No collection of public keys found."));
  EXPECT_TRUE(
      logged("Failed to import the public key=[bad.pub]. Verification of components might have a problem."));
  // ".PUB" stays in the key id, which no installed package holds: imported,
  // not recorded.
  EXPECT_TRUE(logged("Import of public key=[02D33629.PUB] has succeeded."));
  EXPECT_TRUE(logged("The command [rpm -qa | grep 02d33629.pub] did not run correctly."));
  EXPECT_TRUE(fileExists(ring() + "/" + keyPackage("02d33629")));
  EXPECT_EQ(readFile(record()).find("02d33629"), std::string::npos);
  EXPECT_TRUE(logged("Successfully written key=[" + keyPackage("39df5968") + "] into GPG key file"));
}

TEST_F(ImportKeysOperationTest, WithoutARecordFileEveryKeyIsImportedAndTheFileMade) {
  ASSERT_EQ(unlink(record().c_str()), 0);
  const std::string folder = keyFolder("fresh");
  writeFile(folder + "/0D6C1989.pub", readFile(fixture("0D6C1989.pub")));
  EXPECT_EQ(import(folder), 0);
  EXPECT_EQ(readFile(record()), keyPackage("0d6c1989") + ";");
  // Only its owner may add trust.
  struct stat info;
  ASSERT_EQ(stat(record().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 022, 0u);
}

// A folder named relative to the current one: tar and rpm run in the
// folder itself, so the paths they are given must not be relative to it.
TEST_F(ImportKeysOperationTest, ARelativeFolderIsImportedFromWhereItIs) {
  const std::string folder = keyFolder("relative");
  const std::string packing = vantis::rootedPath(std::string("/packing-relative"));
  writeFile(packing + "/0D6C1989.pub", readFile(fixture("0D6C1989.pub")));
  ASSERT_EQ(runProgram({"tar", "-czf", folder + "/keys.tar.gz", "-C", packing, "0D6C1989.pub"}).exitCode, 0);
  writeFile(folder + "/39DF5968.pub", readFile(fixture("39DF5968.pub")));
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(vantis::rootedPath(std::string("/keys")))));
  const int result = import("relative");
  QDir::setCurrent(previous);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(logged("Successfully unzipped the keys.tar.gz file"));
  EXPECT_TRUE(notLogged("Failed to import the public key"));
  for (const std::string id8 : {"0d6c1989", "39df5968"}) {
    EXPECT_TRUE(fileExists(ring() + "/" + keyPackage(id8))) << id8;
    EXPECT_NE(readFile(record()).find(keyPackage(id8) + ";"), std::string::npos) << id8;
  }
}

TEST_F(ImportKeysOperationTest, NoKeysFail) {
  const std::string folder = keyFolder("empty");
  writeFile(folder + "/broken.tar.gz", "not an archive\n");
  EXPECT_EQ(import(folder), 1);
  EXPECT_TRUE(logged("Failed to open the TAR file to access the public keys."));
  EXPECT_TRUE(logged("No Keys to import. Verification of components might have a problem."));
  EXPECT_EQ(countCalls("--import"), 0);
  // The built-in archive of the other form is not carried.
  EXPECT_EQ(m_verifier.importPublicKeys(QString::fromStdString(folder), false), 1);
  EXPECT_TRUE(
      logged("The TAR file=[:/QORVA-GPG-Public-Keys.tar.gz] could not be copied to the stagingDirectory=["));
}

}  // namespace
