#pragma once

// The start-a-conversation exchange with a VM's agent as the share pipeline and the start-conversation action use
// it: the request body, the agent's answer and the rule that turns the answer into a conversation id.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Networking/URLBuilder.h"
#include "Platform/Net/UrlRequest.h"

namespace orvek {

struct ShareConversationRequest {
  std::string message;
  std::optional<std::string> cwd;

  // {"message":…} with "cwd" only when there is one.
  std::string encode() const;
};

struct ShareConversationResponse {
  std::string status;  // "accepted" or "queued"
  std::optional<std::string> conversationID;

  // Throws platform::JsonError without a string "status".
  static ShareConversationResponse decode(std::string_view json);
};

// The error body of a failed agent request; none when the body is not such a record.
struct SharedUploadErrorPayload {
  std::optional<std::string> error;
  std::optional<std::string> message;

  static std::optional<SharedUploadErrorPayload> decode(std::string_view json);
};

// The conversation a start or send request went to. `httpStatus` is none when the answer was not HTTP. "accepted"
// gives the existing conversation when the request went to one, else the answer's id; "queued" only the existing
// one. Throws ShareUploadError: badStatus outside 200-299, invalidResponse for anything else unusable (a blank id
// included; an id with spaces around it is returned as it came).
std::string shareConversationID(std::optional<int> httpStatus, std::string_view body,
                                const std::optional<std::string>& existingConversationID);

// A POST to `path` of a VM's agent with the app token as bearer: 60 s, the default cache policy, the content type.
// Throws ShareUploadError(missingDrevanURL) when the agent URL cannot make a request URL.
platform::UrlRequest agentPostRequest(const std::string& agentURL, const std::string& path,
                                      const std::vector<URLQueryItem>& query, const std::string& token,
                                      const std::string& contentType);

}  // namespace orvek
