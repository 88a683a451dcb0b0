#pragma once

// The diff-file list of APIClient, for the .cpp files that call it with the git wire record of a changed file.
// Pulls in Boost.JSON: include it from .cpp files only.

#include <string>
#include <utility>
#include <vector>

#include "App/Networking/API/APIDecoding.h"
#include "App/Networking/API/PathSegment.h"

namespace orvek {

template <class GitFileInfo>
QCoro::Task<std::vector<GitFileInfo>> APIClient::fetchGitDiffFiles(std::string agentURL, std::string diffID,
                                                                   std::string cwd, std::optional<std::string> to,
                                                                   std::optional<std::string> conversationID) const {
  QueryItems query = gitDiffFilesQuery(std::move(cwd), std::move(to), conversationID);
  std::string path = "/api/git/diffs/" + PathSegment::encode(diffID) + "/files";
  auto body = co_await fetchGitReply(std::move(agentURL), std::move(path), std::move(query), false);
  if (isNullReply(*body)) co_return std::vector<GitFileInfo>();
  co_return co_await decodeResponse<std::vector<GitFileInfo>>(std::move(*body));
}

}  // namespace orvek
