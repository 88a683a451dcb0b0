#pragma once

// The app's snapshots of canned records and the transcript rows of a canned list, through the conversions a message
// takes from the wire into the store and from the store into the app (the sign-in module's agent store adapter).

#include <utility>
#include <vector>

#include "App/SignIn/DrevanKitEngine.h"
#include "ChatModel/ChatMessageRecords.h"
#include "ChatModel/MessageSnapshot.h"
#include "DrevanKit/MessageSnapshot.h"
#include "FixtureRecordSupport.h"
#include "Transcript/TranscriptDerivation.h"

namespace orvek::fixturerecords {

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

}  // namespace orvek::fixturerecords
