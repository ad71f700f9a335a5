#pragma once
// CInstall: the direct component installer of the controller-queue mode. It
// installs one downloaded component on the VMware ESXi host without the
// update manager and gives back a result, a message key and a log text:
//   - a firmware bundle ("*_VMw.zip"): esxcli installs it, which leaves the
//     component's own program in a firmware folder; that program is run and
//     the bundle is removed again;
//   - a software bundle (any other offline bundle): esxcli installs it and
//     its console output gives the result;
//   - an executable component (".vmexe", ".vmexe64"): run directly.
// Beside the installer it unpacks a component until the installable package
// is found, keeps the component log in which the component programs write,
// and writes each component's log to a file of its own.
//
// Every command runs as a program with an argument list, never through a
// shell, and without a time limit. Used on the service's main thread, one
// component at a time: the parser's last results are shared between calls.

#include <QFileInfo>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <memory>

class CEsxcliOutputParser;
class QProcess;

class CInstall {
 public:
  // The result of an installation as the queue reports it.
  enum commonExitStatus : int {
    COMMON_FAILED = -1,
    COMMON_SUCCESS = 0,
    COMMON_REBOOT = 1,
    COMMON_UP_TO_DATE = 2
  };
  // Exit statuses of a component program, and of a software package program.
  enum eCompExitStatus : int { COMP_SUCCESS = 0, COMP_REBOOT = 1, COMP_UP_TO_DATE = 2 };
  enum eCompExitStatusSwRpm : int { SWRPM_SUCCESS = 0, SWRPM_REBOOT = 2 };

  CInstall();
  virtual ~CInstall();
  CInstall(const CInstall &) = delete;
  CInstall &operator=(const CInstall &) = delete;

  // Installs the component file `file` held in the folder `location`, with
  // the item's parameters (one word each) and the component's size. 96 when
  // the installation was not carried out or its outcome cannot be read,
  // otherwise 0 (software bundle) or the component program's exit status.
  // Fills `log` and `messageId` unless no installable package is found. The
  // downloaded file and what was unpacked from it are removed in every case,
  // except for a file name that is not one plain path component, which is
  // refused with 96 before anything is touched. The unnamed arguments are
  // not read.
  int deployVMwareComponent(const QString &location, const QString &file, const QStringList &parameters, bool,
                            QString &log, QString &messageId, long long &, int, long long sizeInBytes);

  // The three routes: the package `package` in the folder `location`. The
  // status and message key are written as each route says.
  int deployVmwComponent(const QString &location, const QString &package, QStringList parameters, int &status,
                         QString &messageId);
  int deploySoftwareComponent(const QString &location, const QString &package, const QStringList &parameters,
                              int &status, QString &messageId, QString &consoleOutput);
  int deployVmexeComponent(const QString &location, const QString &package, QStringList parameters,
                           int &status, QString &messageId, long long sizeInBytes);
  // Removes an installed component (ESXi 7 and later) or VIB, the output
  // appended to the log file; a failure is logged and otherwise ignored.
  void uninstallComponent(const QString &name, const QString &logFile, int esxiMajor);

  // Result maps.
  void mapESXiReturnCode(int status, commonExitStatus &out);
  QString mapReturnCode(eCompExitStatus status, commonExitStatus &out);
  QString mapReturnCodeSWRPM(eCompExitStatusSwRpm status, commonExitStatus &out);
  // The result of a finished package program (a software package when
  // `softwareRpm`, else a component program).
  QString getReturnCode(const QSharedPointer<QProcess> &process, commonExitStatus &out, bool &rebootRequired,
                        bool softwareRpm, const QFileInfo &package);

  // Unpacks the component `file` in `folder` (at most three zip levels) until
  // an offline bundle checked by esxcli or an executable component is found;
  // true with the two replaced by the package's name and folder, false with
  // both unchanged.
  bool getOfflineBundleZip(QString &file, QString &folder);
  // Appends the entry tag (and for an ".rpm" a source header) to the
  // component log; true on failure.
  bool configureComponentLog(const QString &package);
  // The component log's section of the last run, control characters removed.
  QString getCompUpdateLog(int returnCode, bool withReturnCode);
  // Writes the text to the component's own log file in the work folder's
  // "localhost" folder; true on failure.
  bool generateComponentLogFile(const QString &component, const QString &text);
  // Whether the installed package's metadata asks for a reboot.
  bool readRebootValFromXml(const QString &packagePath);
  // The reboot value of "component.xml" in the folder; unchanged when none.
  void parseComponentXml(const QString &folder, QString &rebootValue);
  // The setup program inside a firmware package; true on failure.
  bool getFWRPMEntryPoint(const QString &packagePath, QString &entryName, QString &entryPath);

 private:
  enum Route { FirmwareBundle, SoftwareBundle, ExecutableComponent };
  static Route routeOf(const QString &package);
  int runRoute(Route route, const QString &folder, const QString &package, const QStringList &parameters,
               int &status, QString &messageId, QString &consoleOutput, long long sizeInBytes);
  bool shouldRetry(int status) const;
  QString installationLog(Route route, const QString &package, const QString &consoleOutput, int common);
  void removeDownload(const QString &location, const QString &file, bool firmwareBundle);
  // Runs esxcli's install command with its output copied into the console
  // log (created or truncated) and gives back the output as the pipe
  // delivered it, with esxcli's exit status: a copy that cannot be written
  // (a full log folder) must neither hide the result nor pass for output
  // that esxcli did not give.
  static QString runInstallCommand(const QStringList &arguments, const QString &consoleLog, int &exitStatus);
  // Processes esxcli's install output into the parser's results; with no
  // output at all, the exit status gives the result (0 installed, else
  // failed, neither of them tried again). 96 when the output cannot be
  // processed, else 0.
  int readInstallOutput(const QString &text, int exitStatus, int &status, QString &messageId);
  bool isDowngradeRefused() const;
  int runComponentProgram(const QString &folder, const QString &program, const QStringList &arguments,
                          const QString &consoleLog, bool append, int &status, QString &messageId);
  bool checkOfflineBundle(const QString &bundlePath, const QString &package);

  std::unique_ptr<CEsxcliOutputParser> mp_parser;
};
