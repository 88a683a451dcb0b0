#pragma once

// Storage pieces of the composer drafts: their settings suite and the drafts claimed by sends in flight.

#include <map>
#include <string>

#include "Platform/Observation.h"
#include "Platform/UserDefaults.h"

namespace orvek {

// The suite that holds the drafts ("drevan.draft." keys), named by the bundle identifier followed by
// ".composer-drafts": the one the app's composition hands the drafts store (ScopedComposerDraftsSuite), kept beside
// the app's own settings; with none handed (the store's unit tests) the process's suite of that name.
platform::UserDefaults& composerDraftsSuite();
std::string composerDraftsSuiteName();

// Hands the drafts store `suite` while it lives, then the one handed before. Main thread only.
//
//   auto drafts = platform::UserDefaults::open(composerDraftsSuiteName(), settingsFolder);
//   ScopedComposerDraftsSuite handed(*drafts);
class ScopedComposerDraftsSuite {
 public:
  explicit ScopedComposerDraftsSuite(platform::UserDefaults& suite);
  ~ScopedComposerDraftsSuite();
  ScopedComposerDraftsSuite(const ScopedComposerDraftsSuite&) = delete;
  ScopedComposerDraftsSuite& operator=(const ScopedComposerDraftsSuite&) = delete;

 private:
  platform::UserDefaults* previous_;
};

// Which revision (a UUID's text) of each draft (by its key) a send in flight has claimed. Main thread only.
// Assigning an equal map notifies no observer.
class DraftSubmissionOwners {
 public:
  platform::Observed<std::map<std::string, std::string>> revisions;
};

}  // namespace orvek
