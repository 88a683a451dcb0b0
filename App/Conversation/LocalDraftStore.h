#pragma once

// Composer drafts kept on this machine, per VM and conversation, in a settings suite of their own, and the claim a
// send holds on a draft until it ends.
//
//   auto key = LocalDraftStore::draftKey(vm, conversationID, newChatScope, draftScope);
//   LocalDraftStore::save(text, key);                         // autosave
//   auto checkpoint = LocalDraftStore::claimForSubmission(text, key);   // user pressed send
//   ... on acceptance: LocalDraftStore::completeSubmission(*checkpoint);
//   ... on failure:    LocalDraftStore::releaseSubmission(checkpoint->key, checkpoint->revision);
//
// While a key is claimed, load() gives nothing and save(), clear() and move() leave its stored entries alone, so the
// text stored at claim time survives whatever the composer does during the send. Claims live in memory; a claim also
// leaves a "<key>.sending" mark in the suite until its send ends, so that a send the app never saw end (killed,
// crashed) is known at the next launch: its text is still the draft under its own key, and isUnsent() tells the
// composers of that conversation it was never sent. The mark is the draft's, not any composer's: it lasts until the
// draft changes, is cleared or is claimed by a new send, however often the draft is loaded.
// Main thread only.

#include <optional>
#include <string>
#include <string_view>

#include "App/Conversation/ComposerDrafts.h"

namespace orvek {

class LocalDraftStore {
 public:
  LocalDraftStore() = delete;

  // What a send holds of the draft it was made from.
  struct SendCheckpoint {
    std::string key;
    std::string text;
    std::string revision;

    friend bool operator==(const SendCheckpoint&, const SendCheckpoint&) = default;
  };

  // "drevan.draft." + draftScope when a draft scope is given; else "drevan.draft." + vm + ".conv." + id when a
  // conversation id is given; else "drevan.draft." + vm + ".new." + scope ("0" without one). An empty text counts as
  // given.
  static std::string draftKey(std::string_view vmName, const std::optional<std::string>& conversationID,
                              const std::optional<std::string>& scope, const std::optional<std::string>& draftScope);
  // The key of a draft's revision entry, and of the mark of a send in flight from it.
  static std::string revisionKey(std::string_view key);
  static std::string sendingKey(std::string_view key);

  // The stored text; nothing when none is stored or the key is claimed.
  static std::optional<std::string> load(const std::string& key);
  // Stores the text with a fresh revision (a changed draft is no longer an unsent message); the empty text clears.
  // Ignored while the key is claimed.
  static void save(const std::string& text, const std::string& key);
  // Removes the revision, then the text. Ignored while the key is claimed.
  static void clear(const std::string& key);
  // Moves a non-empty draft onto a key that holds none; false (nothing changed) otherwise or when either is claimed.
  static bool move(const std::string& from, const std::string& to);

  // Stores the text under the key and claims it for a send. Refused (nothing stored, nothing claimed) while the key
  // is already claimed: the earlier send must complete or release its claim first.
  static std::optional<SendCheckpoint> claimForSubmission(const std::string& text, const std::string& key);
  // Frees the key when, and only when, its claim holds that revision.
  static void releaseSubmission(const std::string& key, const std::string& revision);
  // Frees the claim and clears the draft when it is still the one that was sent (same revision and text).
  static bool completeSubmission(const SendCheckpoint& checkpoint);
  static bool isClaimed(const std::string& key);

  // Whether the draft under the key is a message whose send an earlier run left unfinished: its mark still names the
  // draft's revision and no send of this run owns the key. Reading it changes nothing.
  static bool isUnsent(const std::string& key);

  // The claims in flight, shared by the process; observers hear of every claim that starts or ends.
  static DraftSubmissionOwners& submissionOwners();

  // One line of the conversation and VM switch trace. Switch messages name conversations and VMs, so the line
  // goes out at debug level only, where the journal does not keep it unless asked to.
  static void logSwitch(std::string_view message);
};

}  // namespace orvek
