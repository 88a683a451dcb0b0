#include "App/Conversation/ComposerDrafts.h"

#include <utility>

#include "Platform/BundleInfo.h"

namespace orvek {

std::string composerDraftsSuiteName() { return platform::BundleInfo::identifier() + ".composer-drafts"; }

namespace {
platform::UserDefaults*& handedComposerDraftsSuite() {
  static platform::UserDefaults* suite = nullptr;
  return suite;
}
}  // namespace

platform::UserDefaults& composerDraftsSuite() {
  if (platform::UserDefaults* handed = handedComposerDraftsSuite()) return *handed;
  static platform::UserDefaults& suite = platform::UserDefaults::suite(composerDraftsSuiteName());
  return suite;
}

ScopedComposerDraftsSuite::ScopedComposerDraftsSuite(platform::UserDefaults& suite)
    : previous_(std::exchange(handedComposerDraftsSuite(), &suite)) {}

ScopedComposerDraftsSuite::~ScopedComposerDraftsSuite() { handedComposerDraftsSuite() = previous_; }

}  // namespace orvek
