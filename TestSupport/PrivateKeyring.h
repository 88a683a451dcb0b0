// Runs one test of the calling test program again inside a private session bus with its own unlocked keyring
// (dbus-run-session and gnome-keyring-daemon, with HOME and the XDG folders in a temporary folder), so tests of the
// real Secret Service never touch the user's keyring.
//
//   TEST(Suite, RealKeyring) {
//     if (testsupport::isPrivateKeyringChild()) { ... the checks against the keyring ...; return; }
//     auto run = testsupport::runInPrivateKeyring("Suite.RealKeyring");
//     if (run.skipped) GTEST_SKIP() << run.skipReason;
//     EXPECT_TRUE(run.passed) << run.output;
//   }
#pragma once

#include <string>

namespace testsupport {

// True inside the child that runInPrivateKeyring started.
bool isPrivateKeyringChild();

struct PrivateKeyringRun {
  bool skipped = false;   // the programs are not installed
  std::string skipReason;
  bool passed = false;    // the child ran the one test and it passed
  std::string output;     // everything the child wrote
};

// Runs the test named `testName` ("Suite.Name") of this program in the child and waits for it (at most two minutes).
PrivateKeyringRun runInPrivateKeyring(const std::string& testName);

}  // namespace testsupport
