#pragma once
// RetCode: the result code of every operation (0 success, 1 general failure,
// 34 a command that finished its work), and its published message key.
//
// Every code has one name, made from the one table below: `rc::kSuccess`,
// `rc::kQORVAOSKELExecutionError`... A code with a message key is named after
// the key; a code without one is named for what it means. No file numbers a
// code of its own.

#include <QString>

using RetCode = int;

// The codes with a message key: X(key, code). The key is the name.
#define VANTIS_RETCODES_WITH_KEY(X) \
  X(ComponentFailedToDeploy, 7) \
  X(QORVAOSKELUnSupportedOSError, 8) \
  X(StateChangedInServerSettings, 17) \
  X(Success, 34) \
  X(ClearStagingFailed, 35) \
  X(InvalidBaselineUri, 36) \
  X(InvalidBaselineUriDetail, 37) \
  X(InsufficientDiskSpace, 38) \
  X(InsufficientDiskSpaceDetail, 39) \
  X(VirtualMediaMountingFailed, 40) \
  X(VirtualMediaBusy, 41) \
  X(BaselineUriIsNotAnKEDRO, 43) \
  X(BaselineUriIsNotAnKEDRODetail, 44) \
  X(FileCopyError, 45) \
  X(QORVAOSKELExecutionError, 46) \
  X(QORVAOSKELInventoryFailed, 47) \
  X(QORVAOSKELDeploymentFailed, 48) \
  X(QORVAOSKELVersionMismatch, 49) \
  X(OskelRunningInstanceFound, 50) \
  X(StagingDirectoryValidationFailed, 51) \
  X(StagingDirectoryValidationFailedDetail, 52) \
  X(StagingDirectoryCreationFailed, 53) \
  X(StagingDirectoryCreationFailedDetail, 54) \
  X(StagingTimeOutOccurred, 55) \
  X(RebootError, 56) \
  X(RecoveryStageFailed, 57) \
  X(RecoveryDeployFailed, 58) \
  X(UnknownDataInQORVAServerSettings, 59) \
  X(ScheduleMissed, 64) \
  X(UnsupportedModeForSchedule, 65) \
  X(InvalidScheduleTime, 66) \
  X(StagedInOnDemandMode, 67) \
  X(StagedInAutoMode, 68) \
  X(DeployedInOnDemandMode, 69) \
  X(DeployedInAutoMode, 70) \
  X(RetryStageAtScheduleTime, 71) \
  X(OSKELSecurityVerficationFailed, 73) \
  X(ActivationFailed, 74) \
  X(ActivationFailedDetail, 75) \
  X(ActivationFailedDueToMissingFiles, 76) \
  X(OSKELDebrandedVersion, 77) \
  X(OSKELPreviousVersion, 78) \
  X(InstallFailedDueToMissingFiles, 79) \
  X(CompSecurityVerficationFailed, 80) \
  X(RebootDetectionFailed, 81) \
  X(WaitingForUpdateManagerInstruction, 82) \
  X(HigherVANTISModeIsNeeded, 83) \
  X(BxoQueuedUpdatePending, 86) \
  X(BxoQueuedUpdateRebootRequired, 87) \
  X(BxoQueuedUpdateInProgress, 88) \
  X(BxoQueuedUpdateCompleted, 89) \
  X(LegacyAndBxoQueuedUpdatesRequested, 90) \
  X(BxoQueuedUpdateDisabled, 91) \
  X(OSKELExecutionError, 101) \
  X(OSKELInventoryFailed, 102) \
  X(OSKELDeploymentFailed, 103) \
  X(StagedInOnDemandBxoQueuedMode, 104) \
  X(StagedInAutoBxoQueuedMode, 105) \
  X(DeployedInOnDemandBxoQueuedMode, 106) \
  X(DeployedInAutoBxoQueuedMode, 107) \
  X(OSKELVersionMismatchInHighSecurityMode, 108) \
  X(SystemNotInMaintenanceMode, 109) \
  X(FailedDependencyComponent, 111) \
  X(RebootCouldNotBeHonored, 113) \
  X(PendingRequestAccepted, 114) \
  X(VirtualMediaMountSuccesfull, 115) \
  X(VirtualMediaMountRetry, 116) \
  X(CopyingRequiredFiles, 117) \
  X(LaunchOSKELStaging, 118) \
  X(LaunchOSKELInstall, 119) \
  X(LaunchOSKELVerify, 120) \
  X(StageComponent, 121) \
  X(VerifyStagedFiles, 122) \
  X(RebootingSystem, 123) \
  X(ComponentUptoDate, 126) \
  /* end */

// The codes without a message key: X(name, code).
#define VANTIS_RETCODES_WITHOUT_KEY(X) \
  /* a general failure */ \
  X(Failure, 1) \
  /* the command may not run now (refused) */ \
  X(NotAllowed, 15) \
  /* SET: a baseline value that is no valid baseline */ \
  X(InvalidBaselineValue, 16) \
  /* nothing was done: nothing to recover, or the update mode refused the command */ \
  X(NotCarriedOut, 28) \
  /* a data set that the provider lists but that was never written (no content) */ \
  X(NeverWritten, 20) \
  /* the mounter found the controller's virtual media busy */ \
  X(MounterMediaBusy, 29) \
  /* a task queue item that the controller no longer has */ \
  X(ItemNotFound, 72) \
  /* a queued item whose schedule window has passed */ \
  X(ItemExpired, 93) \
  /* a queued item whose schedule window is open: it runs now */ \
  X(ItemDue, 94) \
  /* a queued item that waits: its window has not begun, or another updater has it */ \
  X(ItemNotYet, 95) \
  /* a queued item whose component failed */ \
  X(ItemFailed, 96) \
  /* no additional message goes with a result */ \
  X(NoExtraMessage, 112) \
  /* end */

namespace rc {
#define VANTIS_RETCODE_CONSTANT(name, code) constexpr RetCode k##name = code;
VANTIS_RETCODES_WITH_KEY(VANTIS_RETCODE_CONSTANT)
VANTIS_RETCODES_WITHOUT_KEY(VANTIS_RETCODE_CONSTANT)
#undef VANTIS_RETCODE_CONSTANT
}  // namespace rc

// The message key of a result code, or "" for a code that has none.
QString convertRetCodeToMessageID(RetCode code);

// True for the two codes that count as success wherever a result is reduced
// to success or failure.
inline bool isSuccessCode(RetCode code) { return code == 0 || code == rc::kSuccess; }
