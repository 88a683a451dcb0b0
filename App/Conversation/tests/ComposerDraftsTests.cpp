/*
 * Checks the suite name derived from the bundle identifier, and that storing an equal revision map
 * leaves observers untouched.
 */
#include <gtest/gtest.h>

#include <string>

#include "App/Conversation/ComposerDrafts.h"
#include "Platform/BundleInfo.h"
#include "Platform/Observation.h"

namespace orvek {
namespace {

TEST(ComposerDraftsTest, SuiteIsNamedAfterTheBundle) {
  EXPECT_EQ(composerDraftsSuiteName(), platform::BundleInfo::identifier() + ".composer-drafts");
}

TEST(ComposerDraftsTest, AssigningAnEqualClaimMapNotifiesNobody) {
  DraftSubmissionOwners owners;
  int changes = 0;
  const auto track = [&] {
    platform::withObservationTracking([&] { (void)owners.revisions.get(); }, [&] { ++changes; });
  };
  track();
  owners.revisions.set({{"drevan.draft.c1", "rev-1"}});
  EXPECT_EQ(changes, 1);

  // A tracking reports one change, so it is armed again here; the equal map doesn't use it up, and
  // rev-2 still raises the count to 2.
  track();
  owners.revisions.set({{"drevan.draft.c1", "rev-1"}});
  EXPECT_EQ(changes, 1);
  owners.revisions.set({{"drevan.draft.c1", "rev-2"}});
  EXPECT_EQ(changes, 2);
}
}  // namespace
}  // namespace orvek
