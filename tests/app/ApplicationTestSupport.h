#pragma once
// Shared by the tests of the application object: the object built over a
// started bxo-sim after a first start of the provider, with the build's
// shipped files beside a program folder under the test's root.

#include <gtest/gtest.h>

#include <memory>

#include "FacadeTestSupport.h"
#include "app/CQORVATOOLSApplication.h"
#include "records/CVANTISBxoDetails.h"

namespace vantis::test {

// The arguments of the process, as main hands them to the object.
struct ProcessArguments {
  int argc = 1;
  char program[8] = "vantis";
  char *argv[2] = {program, nullptr};
};

class ApplicationTest : public FacadeStackTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FacadeStackTest::SetUp());
    ASSERT_NO_FATAL_FAILURE(freshStart());
    teardownStack();
    makeApplication();
  }
  void TearDown() override {
    m_app.reset();
    FacadeStackTest::TearDown();
  }
  // A new object, as a new process makes it; the program folder is then the
  // one under the test's root that holds the shipped files.
  void makeApplication(bool isMarrik = false) {
    m_app.reset();
    CQORVATOOLSApplication::killSignalReceived = false;
    m_app = std::make_unique<CQORVATOOLSApplication>(m_arguments.argc, m_arguments.argv, isMarrik, true);
    CGlobal::g_vantisBinDir.setPath(QString::fromStdString(m_appDir));
  }
  CQORVATOOLSApplication &app() { return *m_app; }
  CVANTISMetadataInterface &appFacade() { return m_app->metadataInterface(); }

  // ---- The stored controller credentials record ----
  static QString credentialsName() { return QStringLiteral("CVANTISBxoDetails"); }
  void storeCredentialsRecord(bool isRead) {
    HSharedPtr record(new CVANTISBxoDetails());
    record->amm(QStringLiteral("isread"), isRead);
    bool written = false;
    CHIntent::updateJsonFile(record, credentialsName(), written);
    ASSERT_TRUE(written);
  }
  // -1 when there is no record.
  int storedIsRead() const {
    bool found = false;
    const HSharedPtr record = CHIntent::findJson(credentialsName(), found);
    if (!found || record.isNull()) return -1;
    return record->gb(QStringLiteral("isread"), found) ? 1 : 0;
  }

  ProcessArguments m_arguments;
  std::unique_ptr<CQORVATOOLSApplication> m_app;
};

}  // namespace vantis::test
