#pragma once

// The network half of a data task (NetworkTransport::startLoad). Not for other modules.

#include "Platform/Net/NetworkTransport.h"

#include <memory>

namespace platform::urldetail {

std::unique_ptr<NetworkLoad> startNetworkLoad(NetworkLoadOwner& owner);

}  // namespace platform::urldetail
