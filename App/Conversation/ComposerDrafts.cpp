/*
 * Derives the drafts suite's name from the bundle identifier, so builds with different identifiers
 * use different names.
 */
#include "App/Conversation/ComposerDrafts.h"

#include "Platform/BundleInfo.h"

namespace orvek {

std::string composerDraftsSuiteName() { return platform::BundleInfo::identifier() + ".composer-drafts"; }

}  // namespace orvek
