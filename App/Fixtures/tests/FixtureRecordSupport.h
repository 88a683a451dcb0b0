#pragma once

// Test helpers that read canned answers with the app's own decoders: a record as the agent's wire message, as the
// chat model's message snapshot, and a whole list through the transcript derivation.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "ChatModel/ChatMessageRecords.h"
#include "ChatModel/MessageSnapshot.h"
#include "DrevanKit/MessageSnapshot.h"
#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/DrevanMessage.h"
#include "Platform/Json.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"
#include "Transcript/TranscriptDerivation.h"

namespace orvek::fixturerecords {

inline std::string text(const boost::json::value& value) {
  return platform::writeJson(value, platform::JsonWriteOptions{.sortedKeys = true});
}

inline DrevanWire::DrevanMessage wireMessage(const UITestFixtureData::Record& record) {
  return DrevanWire::APIWireDecoding::decode<DrevanWire::DrevanMessage>(text(record));
}

// The app's snapshot of a record, through the same conversions a message takes from the wire into the store and
// from the store into the app.
inline MessageSnapshot snapshot(const UITestFixtureData::Record& record) {
  // The chat model's own decoder takes the same bytes.
  static_cast<void>(DrevanWire::APIWireDecoding::decode<orvek::DrevanMessage>(text(record)));
  return DrevanKitEngine::messageSnapshot(DrevanKit::MessageSnapshot::fromMessage(wireMessage(record), "fixture-alpha"));
}

// Derives the transcript rows of a message list; the list must come out whole and in sequence order.
inline TranscriptDerivation derive(const std::vector<UITestFixtureData::Record>& records) {
  std::vector<MessageSnapshot> snapshots;
  for (const auto& record : records) snapshots.push_back(snapshot(record));
  TranscriptDerivation derivation;
  derivation.replaceMessages(std::move(snapshots), TranscriptDerivation::Params{});
  return derivation;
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
  std::shared_ptr<FixtureBackend> backend = FixtureBackend::make(
      platform::AppContext({.scheduler = &clock_, .standardDefaults = &platform::UserDefaults::standard()}));
  // The switches and clock the canned data is built from.
  const FixtureEnv& env = backend->env();
};

}  // namespace orvek::fixturerecords
