/*
 * Feeds the three observed heights to the screen's height rule; the get() calls make the caller an
 * observer of each.
 */
#include "App/Conversation/ComposerScreenState.h"

#include "App/Conversation/ChannelScreenRules.h"

namespace orvek {

std::optional<double> ComposerExpansion::expandedHeight() const {
  return ChannelScreen::expandedComposerHeight(containerHeight.get(), aboveComposerHeight.get(), overflow.get());
}

}  // namespace orvek
