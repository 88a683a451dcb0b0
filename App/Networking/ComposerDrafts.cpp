/*
 * Builds the suite name from the bundle identifier and looks the suite up once, keeping the
 * reference in a function-local static.
 */
#include "App/Networking/ComposerDrafts.h"

#include "Platform/BundleInfo.h"

namespace orvek {

std::string composerDraftsSuiteName() { return platform::BundleInfo::identifier() + ".composer-drafts"; }

platform::UserDefaults& composerDraftsSuite() {
  static platform::UserDefaults& suite = platform::UserDefaults::suite(composerDraftsSuiteName());
  return suite;
}

}  // namespace orvek
