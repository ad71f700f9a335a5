// The esxcli output parser: install outputs and exit-status texts to result
// codes and message keys, the code mapping and the two result states.
#include <gtest/gtest.h>

#include <QString>
#include <ostream>

#include "service/CEsxcliOutputParser.h"

namespace {

// One parser input with everything read back from it. processResult is what process() returns,
// while code and key come from getDeployResults(); the two are independent, as the unknown kind
// shows with 1 and 100.
struct Case {
  const char *name;
  const char *output;
  // Rows with 0 hold install outputs and rows with 1 exit-status texts; 5 is a value the parser
  // must turn down.
  int kind;
  int processResult;
  int code;
  const char *key;
  const char *impacted;  // nullptr: no downgrade reported
};

// GoogleTest finds this function through the namespace of Case, so it has to stay beside the type.
// Without it a failing row would be shown as raw bytes instead of its name.
void PrintTo(const Case &c, std::ostream *os) {
  *os << c.name;
}

// Shared by three rows to show that the kind decides the reading: as an install output it gives 0,
// as an exit-status text 7, and under the unknown kind 100.
const char *const kSuccess =
    "Installation Result\n   Message: Operation finished successfully.\n   Components Installed: X_1.0\n"
    "   Components Removed:\n   Components Skipped:\n   Reboot Required: false";

// In install outputs the "Installation Result" header may have extra blanks or a colon but must
// match in case, while the reboot value may be in any case. A required reboot turns "not changed"
// from 2 into 1, but does not rescue an unknown message, which stays 7. Exit statuses are read as
// one digit, so "12" gives 1. Code 2 has the key "Success" for an install output and
// "AlreadyUpToDate" for an exit status.
const Case kCases[] = {
    {"finished_no_reboot", kSuccess, 0, 0, 0, "Success", nullptr},
    {"finished_reboot",
     "Installation Result\n   Message: Operation finished successfully.\n   Reboot Required: true", 0, 0, 1,
     "SystemResetRequired", nullptr},
    {"reboot_value_any_case",
     "Installation Result\n   Message: Operation finished successfully.\n   Reboot Required: TRUE", 0, 0, 1,
     "SystemResetRequired", nullptr},
    {"header_with_colon",
     "Installation Result:\n   Message: Operation finished successfully.\n   Reboot Required: false", 0, 0, 0,
     "Success", nullptr},
    {"header_with_blanks", "  Installation    Result  \n Message: The update completed successfully", 0, 0, 0,
     "Success", nullptr},
    {"header_lower_case",
     "installation result\n   Message: Operation finished successfully.\n   Reboot Required: false", 0, 0, 7,
     "UpdateFailed", nullptr},
    {"not_changed", "Installation Result\n   Message: Host is not changed.\n   Reboot Required: false", 0, 0,
     2, "Success", nullptr},
    {"not_changed_reboot", "Installation Result\n   Message: Host is not changed.\n   Reboot Required: true",
     0, 0, 1, "SystemResetRequired", nullptr},
    {"unknown_message", "Installation Result\n   Message: Something else happened.\n   Reboot Required: true",
     0, 0, 7, "UpdateFailed", nullptr},
    {"no_message", "Installation Result\n   Reboot Required: false", 0, 0, 7, "UpdateFailed", nullptr},
    {"line_without_colon_ignored",
     "Installation Result\n   just some words\n\n   Message: Operation finished successfully.\n"
     "   Reboot Required: false",
     0, 0, 0, "Success", nullptr},
    {"later_key_replaces",
     "Installation Result\n   Message: Something else.\n   Message: Host is not changed.", 0, 0, 2, "Success",
     nullptr},
    {"untrusted_signer",
     "[InstallationError]\n Could not find a trusted signer: self signed certificate\n Please refer to the "
     "log",
     0, 0, 100, "UpdateInvalidFile", nullptr},
    {"other_installation_error", "[InstallationError]\n No space left on device", 0, 0, 7, "UpdateFailed",
     nullptr},
    {"acceptance_level",
     "[DependencyError]\n VIB X requires a lower acceptance level.\n Please change the host acceptance level",
     0, 0, 6, "UpdateDependencyFailure", nullptr},
    {"acceptance_level_split_over_lines",
     "[DependencyError]\n Please change the host\n acceptance level to continue", 0, 0, 6,
     "UpdateDependencyFailure", nullptr},
    {"other_dependency_error", "[DependencyError]\n VIB X requires Y", 0, 0, 7, "UpdateFailed", nullptr},
    {"downgrade",
     "[ComponentDowngradeError]\n Downgrade of a Component is not supported. Impacted Components in this "
     "transaction: Foo_1.0, Bar_2.0",
     0, 0, 3, "UpdateFailed", "Foo_1.0, Bar_2.0"},
    {"downgrade_without_components", "[ComponentDowngradeError]\n Something went wrong", 0, 0, 3,
     "UpdateFailed", nullptr},
    {"downgrade_key_in_error_block",
     "[InstallationError]\n Downgrade of a Component is not supported. Impacted Components in this "
     "transaction: Foo_1.0",
     0, 0, 7, "UpdateFailed", nullptr},
    {"garbage", "Segmentation fault\n(core dumped)", 0, 0, 7, "UpdateFailed", nullptr},
    {"empty", "", 0, 0, 7, "UpdateFailed", nullptr},
    {"white_space_only", " \n\t\n ", 0, 0, 7, "UpdateFailed", nullptr},
    {"exit_status_0", "Running the component\nExit Status: 0\n", 1, 0, 0, "Success", nullptr},
    {"exit_status_1", "Exit Status: 1", 1, 0, 1, "SystemResetRequired", nullptr},
    {"exit_status_2", "Exit Status: 2", 1, 0, 2, "AlreadyUpToDate", nullptr},
    {"exit_status_3", "Exit Status: 3", 1, 0, 3, "AlreadyUpToDate", nullptr},
    {"exit_status_5", "Exit Status: 5", 1, 0, 5, "UpdateCancelled", nullptr},
    {"exit_status_6", "Exit Status: 6", 1, 0, 6, "UpdateDependencyFailure", nullptr},
    {"exit_status_9", "Exit Status: 9", 1, 0, 9, "UpdateFailed", nullptr},
    {"exit_status_12_reads_one_digit", "Exit Status: 12", 1, 0, 1, "SystemResetRequired", nullptr},
    {"exit_status_first_match", "Exit Status: x\nExit Status: 2\nExit Status: 0", 1, 0, 2, "AlreadyUpToDate",
     nullptr},
    {"exit_status_case_sensitive", "exit status: 0", 1, 0, 7, "UpdateFailed", nullptr},
    {"no_exit_status", "Done", 1, 0, 7, "UpdateFailed", nullptr},
    {"install_output_as_exit_status", kSuccess, 1, 0, 7, "UpdateFailed", nullptr},
    {"unknown_kind", kSuccess, 5, 1, 100, "UpdateFailed", nullptr},
};

class EsxcliOutputTable : public testing::TestWithParam<Case> {};

TEST_P(EsxcliOutputTable, GivesCodeKeyAndDowngrade) {
  const Case &c = GetParam();
  CEsxcliOutputParser parser;
  // Left over from an earlier install, as the installer's one parser would be.
  parser.process(QStringLiteral("[ComponentDowngradeError]\n Downgrade of a Component is not supported. "
                                "Impacted Components in this transaction: Old_0.1"),
                 CEsxcliOutputParser::InstallResultOutput);
  // If clearing left anything behind, Old_0.1 would turn up as the impacted component of rows that
  // expect none.
  parser.clearResults();

  EXPECT_EQ(
      parser.process(QString::fromUtf8(c.output), static_cast<CEsxcliOutputParser::componentType>(c.kind)),
      c.processResult);
  // A value that no row expects, so a code that was not written shows up.
  int code = -1;
  QString key;
  // Even input that cannot be understood leaves valid results, with a failure code in them. Only a
  // parser that has processed nothing since it was made or cleared answers 1.
  ASSERT_EQ(parser.getDeployResults(code, key), 0);
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(key, QString::fromUtf8(c.key));
  // The argument must keep its value when there is no downgrade to report. That includes the
  // downgrade error without a component list, which still gives code 3 but answers false here.
  QString impacted = QStringLiteral("untouched");
  EXPECT_EQ(parser.isComponentDowngradeRequired(impacted), c.impacted != nullptr);
  EXPECT_EQ(impacted, c.impacted ? QString::fromUtf8(c.impacted) : QStringLiteral("untouched"));
}

// The row names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Outputs, EsxcliOutputTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) {
                           return std::string(info.param.name);
                         });

// The key ends at the colon after "transaction"; the rest of the line is the value, with its outer
// blanks trimmed. Cutting at the last colon would leave only "30".
TEST(EsxcliOutputParser, ValueKeepsItsColons) {
  CEsxcliOutputParser parser;
  parser.process(QStringLiteral("[ComponentDowngradeError]\n Downgrade of a Component is not supported. "
                                "Impacted Components in this transaction: Time: 10:20:30 "),
                 CEsxcliOutputParser::InstallResultOutput);
  QString impacted;
  ASSERT_TRUE(parser.isComponentDowngradeRequired(impacted));
  EXPECT_EQ(impacted, QStringLiteral("Time: 10:20:30"));
}

TEST(EsxcliOutputParser, ResultsAreInvalidUntilProcessed) {
  CEsxcliOutputParser parser;
  int code = 42;
  QString key = QStringLiteral("kept");
  EXPECT_EQ(parser.getDeployResults(code, key), 1);

  parser.process(QString::fromUtf8(kSuccess), CEsxcliOutputParser::InstallResultOutput);
  ASSERT_EQ(parser.getDeployResults(code, key), 0);
  EXPECT_EQ(code, 0);

  // Cleared: no stale results, and the arguments are left alone.
  parser.clearResults();
  code = 42;
  key = QStringLiteral("kept");
  EXPECT_EQ(parser.getDeployResults(code, key), 1);
  EXPECT_EQ(code, 42);
  EXPECT_EQ(key, QStringLiteral("kept"));
}

// Code 3 is the one whose key depends on what was parsed before: "UpdateFailed" after a downgrade
// error, "AlreadyUpToDate" once the results are cleared. The order of the steps is therefore part
// of the test.
TEST(EsxcliOutputParser, CodeMappingFollowsTheLastHeader) {
  CEsxcliOutputParser parser;
  QString key;
  parser.process(QStringLiteral("[ComponentDowngradeError]\n refused"),
                 CEsxcliOutputParser::InstallResultOutput);
  parser.calculateMessageId(3, key);
  EXPECT_EQ(key, QStringLiteral("UpdateFailed"));

  // The lower-case header must leave code 3 at the same key.
  parser.process(QStringLiteral("[componentdowngradeerror]\n refused"),
                 CEsxcliOutputParser::InstallResultOutput);
  parser.calculateMessageId(3, key);
  EXPECT_EQ(key, QStringLiteral("UpdateFailed"));

  parser.clearResults();
  parser.calculateMessageId(3, key);
  EXPECT_EQ(key, QStringLiteral("AlreadyUpToDate"));

  // The mapping stores the code, but the results stay invalid until the
  // next process, as the installer clears before each use.
  int code = -1;
  EXPECT_EQ(parser.getDeployResults(code, key), 1);

  // Checked in the cleared state, and without 3, which is covered above. The mapping is not the
  // only source of keys: 100 gives "InternalError" here, but an untrusted signer and an unknown
  // kind report the same code with keys of their own.
  const struct {
    int code;
    const char *key;
  } mapping[] = {{0, "Success"},       {1, "SystemResetRequired"}, {2, "AlreadyUpToDate"},
                 {4, "UpdateFailed"},  {5, "UpdateCancelled"},     {6, "UpdateDependencyFailure"},
                 {7, "UpdateFailed"},  {100, "InternalError"},     {-1, "UpdateFailed"},
                 {255, "UpdateFailed"}};
  for (const auto &m : mapping) {
    // Emptied so that the key of the previous code cannot pass for this one, as with 4 and 7,
    // which share theirs with others.
    key.clear();
    parser.calculateMessageId(m.code, key);
    EXPECT_EQ(key, QString::fromUtf8(m.key)) << m.code;
  }
}

}  // namespace
