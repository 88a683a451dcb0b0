#pragma once

// Where sessions that are made for one purpose (a VM creation, an account's agent client) learn about the in-process
// fixture backend. The fixture mode installs a provider at launch; the code that makes such a session asks for the
// fixture configuration and falls back to its own when there is none. Builds without fixture code never install
// one, and the provider is only used while the "UITest.FixtureMode" setting is true.

#include <functional>
#include <optional>

#include "Platform/Net/UrlSession.h"

namespace orvek::FixtureSessionHook {

using Provider = std::function<platform::UrlSessionConfiguration()>;

// Installs (or, with an empty provider, removes) the fixture's configuration provider.
void install(Provider provider);

// The fixture configuration while fixture mode is on and a provider is installed; nothing otherwise.
std::optional<platform::UrlSessionConfiguration> configuration();

}  // namespace orvek::FixtureSessionHook
