// The shared constants whose exact form callers depend on: the request-state
// list, blanks and slashes that path joins rely on, the installer's log frame,
// and the patterns as the regular-expression engine receives them.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include "Constants.h"

namespace {

// The settings data set's rule: "Idle" or a listed state, ignoring case.
bool isAcceptedRequestState(const QString &state) {
  return state.compare("Idle", Qt::CaseInsensitive) == 0 || NValidStates.contains(state, Qt::CaseInsensitive);
}

TEST(Constants, RequestStatesAreTheTwelveInOrder) {
  const QStringList expected = {"Pending",       "Staging",        "Staged",
                                "StageFailed",   "Installing",     "InstalledPendingReboot",
                                "InstallFailed", "Activating",     "ActivateFailed",
                                "Activated",     "ScheduleFailed", "Scheduled"};
  EXPECT_EQ(NValidStates, expected);
  EXPECT_FALSE(NValidStates.contains("Idle", Qt::CaseInsensitive));
}

TEST(Constants, RequestStateCheckIgnoresCaseOnly) {
  struct Case {
    const char *state;
    bool accepted;
  };
  const Case cases[] = {
      {"Idle", true},       {"IDLE", true},
      {"idle", true},       {"Pending", true},
      {"pending", true},    {"INSTALLEDPENDINGREBOOT", true},
      {"scheduled", true},  {"", false},
      {" Idle", false},     {"Idle ", false},
      {"Stage", false},     {"Installed", false},
      {"Schedule", false},  {"StageFailedX", false},
      {"Pending\n", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(isAcceptedRequestState(QString::fromUtf8(c.state)), c.accepted) << '"' << c.state << '"';
  }
}

TEST(Constants, PathFormsCallersJoinOn) {
  EXPECT_EQ(REST_URI, QString(" /rest/v1 "));
  EXPECT_EQ(QORVATOOLS_URI_END_LEGACY + "/", QORVATOOLS_URI_END_REDFISH);
  EXPECT_EQ(OS_SETTINGS_URI_END_LEGACY + "/", OS_SETTINGS_URI_END_REDFISH);
  EXPECT_EQ(QORVATOOLS_URI_END, QORVATOOLS_URI_END_LEGACY);
  EXPECT_EQ(OS_SETTINGS_URI_END, OS_SETTINGS_URI_END_LEGACY);

  EXPECT_TRUE(COMPONENT_XML_DIR_PATH.endsWith('/'));
  EXPECT_TRUE(VANTIS_INSTALL_PATH.endsWith('/'));
  EXPECT_TRUE(QORVAOSKEL_TEMP_LOCATION_LINUX.endsWith('/'));
  EXPECT_FALSE(QORVA_LOG_DIR.endsWith('/'));
  EXPECT_FALSE(FIRMWARE_COMP_DIR.endsWith('/'));
  EXPECT_EQ(QORVA_LOG_DIR + "/Component.log", QORVA_LOG_FILE);
  EXPECT_EQ(QORVAREST_LOG_FILE_LOCATION_LINUX + "bxorest", REST_BINARY_LOCATION_LINUX);
}

TEST(Constants, InstallerLogFrameUsesRealLineFeeds) {
  for (const QString *tag : {&LOG_ENTRY_TAG, &LOG_END_TAG, &NO_LOG_TAG}) {
    EXPECT_TRUE(tag->startsWith('\n')) << tag->toStdString();
    EXPECT_TRUE(tag->endsWith('\n')) << tag->toStdString();
    EXPECT_EQ(tag->count('\n'), 2);
    EXPECT_FALSE(tag->contains('\\'));
  }
}

TEST(Constants, PatternsAreValidAndMatchAsIntended) {
  struct Case {
    const QString *pattern;
    const char *subject;
    bool matches;
    const char *capture1;
  };
  const Case cases[] = {
      {&REGEX_SYSTEM_GENERATION, "Product Name: Serak 10 Gen", true, "Serak 10"},
      {&REGEX_SYSTEM_GENERATION, "Serak11", true, "Serak11"},
      {&REGEX_SYSTEM_GENERATION, "Serak X", false, ""},
      {&REGEX_PRODUCT_NAME, "\tProduct Name: Serak 10", true, "Serak 10"},
      {&REGEX_REDFISH_BXO_VERSION, "Bxo 5 version 2.30", true, "5"},
      {&REGEX_REDFISH_BXO_VERSION, "Bxo 5 version 2x30", false, ""},
      {&REGEX_BXO_VERSION, "Bxo 4 v2.75", true, "4"},
      {&REGEX_URI_CHECK, "https://admin:secret@host/x", true, ""},
      {&REGEX_URI_CHECK, "https://host/x", false, ""},
      {&RPM_CHECKSIG_REGEX, "/tmp/a.rpm: digests signatures OK", true, "/tmp/a.rpm"},
      {&RPM_CHECKSIG_REGEX, "/tmp/a.rpm: digests SIGNATURES NOT OK", false, ""},
      {&RPM_CHECKSIG_REGEX, "/tmp/a.rpm: NOT OK (key) digests OK", false, ""},
      {&RPM_CHECKSIG_REGEX, "/tmp/a.tar: digests OK", false, ""},
      {&REGEX_BIOS, "biosActuatorZIP12", true, "biosActuatorZIP12"},
      {&REGEX_STORAGE, "localStorageActuatorZIP", true, "localStorageActuatorZIP"},
  };
  for (const Case &c : cases) {
    const QRegularExpression re(*c.pattern);
    ASSERT_TRUE(re.isValid()) << c.pattern->toStdString() << ": " << re.errorString().toStdString();
    const QRegularExpressionMatch m = re.match(QString::fromUtf8(c.subject));
    EXPECT_EQ(m.hasMatch(), c.matches) << c.pattern->toStdString() << " on " << c.subject;
    if (c.matches && *c.capture1) {
      EXPECT_EQ(m.captured(1), QString::fromUtf8(c.capture1))
          << c.pattern->toStdString() << " on " << c.subject;
    }
  }
}

}  // namespace
