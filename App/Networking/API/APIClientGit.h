/*
 * Each template builds a query that begins with cwd, hands it to fetchGitReply with a fixed path,
 * and decodes the returned JSON into the record type the caller names. Because that type is a
 * template parameter, no record definition is needed until a template is instantiated. The last
 * argument of fetchGitReply splits the views: with false the body is dereferenced unchecked, so
 * that call must yield one or throw, while fetchGitHighlights passes true and tests for a missing
 * body.
 */
#pragma once

// The git views of APIClient, for the .cpp files that call them with the git wire records. Pulls in Boost.JSON:
// include it from .cpp files only.

#include <string>
#include <utility>

#include "App/Networking/API/APIDecoding.h"

namespace orvek {

template <class GitDiffsResponse>
QCoro::Task<GitDiffsResponse> APIClient::fetchGitDiffs(std::string agentBaseURL, std::string cwd,
                                                       std::optional<std::string> commit,
                                                       std::optional<std::string> conversationID) const {
  QueryItems query{{"cwd", std::move(cwd)}};
  // An empty commit is dropped like an absent one, so "" and nullopt send the same query, while
  // "abc" adds commit=abc.
  if (commit && !commit->empty()) query.push_back({"commit", std::move(*commit)});
  appendConversationIDQueryItem(query, conversationID);
  // A named local moved into the call keeps a temporary out of the co_await expression, which GCC
  // 12 mishandles.
  std::string path = "/api/git/diffs";
  auto body = co_await fetchGitReply(std::move(agentBaseURL), std::move(path), std::move(query), false);
  co_return co_await decodeResponse<GitDiffsResponse>(std::move(*body));
}

template <class GitGraphResponse>
QCoro::Task<GitGraphResponse> APIClient::fetchGitGraph(std::string agentBaseURL, std::string cwd, int limit,
                                                       bool currentBranchOnly,
                                                       std::optional<std::string> conversationID) const {
  // The limit goes out as given, zero and negative values included: 50 with currentBranchOnly
  // false yields limit=50 and scope=all.
  QueryItems query{{"cwd", std::move(cwd)},
                   {"limit", std::to_string(limit)},
                   {"scope", currentBranchOnly ? "current" : "all"}};
  appendConversationIDQueryItem(query, conversationID);
  std::string path = "/api/git/graph";
  auto body = co_await fetchGitReply(std::move(agentBaseURL), std::move(path), std::move(query), false);
  co_return co_await decodeResponse<GitGraphResponse>(std::move(*body));
}

template <class GitCommitMessage>
QCoro::Task<std::vector<GitCommitMessage>> APIClient::fetchGitCommitMessages(
    std::string agentBaseURL, std::string cwd, std::string from, std::optional<std::string> to,
    std::optional<std::string> conversationID) const {
  QueryItems query{{"cwd", std::move(cwd)}, {"from", std::move(from)}};
  // Unlike commit in fetchGitDiffs, a present but empty value is still sent; only nullopt leaves
  // the key out.
  if (to) query.push_back({"to", std::move(*to)});
  appendConversationIDQueryItem(query, conversationID);
  std::string path = "/api/git/commit-messages";
  auto body = co_await fetchGitReply(std::move(agentBaseURL), std::move(path), std::move(query), false);
  co_return co_await decodeResponse<std::vector<GitCommitMessage>>(std::move(*body));
}

template <class GitCommitDetail>
QCoro::Task<GitCommitDetail> APIClient::fetchGitCommitDetail(std::string agentBaseURL, std::string cwd,
                                                             std::string hash,
                                                             std::optional<std::string> conversationID) const {
  QueryItems query{{"cwd", std::move(cwd)}, {"hash", std::move(hash)}};
  appendConversationIDQueryItem(query, conversationID);
  std::string path = "/api/git/commit-detail";
  auto body = co_await fetchGitReply(std::move(agentBaseURL), std::move(path), std::move(query), false);
  co_return co_await decodeResponse<GitCommitDetail>(std::move(*body));
}

// The return type follows the record's highlights member, so callers get that member without its
// enclosing record.
template <class GitHighlightsResponse>
QCoro::Task<std::optional<decltype(GitHighlightsResponse::highlights)>> APIClient::fetchGitHighlights(
    std::string agentBaseURL, std::string cwd, std::string hash, std::optional<std::string> conversationID) const {
  QueryItems query{{"cwd", std::move(cwd)}, {"hash", std::move(hash)}};
  appendConversationIDQueryItem(query, conversationID);
  std::string path = "/api/git/highlights";
  auto body = co_await fetchGitReply(std::move(agentBaseURL), std::move(path), std::move(query), true);
  // Nullopt means that no body came back, which differs from a reply whose highlights are empty; a
  // failed decode still throws.
  if (!body) co_return std::nullopt;
  auto reply = co_await decodeResponse<GitHighlightsResponse>(std::move(*body));
  // A member of a local is not moved on return by itself, so without std::move it would be copied.
  co_return std::move(reply.highlights);
}

}  // namespace orvek
