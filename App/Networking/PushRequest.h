#pragma once

// What an opened notification names: the VM and conversation, with the conversation's web address and host when it
// has them. The push router posts it under "request" with its notifications; screens that follow a conversation read
// it without depending on the router.

#include <optional>
#include <string>

namespace orvek {

struct PushRequest {
  std::string vmName;
  std::optional<std::string> conversationID;
  std::optional<std::string> conversationURL;
  std::optional<std::string> webHost;

  friend bool operator==(const PushRequest&, const PushRequest&) = default;
};

}  // namespace orvek
