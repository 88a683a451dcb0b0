#pragma once

// The fixture env of a test that builds canned data: over settings of the test's own, stored under a folder it owns.

#include "App/Fixtures/FixtureEnv.h"
#include "Platform/Net/AppContext.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"

namespace fixturetest {

struct ScratchFixtureEnv {
  testsupport::TempDir dir_;
  platform::ScopedUserDefaultsRoot root_{dir_.path()};
  // The switches (this test's settings) and clock the canned data is built from.
  orvek::FixtureEnv env{platform::AppContext{}};
};

}  // namespace fixturetest
