#pragma once

// Storage pieces of the composer drafts: their settings suite and the drafts claimed by sends in flight.

#include <map>
#include <string>

#include "Platform/Observation.h"
#include "Platform/UserDefaults.h"

namespace orvek {

// The suite that holds the drafts ("drevan.draft." keys): the bundle identifier followed by ".composer-drafts".
// Opened on first use and shared by every draft operation after that.
platform::UserDefaults& composerDraftsSuite();
std::string composerDraftsSuiteName();

// Which revision (a UUID's text) of each draft (by its key) a send in flight has claimed. Main thread only.
// Assigning an equal map notifies no observer.
class DraftSubmissionOwners {
 public:
  platform::Observed<std::map<std::string, std::string>> revisions;
};

}  // namespace orvek
