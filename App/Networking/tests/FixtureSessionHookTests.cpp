#include <gtest/gtest.h>

#include "App/Networking/FixtureSessionHook.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"

namespace {

// A session made for one purpose takes the fixture's configuration only while fixture mode is on and the fixture
// code installed its provider; a build without fixture code, or a run outside fixture mode, keeps its own.
TEST(FixtureSessionHook, UsedOnlyInFixtureModeWithAProvider) {
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot root{dir.path()};
  struct Case {
    bool fixtureMode;
    bool provider;
    bool expected;
  };
  for (const Case c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, false},
                       Case{true, true, true}}) {
    platform::UserDefaults::standard().set("UITest.FixtureMode", c.fixtureMode);
    if (c.provider) {
      orvek::FixtureSessionHook::install([] {
        auto configuration = platform::UrlSessionConfiguration::ephemeral();
        configuration.followRedirects = false;
        return configuration;
      });
    } else {
      orvek::FixtureSessionHook::install({});
    }
    const auto configuration = orvek::FixtureSessionHook::configuration();
    EXPECT_EQ(configuration.has_value(), c.expected) << c.fixtureMode << c.provider;
    if (configuration) {
      EXPECT_FALSE(configuration->followRedirects);
    }
  }
  orvek::FixtureSessionHook::install({});
}

}  // namespace
