#pragma once

// Where diagnostics hand a line for the service's remote log: the message and its string attributes. The app
// installs the remote log's info() behind it; without one the line stays local.

#include <functional>
#include <map>
#include <string>

namespace orvek {

using RemoteInfoSink =
    std::function<void(const std::string& message, const std::map<std::string, std::string>& attributes)>;

}  // namespace orvek
