#pragma once
// Shared by the tests of the application object: the object built over a
// started bxo-sim after a first start of the provider, with the build's
// shipped files beside a program folder under the test's root.

#include <gtest/gtest.h>

#include <memory>

#include "FacadeTestSupport.h"
#include "service/CQORVATOOLSApplication.h"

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
    FacadeStackTest::SetUp();
    freshStart();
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

  ProcessArguments m_arguments;
  std::unique_ptr<CQORVATOOLSApplication> m_app;
};

}  // namespace vantis::test
