#pragma once

// Storage pieces of the composer drafts: the name of their settings suite and the drafts claimed by sends in flight.

#include <map>
#include <string>

#include "Platform/Observation.h"

namespace orvek {

// The name of the suite that holds the drafts ("drevan.draft." keys): the bundle identifier followed by
// ".composer-drafts". The composition opens it beside the app's own settings and makes the app's drafts store over it.
//
//   auto suite = platform::UserDefaults::open(composerDraftsSuiteName(), settingsFolder);
//   auto drafts = std::make_shared<LocalDraftStore>(*suite);
std::string composerDraftsSuiteName();

// Which revision (a UUID's text) of each draft (by its key) a send in flight has claimed. Main thread only.
// Assigning an equal map notifies no observer.
class DraftSubmissionOwners {
 public:
  platform::Observed<std::map<std::string, std::string>> revisions;
};

}  // namespace orvek
