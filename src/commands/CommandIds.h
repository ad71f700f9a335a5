#pragma once
// The ids of the commands, named once: the word table of CCommandLineParser
// maps the command words to them, and the executor factory builds the
// executors by them. Ids 18, 21 and 25 are the program's own, reached by no
// command line; 24 is not used.

namespace vantis::commandid {

constexpr int kHelp = 1;
constexpr int kStatus = 2;
constexpr int kStage = 3;
constexpr int kDeploy = 4;
constexpr int kDeployReboot = 5;
constexpr int kSet = 6;
constexpr int kImportConfig = 7;
constexpr int kExportConfig = 8;
constexpr int kRegister = 9;
constexpr int kDeregister = 10;
constexpr int kClearStaging = 11;
constexpr int kActivate = 12;
constexpr int kStop = 13;
constexpr int kStart = 14;
constexpr int kVersion = 15;
constexpr int kDeployFinish = 16;
constexpr int kVerify = 17;
// The recovery of a stage or deploy cut short.
constexpr int kRecover = 18;
constexpr int kIsSelfUpdate = 19;
constexpr int kConfigure = 20;
// The schedule step of the service.
constexpr int kSchedule = 21;
constexpr int kImportKeys = 22;
constexpr int kImportConfigFromKedro = 23;
// The deploy finish of a controller-queue update.
constexpr int kBxoQueuedUpdate = 25;
constexpr int kClearBxoCreds = 26;
constexpr int kAddCertificate = 27;
constexpr int kClearCertificate = 28;

}  // namespace vantis::commandid
