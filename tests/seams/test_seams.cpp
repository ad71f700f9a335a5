// The two test seams: fixed paths resolve under VANTIS_ROOT, and the clock
// divides sleeps and multiplies elapsed time by VANTIS_TIME_SCALE.
#include <gtest/gtest.h>

#include <chrono>

#include "Clock.h"
#include "PathRoot.h"
#include "TestSupport.h"

using vantis::test::ScopedEnv;

TEST(PathRoot, FixedPathsResolveUnderTheRoot) {
  ScopedEnv root("VANTIS_ROOT", "/tmp/r1/");
  EXPECT_EQ(vantis::pathRoot(), "/tmp/r1");
  EXPECT_EQ(vantis::rootedPath("/etc/config/vantis/vantis.pdb"), "/tmp/r1/etc/config/vantis/vantis.pdb");
  EXPECT_EQ(vantis::rootedPath("/var/run/vantisd.pid"), "/tmp/r1/var/run/vantisd.pid");
  // Resolving twice changes nothing; relative paths are left alone.
  EXPECT_EQ(vantis::rootedPath(vantis::rootedPath("/tmp/installer.lock")), "/tmp/r1/tmp/installer.lock");
  EXPECT_EQ(vantis::rootedPath("../schemas/x.json"), "../schemas/x.json");
  // A path that merely starts with the root's text is still prefixed.
  EXPECT_EQ(vantis::rootedPath("/tmp/r10/x"), "/tmp/r1/tmp/r10/x");
}

TEST(PathRoot, UnsetRootLeavesRealPaths) {
  ScopedEnv root("VANTIS_ROOT", "");
  unsetenv("VANTIS_ROOT");
  EXPECT_EQ(vantis::rootedPath("/var/tmp/vantis"), "/var/tmp/vantis");
  setenv("VANTIS_ROOT", "/", 1);
  EXPECT_EQ(vantis::rootedPath("/var/tmp/vantis"), "/var/tmp/vantis");
}

TEST(PathRoot, EveryTestProcessHasATemporaryRoot) {
  const std::string root = vantis::pathRoot();
  ASSERT_FALSE(root.empty());
  EXPECT_NE(root.find("vantis-root"), std::string::npos);
  EXPECT_TRUE(vantis::test::fileExists(root));
}

TEST(Clock, LongSleepAndLongLimitPassQuicklyUnderAScale) {
  ScopedEnv scale("VANTIS_TIME_SCALE", "100000");
  const auto realStart = std::chrono::steady_clock::now();
  vantis::ElapsedTimer timer;
  vantis::sleepSeconds(30);  // a 30-second pause
  EXPECT_GE(timer.elapsedMilliseconds(), 30000 * 0.9);
  // A two-hour limit expires within a fraction of a second.
  while (!timer.hasExpired(2LL * 3600 * 1000)) vantis::sleepMilliseconds(1000);
  const auto real = std::chrono::steady_clock::now() - realStart;
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(real).count(), 2000);
  EXPECT_EQ(timer.remainingMilliseconds(1000), 0);
}

TEST(Clock, ScaleValues) {
  struct Case {
    const char *text;
    double scale;
  } cases[] = {{"", 1.0}, {"1", 1.0}, {"2.5", 2.5}, {"abc", 1.0}, {"-4", 1.0}, {"0", 1.0}, {"inf", 1.0}, {"10x", 1.0}};
  for (const auto &c : cases) {
    ScopedEnv scale("VANTIS_TIME_SCALE", c.text);
    EXPECT_DOUBLE_EQ(vantis::timeScale(), c.scale) << c.text;
  }
  ScopedEnv scale("VANTIS_TIME_SCALE", "1000");
  EXPECT_EQ(vantis::realMilliseconds(30000), 30);
  EXPECT_EQ(vantis::realMilliseconds(1), 1);  // never rounds a real wait to nothing
  EXPECT_EQ(vantis::realMilliseconds(0), 0);
  EXPECT_EQ(vantis::logicalMilliseconds(5), 5000);
}

TEST(Clock, UnscaledSleepTakesItsTime) {
  ScopedEnv scale("VANTIS_TIME_SCALE", "1");
  vantis::ElapsedTimer timer;
  vantis::sleepMilliseconds(50);
  EXPECT_GE(timer.elapsedMilliseconds(), 50);
}

TEST(Clock, EventWaitIsScaledButNeverBelowItsRealFloor) {
  struct Case {
    const char *scale;
    std::int64_t logicalMs, realMs;
  } cases[] = {
      {"1000", 15000, vantis::kEventWaitFloorMs},  // scaled 15 ms: a loaded peer needs more
      {"1000", 500, 500},                          // a short wait is not stretched past itself
      {"1000", 7200000, 7200},                     // a long one keeps its scaled length
      {"1", 15000, 15000},                         // unscaled: the logical wait
      {"0.5", 1000, 2000},                         // a slowed clock only lengthens
      {"1000", 0, 0},
      {"1000", -5, 0},
  };
  for (const Case &c : cases) {
    ScopedEnv scale("VANTIS_TIME_SCALE", c.scale);
    EXPECT_EQ(vantis::eventWaitMilliseconds(c.logicalMs), c.realMs) << c.scale << " " << c.logicalMs;
  }
  ScopedEnv scale("VANTIS_TIME_SCALE", "100000");
  const vantis::EventDeadline deadline(60000);  // under 1 ms scaled, the floor in real time
  EXPECT_GT(deadline.remainingMilliseconds(), vantis::kEventWaitFloorMs / 2);
  EXPECT_EQ(vantis::EventDeadline(0).remainingMilliseconds(), 0);
}
