#pragma once

// Composer drafts kept on this machine, per VM and conversation, in a settings suite of their own, and the claim a
// send holds on a draft until it ends.
//
// One app keeps one (AppServices::conversations.drafts, made by the composition over the drafts suite beside the app's
// settings), so two apps in one process hold their drafts and claims apart.
//
//   LocalDraftStore drafts(suite);
//   auto key = LocalDraftStore::draftKey(vm, conversationID, newChatScope, draftScope);
//   drafts.save(text, key);                                   // autosave
//   auto checkpoint = drafts.claimForSubmission(text, key);   // user pressed send
//   ... on acceptance: drafts.completeSubmission(*checkpoint);
//   ... on failure:    drafts.releaseSubmission(checkpoint->key, checkpoint->revision);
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
#include "Platform/UserDefaults.h"

namespace orvek {

class LocalDraftStore {
 public:
  // Over the suite that holds the drafts ("drevan.draft." keys), which outlives the store.
  explicit LocalDraftStore(platform::UserDefaults& suite);
  LocalDraftStore(const LocalDraftStore&) = delete;
  LocalDraftStore& operator=(const LocalDraftStore&) = delete;

  platform::UserDefaults& suite() const { return suite_; }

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
  std::optional<std::string> load(const std::string& key) const;
  // Stores the text with a fresh revision (a changed draft is no longer an unsent message); the empty text clears.
  // Ignored while the key is claimed.
  void save(const std::string& text, const std::string& key);
  // Removes the revision, then the text. Ignored while the key is claimed.
  void clear(const std::string& key);
  // Moves a non-empty draft onto a key that holds none; false (nothing changed) otherwise or when either is claimed.
  bool move(const std::string& from, const std::string& to);

  // Stores the text under the key and claims it for a send. Refused (nothing stored, nothing claimed) while the key
  // is already claimed: the earlier send must complete or release its claim first.
  std::optional<SendCheckpoint> claimForSubmission(const std::string& text, const std::string& key);
  // Frees the key when, and only when, its claim holds that revision.
  void releaseSubmission(const std::string& key, const std::string& revision);
  // Frees the claim and clears the draft when it is still the one that was sent (same revision and text).
  bool completeSubmission(const SendCheckpoint& checkpoint);
  bool isClaimed(const std::string& key) const;

  // Whether the draft under the key is a message whose send an earlier run left unfinished: its mark still names the
  // draft's revision and no send of this run owns the key. Reading it changes nothing.
  bool isUnsent(const std::string& key) const;

  // The claims in flight of this store's drafts; observers hear of every claim that starts or ends.
  DraftSubmissionOwners& submissionOwners() { return owners_; }
  const DraftSubmissionOwners& submissionOwners() const { return owners_; }

  // One line of the conversation and VM switch trace. Switch messages name conversations and VMs, so the line
  // goes out at debug level only, where the journal does not keep it unless asked to.
  static void logSwitch(std::string_view message);

 private:
  platform::UserDefaults& suite_;
  DraftSubmissionOwners owners_;
};

}  // namespace orvek
