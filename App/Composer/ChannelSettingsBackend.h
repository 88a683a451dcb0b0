#pragma once

// The composer settings menu's backend over a conversation model: the menu reads the model's settings and its
// choices run through the model's switches.
//
//   auto menu = std::make_shared<orvek::ComposerSettingsMenuModel>(orvek::channelSettingsBackend(model));

#include <memory>

#include "App/Composer/ComposerSettingsMenu.h"

namespace orvek {

class ChannelViewModel;

std::shared_ptr<ComposerSettingsBackend> channelSettingsBackend(std::shared_ptr<ChannelViewModel> model);

}  // namespace orvek
