#pragma once

// Test helpers that read canned answers with the app's own decoders: a record as the agent's wire message, and the
// fixture backend the posting tests start from. (The app's snapshot of a record and the transcript derivation of a
// list, which take the sign-in module's conversions, are in App/UITest/tests/FixtureRecordSnapshots.h.)

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/DrevanMessage.h"
#include "Platform/Json.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"

namespace orvek::fixturerecords {

inline std::string text(const boost::json::value& value) {
  return platform::writeJson(value, platform::JsonWriteOptions{.sortedKeys = true});
}

inline DrevanWire::DrevanMessage wireMessage(const UITestFixtureData::Record& record) {
  return DrevanWire::APIWireDecoding::decode<DrevanWire::DrevanMessage>(text(record));
}

inline std::vector<std::int64_t> sequences(const std::vector<UITestFixtureData::Record>& records) {
  std::vector<std::int64_t> out;
  for (const auto& record : records) out.push_back(record.at("sequence_id").to_number<std::int64_t>());
  return out;
}

// The Unix second at which the virtual wall clock of PostingFixture stands.
inline constexpr std::int64_t kPostingNow = 1'900'000'000;

// Settings under a temporary folder, the virtual clock at kPostingNow and a fraction (which numbering drops), the
// launch arguments of a plain start, a fixture backend on that clock and settings, and nothing posted yet.
class PostingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    UITestFixtureData::resetPostedMessagesForTesting(env);
    setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"/usr/bin/orvek"});
  }
  void TearDown() override {
    UITestFixtureData::resetPostedMessagesForTesting(env);
    setFixtureLaunchArgumentsForTesting(std::nullopt);
  }
  platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

  testsupport::TempDir dir_;
  platform::ScopedUserDefaultsRoot root_{dir_.path()};
  platform::VirtualScheduler clock_{platform::ContinuousInstant::fromNanoseconds(1'000'000'000'000),
                                    platform::Instant::fromUnix(static_cast<double>(kPostingNow) + 0.75)};
  platform::ScopedScheduler scoped_{clock_};
  std::shared_ptr<FixtureBackend> backend = makeFixtureBackend(
      platform::AppContext({.scheduler = &clock_, .standardDefaults = &platform::UserDefaults::standard()}));
  // The switches and clock the canned data is built from.
  const FixtureEnv& env = backend->env();
};

}  // namespace orvek::fixturerecords
