// The command line: the prefix and word grammar, the word table, the
// parameter rule of each command, the command record, and that no password
// given on the line reaches the log.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <cstddef>
#include <optional>

#include "CHIntent.h"
#include "CaptureSupport.h"
#include "TestSupport.h"
#include "commands/CCommand.h"
#include "commands/CCommandLineParser.h"

using vantis::test::LogCapture;
using vantis::test::StdoutCapture;

namespace {

// The parser and the command only keep the facade; nothing calls it, so a
// reference to storage that is no facade stands in for it.
CVANTISMetadataInterface &unusedFacade() {
  alignas(std::max_align_t) static unsigned char storage[64];
  return *reinterpret_cast<CVANTISMetadataInterface *>(storage);
}

struct Param {
  std::string name;
  std::string value;
  long long index;
  bool operator==(const Param &other) const {
    return name == other.name && value == other.value && index == other.index;
  }
};

std::ostream &operator<<(std::ostream &out, const Param &p) {
  return out << "{" << p.name << ", '" << p.value << "', " << p.index << "}";
}

// The parameter records of a command record, in order.
std::vector<Param> paramsOf(const CHIntent &command) {
  bool ok = false;
  const HSharedPtr parameters = command.gh("parameters", ok);
  EXPECT_TRUE(ok);
  std::vector<Param> params;
  if (!ok) return params;
  for (const HSharedPtr &p : parameters->ghl("parameter", ok)) {
    params.push_back({p->gs("parameter_name", ok).toStdString(), p->gs("parameter_value", ok).toStdString(),
                      p->gll("parameter_index", ok)});
  }
  return params;
}

struct ParamCase {
  std::string line;
  bool accepted;
  std::vector<Param> params;
};

void runParamCases(const std::vector<ParamCase> &cases) {
  LogCapture log("params");
  for (const ParamCase &c : cases) {
    SCOPED_TRACE(c.line);
    CCommandLineParser parser(unusedFacade());
    StdoutCapture console;
    const bool accepted = parser.parseCommandLine(QString::fromStdString(c.line));
    console.text();
    EXPECT_EQ(accepted, c.accepted);
    const QSharedPointer<CHIntent> record = parser.getCommandHIntent();
    EXPECT_EQ(record.isNull(), !c.accepted);
    if (record) {
      EXPECT_EQ(paramsOf(*record), c.params);
    }
  }
}

}  // namespace

TEST(CommandLineGrammar, PrefixWordAndParameterText) {
  struct Case {
    std::string line;
    bool accepted;
    std::optional<int> id;  // none: the line never reached the command object
    std::string word;
    std::string parameterText;
    std::vector<std::string> log;  // information lines only
  };
  const std::string refused =
      LogCapture::line("INFO", "at the end of the parseSingleCommand status is false");
  const std::vector<std::string> status = {
      LogCapture::line("INFO", "Inside the validate parameter check for status")};
  const auto invalid = [&](const std::string &shown) {
    return std::vector<std::string>{LogCapture::line("INFO", "Command " + shown + " is invalid"), refused};
  };
  const std::vector<Case> cases = {
      {"/status", true, 2, "STATUS", "", status},
      {"-status", true, 2, "STATUS", "", status},
      {"/Status", true, 2, "STATUS", "", status},
      {"-STATUS", true, 2, "STATUS", "", status},
      {"/?", true, 1, "?", "", {}},
      {"-Help", true, 1, "HELP", "", {}},
      {"status", false, std::nullopt, "", "", invalid("status")},
      {"/", false, std::nullopt, "", "", invalid("")},
      {"/ status", false, std::nullopt, "", "", invalid("")},
      {"//status", false, std::nullopt, "", "", invalid("/STATUS")},
      {"-/status", false, std::nullopt, "", "", invalid("/STATUS")},
      {"/status\tserversettings", false, std::nullopt, "", "", invalid("STATUS\tSERVERSETTINGS")},
      {"/status    serversettings ", true, 2, "STATUS", "serversettings", status},
      {"/stage simulate  bxousername=a", false, 3, "STAGE", "simulate  bxousername=a", {refused}},
      {"/frobnicate now", false, std::nullopt, "", "", invalid("FROBNICATE")},
      {"", false, std::nullopt, "", "", {LogCapture::line("INFO", "No command provided")}},
  };
  LogCapture log("grammar");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    CCommandLineParser parser(unusedFacade());
    EXPECT_EQ(parser.parseCommandLine(QString::fromStdString(c.line)), c.accepted);
    const CCommand *command = parser.getCommand();
    ASSERT_EQ(command != nullptr, c.id.has_value());
    if (command) {
      EXPECT_EQ(command->getCommandId(), *c.id);
      EXPECT_EQ(command->getCommandWord().toStdString(), c.word);
      EXPECT_EQ(command->getParameterText().toStdString(), c.parameterText);
    }
    EXPECT_EQ(log.takeLines("INFO"), c.log);
  }
}

TEST(CommandLineGrammar, EveryWordHasItsIdAndNoneReachesTheInternalIds) {
  const std::vector<std::pair<const char *, int>> words = {{"HELP", 1},
                                                           {"?", 1},
                                                           {"STATUS", 2},
                                                           {"STAGE", 3},
                                                           {"DEPLOY", 4},
                                                           {"DEPLOYREBOOT", 5},
                                                           {"SET", 6},
                                                           {"IMPORTCONFIG", 7},
                                                           {"EXPORTCONFIG", 8},
                                                           {"REGISTER", 9},
                                                           {"DEREGISTER", 10},
                                                           {"CLEARSTAGING", 11},
                                                           {"ACTIVATE", 12},
                                                           {"STOP", 13},
                                                           {"START", 14},
                                                           {"VERSION", 15},
                                                           {"DEPLOYFINISH", 16},
                                                           {"VERIFY", 17},
                                                           {"ISSELFUPDATE", 19},
                                                           {"CONFIGURE", 20},
                                                           {"IMPORTKEYS", 22},
                                                           {"IMPORTCONFIGFROMKEDRO", 23},
                                                           {"CLEARBXOCREDS", 26},
                                                           {"ADDCERTIFICATE", 27},
                                                           {"CLEARCERTIFICATE", 28}};
  LogCapture log("words");
  CCommandLineParser parser(unusedFacade());
  for (const auto &[word, id] : words) {
    StdoutCapture console;
    parser.parseCommandLine(QStringLiteral("-") + QString(word).toLower());
    console.text();
    ASSERT_NE(parser.getCommand(), nullptr) << word;
    EXPECT_EQ(parser.getCommand()->getCommandId(), id) << word;
  }
  for (const char *noWord : {"RECOVER", "SCHEDULE", "BXOQUEUEDUPDATE", "18", "21", "24", "25"}) {
    EXPECT_FALSE(parser.parseCommandLine(QStringLiteral("/") + noWord)) << noWord;
    EXPECT_EQ(parser.getCommand()->getCommandId(), 28) << noWord;  // untouched: the last word that was known
  }
}

TEST(CommandRecord, AnAcceptedCommandHasItsCompleteRecord) {
  CCommandLineParser parser(unusedFacade());
  ASSERT_TRUE(parser.parseCommandLine("/register"));
  const QSharedPointer<CHIntent> record = parser.getCommandHIntent();
  ASSERT_TRUE(record);
  bool ok = false;
  EXPECT_EQ(record->getName(), "command");
  EXPECT_EQ(record->getMemberList(), (QStringList{"command_name", "command_index", "parameters"}));
  EXPECT_EQ(record->gs("command_name", ok), "REGISTER");
  EXPECT_EQ(record->gll("command_index", ok), 9);
  const HSharedPtr parameters = record->gh("parameters", ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(parameters->getMemberList().isEmpty());

  ASSERT_TRUE(parser.parseCommandLine("/stage simulate"));
  const QSharedPointer<CHIntent> stage = parser.getCommandHIntent();
  EXPECT_EQ(stage->gh("parameters", ok)->getMemberList(), QStringList{"parameter"});
  // The record handed out earlier is the executors' own: a later line leaves it.
  EXPECT_EQ(record->gs("command_name", ok), "REGISTER");
}

TEST(CommandRecord, ARefusedParameterCheckDropsTheRecordARefusedWordKeepsIt) {
  LogCapture log("sequence");
  CCommandLineParser parser(unusedFacade());
  EXPECT_EQ(parser.getCommandHIntent(), nullptr);
  ASSERT_TRUE(parser.parseCommandLine("/status"));
  const QSharedPointer<CHIntent> first = parser.getCommandHIntent();
  ASSERT_TRUE(first);

  EXPECT_FALSE(parser.parseCommandLine("status"));
  EXPECT_EQ(parser.getCommandHIntent(), first);
  EXPECT_FALSE(parser.parseCommandLine("/nosuchword"));
  EXPECT_EQ(parser.getCommandHIntent(), first);

  EXPECT_FALSE(parser.parseCommandLine("/status bogus"));
  EXPECT_EQ(parser.getCommandHIntent(), nullptr);
  EXPECT_FALSE(parser.parseCommandLine("/unknown"));
  EXPECT_EQ(parser.getCommandHIntent(), nullptr);

  ASSERT_TRUE(parser.parseCommandLine("/version"));
  bool ok = false;
  EXPECT_EQ(parser.getCommandHIntent()->gs("command_name", ok), "VERSION");
}

TEST(CommandParameters, KeyListCommands) {
  runParamCases({
      {"/status", true, {}},
      {"/status SERVERSETTINGS", true, {{"SERVERSETTINGS", "", -1}}},
      {"/status serverSettings=yes", true, {{"SERVERSETTINGS", "yes", -1}}},
      {"/status serversettings  bxousername=a", false, {}},
      {"/stage bxousername=admin BxoPassword=pa=ss=word",
       true,
       {{"BXOUSERNAME", "admin", -1}, {"BXOPASSWORD", "pa=ss=word", -1}}},
      {"/stage simulate noautoverify", false, {}},
      {"/deploy simulate noautoverify=yes offlinehighsecurity bxocertificate=/c.pem",
       true,
       {{"SIMULATE", "", -1},
        {"NOAUTOVERIFY", "yes", -1},
        {"OFFLINEHIGHSECURITY", "", -1},
        {"BXOCERTIFICATE", "/c.pem", -1}}},
      {"/deploy simulate frobnicate noautoverify", false, {}},
      {"/deployreboot noautoverify", true, {{"NOAUTOVERIFY", "", -1}}},
      {"/deployreboot simulate", false, {}},
      {"/clearstaging bxousername=a bxopassword=b",
       true,
       {{"BXOUSERNAME", "a", -1}, {"BXOPASSWORD", "b", -1}}},
      {"/clearstaging bxocertificate=c", false, {}},
      {"/activate force", true, {{"FORCE", "", -1}}},
      {"/verify force=1", true, {{"FORCE", "1", -1}}},
      {"/stop bxousername=a", true, {{"BXOUSERNAME", "a", -1}}},
      {"/start force", false, {}},
      {"/register", true, {}},
      {"/deregister now", false, {}},
      {"/help me", false, {}},
      {"/isselfupdate", true, {}},
      {"/importconfigfromkedro", true, {}},
      {"/clearbxocreds", true, {}},
      {"/clearcertificate x", false, {}},
  });
}

TEST(CommandParameters, PathCommands) {
  vantis::test::TempDir dir("vantis-paths");
  const std::string withBlanks = dir.file("my settings file.txt");
  vantis::test::writeFile(withBlanks, "[<MODE>]\nautostage\n");
  const std::string exportTarget = dir.file("not/yet/there/export.txt");
  const std::string blocked = dir.file("plainfile");
  vantis::test::writeFile(blocked, "x");
  ASSERT_FALSE(vantis::test::fileExists(dir.file("not")));

  runParamCases({
      {"/importconfig " + withBlanks + "  ", true, {{"FILENAME", withBlanks, -1}}},
      {"/importconfig " + dir.file("missing.txt"), false, {}},
      {"/importconfig", false, {}},
      {"/addcertificate " + withBlanks, true, {{"FILENAME", withBlanks, -1}}},
      {"/addcertificate", false, {}},
      {"/exportconfig " + exportTarget, true, {{"FILENAME", exportTarget, -1}}},
      {"/exportconfig " + withBlanks, true, {{"FILENAME", withBlanks, -1}}},
      {"/exportconfig", true, {{"FILENAME", "", -1}}},
      {"/exportconfig " + blocked + "/below/out.txt", false, {}},
      {"/importkeys DIR=" + dir.path(), true, {{"IMPORTKEYS", dir.path(), -1}}},
      {"/importkeys dir=" + dir.path() + " dir=" + dir.file("missing"), false, {}},
      {"/importkeys dir=" + dir.file("missing"), false, {}},
      {"/importkeys folder=" + dir.path(), false, {}},
      {"/importkeys dir", false, {}},
      {"/importkeys", false, {}},
  });
  EXPECT_TRUE(QFileInfo(QString::fromStdString(dir.file("not/yet/there"))).isDir());
}

TEST(CommandParameters, VersionConfigureAndDeployFinish) {
  runParamCases({
      {"/version", true, {}},
      {"/version SHORT", true, {{"SHORT", "", -1}}},
      {"/version Short", true, {{"Short", "", -1}}},
      {"/version long", false, {}},
      {"/version short extra", false, {}},
      {"/configure", false, {}},
      {"/configure options", false, {}},
      {"/configure options=network", false, {}},
      {"/configure stage", true, {{"STAGE", "", -1}}},
      {"/configure options=bios,LocalStorage serversettings=ignored Stage",
       true,
       {{"OPTIONS", "bios,LocalStorage", -1}, {"SERVERSETTINGS", "", -1}, {"STAGE", "", -1}}},
      {"/configure options=mybiosfile", true, {{"OPTIONS", "mybiosfile", -1}}},
      {"/configure stage reboot", false, {}},
      {"/deployfinish", true, {}},
      {"/deployfinish vantisreturncode=3", true, {{"VANTISRETURNCODE", "3", -1}}},
      {"/deployfinish VantisReturnCode=notanumber", true, {{"VANTISRETURNCODE", "notanumber", -1}}},
      {"/deployfinish vantisreturncode", false, {}},
      {"/deployfinish vantisreturncode=3 extra", false, {}},
      {"/deployfinish extra vantisreturncode=3", false, {}},
  });
}

TEST(CommandParameters, DeployFinishLogsEveryPieceEvenAfterARefusal) {
  LogCapture log("finish");
  CCommandLineParser parser(unusedFacade());
  EXPECT_FALSE(parser.parseCommandLine("/deployfinish extra vantisreturncode=3"));
  const auto info = [](const std::string &m) { return LogCapture::line("INFO", m); };
  std::vector<std::string> lines;
  for (const auto &entry : log.take()) {
    if (entry.type == "INFO") lines.push_back(LogCapture::line(entry.type, entry.message));
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                info("Inside validateParametersInstallFinishCommand rest of the command extra "
                     "vantisreturncode=3"),
                info("Parameter name EXTRA"), info("Parameter name VANTISRETURNCODE"),
                info("Parameter value 3"), info("at the end of the parseSingleCommand status is false")}));

  // The controller-queue deploy-finish has the same rule under its own name.
  CCommand queued(25, "", "vantisreturncode=0", unusedFacade());
  EXPECT_TRUE(queued.validateParameterAndValues());
  EXPECT_EQ(paramsOf(*queued.getCommandHIntent()), (std::vector<Param>{{"VANTISRETURNCODE", "0", -1}}));
  EXPECT_EQ(log.take().front().message,
            "Inside validateParametersBxoQueuedUpdateCommand rest of the command vantisreturncode=0");
}

TEST(CommandParameters, SetTakesPublicKeysWithCheckedValues) {
  runParamCases({
      {"/set mode=autostage PollingIntervalInMinutes=30",
       true,
       {{"MODE", "autostage", 2}, {"POLLINGINTERVALINMINUTES", "30", 1}}},
      {"/set rebootallowed=yes force=firmware,all",
       true,
       {{"REBOOTALLOWED", "True", 23}, {"FORCE", "ALL", 4}}},
      {"/set installstageoccurredmode=", true, {{"INSTALLSTAGEOCCURREDMODE", "", 21}}},
      // A value is everything after the first "=".
      {"/set bxopassword=ab=cd", true, {{"BXOPASSWORD", "ab=cd", 26}}},
      {"/set bxopassword==", true, {{"BXOPASSWORD", "=", 26}}},
      {"/set baselineuri=https://host/get?file=bundle.iso",
       true,
       {{"BASELINEURI", "https://host/get?file=bundle.iso", 10}}},
      {"/set baselineuri=https://host/b.iso?a=b", false, {}},
      {"/set operationrequestor=Gandro", false, {}},
      {"/set mode", false, {}},
      {"/set mode=", false, {}},
      {"/set pollingintervalinminutes=1441", false, {}},
      {"/set mode=ondemand  savelogs=true", false, {}},
      {"/set stagingdirectory=/etc/\t mode=ondemand", false, {}},
      {"/set", false, {}},
  });
}

TEST(CommandParameters, SetPrintsTheRefusalOfItsValueCheck) {
  LogCapture log("setprint");
  CCommandLineParser parser(unusedFacade());
  StdoutCapture console;
  EXPECT_FALSE(parser.parseCommandLine("/set mode="));
  EXPECT_EQ(console.text(),
            "Invalid options: Supported values are OnDemand, AutoStage, AutoDeploy or AutoDeployReboot\n");
  StdoutCapture quietUnknown;
  EXPECT_FALSE(parser.parseCommandLine("/set requeststatus=Idle"));
  EXPECT_EQ(quietUnknown.text(), "");  // a refused key is told by the dispatch, not here
}

TEST(CommandParameters, IdsWithoutARuleAreRefusedSilently) {
  LogCapture log("ids");
  for (int id : {0, 18, 21, 24, 29, -1}) {
    CCommand command(id, "X", "", unusedFacade());
    EXPECT_FALSE(command.validateParameterAndValues()) << id;
    EXPECT_FALSE(command.getCommandHIntent()->hasMember("command_name")) << id;
  }
  EXPECT_TRUE(log.take().empty());
}

TEST(CommandLineLog, NoPasswordGivenOnTheLineIsLogged) {
  LogCapture log("secrets");
  const std::vector<std::string> lines = {
      "/stage bxousername=admin bxopassword=Sup3rS3cret",
      "/stage bxousername=admin BXOPASSWORD=Sup3rS3cret bogus",
      "stage bxopassword=Sup3rS3cret",
      "/stage\tbxopassword=Sup3rS3cret",
      "/bxopassword=Sup3rS3cret",
      "/set baselineuri=https://operator:Sup3rS3cret@depot/spp.iso",
      "/set baselineuri=ftp://operator:Sup3rS3cret@depot/spp.iso",
      "x https://operator:Sup3rS3cret@depot/spp.iso",
      "/deployfinish bxopassword=Sup3rS3cret vantisreturncode=1",
      "/stage bxopassword=Sup3rS3cret\tT4bP4rt bogus",
      "/deployfinish https://operator:Sup3rS3cret@depot/x",
      "/deployfinish vantisreturncode=https://operator:Sup3rS3cret@depot/x",
  };
  for (const std::string &line : lines) {
    CCommandLineParser parser(unusedFacade());
    StdoutCapture console;
    parser.parseCommandLine(QString::fromStdString(line));
    EXPECT_EQ(console.text().find("Sup3rS3cret"), std::string::npos) << line;
  }
  const std::string text = log.text();
  EXPECT_NE(text.find("Command without EXE name"), std::string::npos);
  EXPECT_NE(text.find("<********>"), std::string::npos);
  EXPECT_EQ(text.find("Sup3rS3cret"), std::string::npos) << text;
  EXPECT_EQ(text.find("SUP3RS3CRET"), std::string::npos) << text;
  EXPECT_EQ(text.find("T4bP4rt"), std::string::npos) << text;

  // The password itself still reaches the command record.
  CCommandLineParser parser(unusedFacade());
  ASSERT_TRUE(parser.parseCommandLine("/stage bxopassword=Sup3rS3cret"));
  EXPECT_EQ(paramsOf(*parser.getCommandHIntent()), (std::vector<Param>{{"BXOPASSWORD", "Sup3rS3cret", -1}}));
}
