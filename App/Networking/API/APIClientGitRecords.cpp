// The git views of APIClient over the git wire records, compiled once for every caller.

#include "App/Networking/API/APIClientConversationsGit.h"
#include "App/Networking/API/APIClientGit.h"

namespace orvek {

// An explicit instantiation emits the template's code in this translation unit. Its parameter list
// must match the template's, so a signature changed in the header has to change here too.
template QCoro::Task<GitDiffsResponse> APIClient::fetchGitDiffs<GitDiffsResponse>(
    std::string, std::string, std::optional<std::string>, std::optional<std::string>) const;
// The template argument is the element type, not the reply type.
template QCoro::Task<std::vector<GitFileInfo>> APIClient::fetchGitDiffFiles<GitFileInfo>(
    std::string, std::string, std::string, std::optional<std::string>, std::optional<std::string>) const;
template QCoro::Task<GitGraphResponse> APIClient::fetchGitGraph<GitGraphResponse>(
    std::string, std::string, int, bool, std::optional<std::string>) const;
template QCoro::Task<std::vector<GitCommitMessage>> APIClient::fetchGitCommitMessages<GitCommitMessage>(
    std::string, std::string, std::string, std::optional<std::string>, std::optional<std::string>) const;
template QCoro::Task<GitCommitDetail> APIClient::fetchGitCommitDetail<GitCommitDetail>(
    std::string, std::string, std::string, std::optional<std::string>) const;
// CommitHighlights must stay the type of GitHighlightsResponse::highlights, from which the
// template derives its return type; if they differ, this line matches no template.
template QCoro::Task<std::optional<CommitHighlights>> APIClient::fetchGitHighlights<GitHighlightsResponse>(
    std::string, std::string, std::string, std::optional<std::string>) const;

}  // namespace orvek
