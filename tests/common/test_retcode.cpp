// Every result code in both forms of the published message ID.
#include <gtest/gtest.h>

#include <map>

#include "CGlobal.h"
#include "RetCode.h"

namespace {

// The expected key for each code that has one. Codes left out, such as 42, 60 to 63 or 72, are
// expected to give an empty key, so a new code needs an entry here and a new count in the first
// test.
const std::map<int, const char *> kKeys = {
{7, "ComponentFailedToDeploy"},
{8, "QORVAOSKELUnSupportedOSError"},
{17, "StateChangedInServerSettings"},
{34, "Success"},
{35, "ClearStagingFailed"},
{36, "InvalidBaselineUri"},
{37, "InvalidBaselineUriDetail"},
{38, "InsufficientDiskSpace"},
{39, "InsufficientDiskSpaceDetail"},
{40, "VirtualMediaMountingFailed"},
{41, "VirtualMediaBusy"},
{43, "BaselineUriIsNotAnKEDRO"},
{44, "BaselineUriIsNotAnKEDRODetail"},
{45, "FileCopyError"},
{46, "QORVAOSKELExecutionError"},
{47, "QORVAOSKELInventoryFailed"},
{48, "QORVAOSKELDeploymentFailed"},
{49, "QORVAOSKELVersionMismatch"},
{50, "OskelRunningInstanceFound"},
{51, "StagingDirectoryValidationFailed"},
{52, "StagingDirectoryValidationFailedDetail"},
{53, "StagingDirectoryCreationFailed"},
{54, "StagingDirectoryCreationFailedDetail"},
{55, "StagingTimeOutOccurred"},
{56, "RebootError"},
{57, "RecoveryStageFailed"},
{58, "RecoveryDeployFailed"},
{59, "UnknownDataInQORVAServerSettings"},
{64, "ScheduleMissed"},
{65, "UnsupportedModeForSchedule"},
{66, "InvalidScheduleTime"},
{67, "StagedInOnDemandMode"},
{68, "StagedInAutoMode"},
{69, "DeployedInOnDemandMode"},
{70, "DeployedInAutoMode"},
{71, "RetryStageAtScheduleTime"},
{73, "OSKELSecurityVerficationFailed"},
{74, "ActivationFailed"},
{75, "ActivationFailedDetail"},
{76, "ActivationFailedDueToMissingFiles"},
{77, "OSKELDebrandedVersion"},
{78, "OSKELPreviousVersion"},
{79, "InstallFailedDueToMissingFiles"},
{80, "CompSecurityVerficationFailed"},
{81, "RebootDetectionFailed"},
{82, "WaitingForUpdateManagerInstruction"},
{83, "HigherVANTISModeIsNeeded"},
{86, "BxoQueuedUpdatePending"},
{87, "BxoQueuedUpdateRebootRequired"},
{88, "BxoQueuedUpdateInProgress"},
{89, "BxoQueuedUpdateCompleted"},
{90, "LegacyAndBxoQueuedUpdatesRequested"},
{91, "BxoQueuedUpdateDisabled"},
{101, "OSKELExecutionError"},
{102, "OSKELInventoryFailed"},
{103, "OSKELDeploymentFailed"},
{104, "StagedInOnDemandBxoQueuedMode"},
{105, "StagedInAutoBxoQueuedMode"},
{106, "DeployedInOnDemandBxoQueuedMode"},
{107, "DeployedInAutoBxoQueuedMode"},
{108, "OSKELVersionMismatchInHighSecurityMode"},
{109, "SystemNotInMaintenanceMode"},
{111, "FailedDependencyComponent"},
{113, "RebootCouldNotBeHonored"},
{114, "PendingRequestAccepted"},
{115, "VirtualMediaMountSuccesfull"},
{116, "VirtualMediaMountRetry"},
{117, "CopyingRequiredFiles"},
{118, "LaunchOSKELStaging"},
{119, "LaunchOSKELInstall"},
{120, "LaunchOSKELVerify"},
{121, "StageComponent"},
{122, "VerifyStagedFiles"},
{123, "RebootingSystem"},
{126, "ComponentUptoDate"},
};

// Puts the global generation flag back at the end of the scope, also when a failed ASSERT leaves
// the test early, so that later tests see the value they started with.
struct GenerationGuard {
  bool saved = CGlobal::g_isSerak10orHigher;
  ~GenerationGuard() { CGlobal::g_isSerak10orHigher = saved; }
};

}  // namespace

TEST(RetCode, EveryCodeInBothRegistryForms) {
  // A map silently drops a second entry with the same code, so the count reveals a repeated or
  // lost line.
  ASSERT_EQ(kKeys.size(), 75u);
  GenerationGuard guard;
  // The range starts below the table's first code, 7, and ends one past its last, 126, so the gaps
  // and both outer sides are covered.
  for (int code = -1; code <= 127; ++code) {
    const auto found = kKeys.find(code);
    const QString key = found == kKeys.end() ? QString() : QString::fromLatin1(found->second);
    EXPECT_EQ(convertRetCodeToMessageID(code), key) << code;
    // The old text must be replaced, not added to.
    QString id = QStringLiteral("stale");
    CGlobal::g_isSerak10orHigher = true;
    EXPECT_EQ(CGlobal::getRedfishMessageID(code, id), 0);
    // Only the prefix depends on the flag: code 34 gives "VANTIS.2.9.0.Success" here and
    // "QORVAVANTIS.2.9.0.Success" below.
    EXPECT_EQ(id, QStringLiteral("VANTIS.2.9.0.") + key) << code;
    CGlobal::g_isSerak10orHigher = false;
    EXPECT_EQ(CGlobal::getRedfishMessageID(code, id), 0);
    EXPECT_EQ(id, QStringLiteral("QORVAVANTIS.2.9.0.") + key) << code;
  }
}

TEST(RetCode, CodesWithoutKeyEndInThePoint) {
  GenerationGuard guard;
  CGlobal::g_isSerak10orHigher = true;
  // 0 is here although it is a success code, as only 34 has the key "Success"; 100000 lies far
  // beyond the table.
  for (int code : {0, 1, 6, 124, 125, 127, -1, 100000}) {
    QString id;
    CGlobal::getRedfishMessageID(code, id);
    EXPECT_EQ(id, QStringLiteral("VANTIS.2.9.0.")) << code;
    EXPECT_TRUE(convertRetCodeToMessageID(code).isEmpty()) << code;
  }
  // The lowest and the highest code of the table, next to the gaps around them.
  EXPECT_EQ(convertRetCodeToMessageID(7), QStringLiteral("ComponentFailedToDeploy"));
  EXPECT_EQ(convertRetCodeToMessageID(126), QStringLiteral("ComponentUptoDate"));
}

TEST(RetCode, SuccessCodes) {
  // Both 0 and 34 count as success. Neighbours such as 33 and 35, and -1, must not.
  for (int code = -1; code <= 127; ++code) EXPECT_EQ(isSuccessCode(code), code == 0 || code == 34) << code;
}
