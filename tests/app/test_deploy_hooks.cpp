// The deploy executors reach the application's internal commands through
// the hooks that the program sets at start-up; with a hook unset the step is
// logged and not carried out. Over bxo-sim, with the application object.

#include "ApplicationTestSupport.h"
#include "commands/CCommandExecutor.h"
#include "deploy/ApplicationHooks.h"

using namespace vantis::test;

namespace {

class DeployHooksTest : public ApplicationTest {
 protected:
  void TearDown() override {
    CQORVATOOLSApplication::setDeployHooks();
    ApplicationTest::TearDown();
  }
  std::string installerBackup() const { return m_folder + "/backup_cfg_installing.dat"; }
  RetCode restore() {
    return vantis::deploy::restoreProvider(true, appFacade(), app().risAdapter(), app().risInterface(), false);
  }
};

TEST_F(DeployHooksTest, TheProgramSetsTheHooksBeforeAnyCommandRuns) {
  // The provider exists: the application's restore only deletes the backup.
  writeFile(installerBackup(), "[<Mode>]\nautostage\n");
  EXPECT_EQ(restore(), 1);
  EXPECT_FALSE(fileExists(installerBackup()));
  EXPECT_FALSE(logHas("has not set"));

  const auto backup = vantis::deploy::settingsBackupExecutor(true, true, QStringLiteral("backup_hooks.dat"),
                                                             appFacade(), true);
  EXPECT_FALSE(backup.isNull());
  EXPECT_EQ(vantis::deploy::recoveryMarkerFile(), CQORVATOOLSApplication::recoveryMarkerFile());
}

TEST_F(DeployHooksTest, AnUnsetHookIsLoggedAndItsStepNotCarriedOut) {
  vantis::deploy::setApplicationHooks({});
  writeFile(installerBackup(), "[<Mode>]\nautostage\n");
  EXPECT_EQ(restore(), 1);
  EXPECT_TRUE(fileExists(installerBackup()));
  EXPECT_TRUE(logHas("The application has not set the provider restore hook; the step is not carried out"));

  EXPECT_TRUE(vantis::deploy::settingsBackupExecutor(true, true, QStringLiteral("backup_hooks.dat"),
                                                     appFacade(), true)
                  .isNull());
  EXPECT_TRUE(logHas("The application has not set the settings backup hook"));
  EXPECT_EQ(vantis::deploy::importSettingsFromBackup(true, appFacade(), app().risAdapter(), app().risInterface(),
                                                     false, QString::fromStdString(installerBackup()), false),
            1);
  EXPECT_TRUE(logHas("The application has not set the settings import hook"));
}

}  // namespace
