// A git graph source whose every call waits until the test answers it, so tests choose the order of replies.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/GitGraph/GitGraphModel.h"
#include "Platform/AsyncChannel.h"

namespace graphtest {

// One call held open until the test settles it with succeed() or fail(), once. The number sent
// through the gate only wakes the waiter; the outcome is in reply or error.
template <class T>
struct PendingCall {
  std::vector<std::string> args;
  platform::AsyncChannel<int> gate;
  std::optional<T> reply;
  std::exception_ptr error;
  bool answered = false;

  void succeed(T value) {
    // The outcome is stored before the gate opens, so the waiter finds it as soon as it resumes.
    reply = std::move(value);
    answered = true;
    gate.producer().yield(1);
  }
  void fail(std::exception_ptr e) {
    error = std::move(e);
    answered = true;
    gate.producer().yield(1);
  }
};

// The shared pointer is taken by value, so the coroutine keeps the call alive while suspended,
// even if the test drops its own.
template <class T>
QCoro::Task<T> waitFor(std::shared_ptr<PendingCall<T>> call) {
  co_await call->gate.next(platform::CancellationToken());
  // Checked first because a failed call has no reply to dereference.
  if (call->error) std::rethrow_exception(call->error);
  // Moves the reply out, so each call can be waited on only once.
  co_return std::move(*call->reply);
}

// Calls are kept in the order they were made, and tests may answer them in any other. The
// functions from source() capture this object's address, so it must stay in place and outlive
// them.
struct FakeSource {
  std::vector<std::shared_ptr<PendingCall<orvek::GitGraphResponse>>> graphs;
  std::vector<std::shared_ptr<PendingCall<orvek::GitCommitDetail>>> details;
  std::vector<std::shared_ptr<PendingCall<orvek::GitFileDiffContent>>> fileDiffs;

  orvek::GitGraphSource source() {
    orvek::GitGraphSource s;
    s.graph = [this](std::string cwd, int limit, bool current) {
      auto call = std::make_shared<PendingCall<orvek::GitGraphResponse>>();
      // Arguments are kept as text for easy comparison: folder "/w", limit 200 and the current
      // branch give "/w", "200", "current".
      call->args = {cwd, std::to_string(limit), current ? "current" : "all"};
      graphs.push_back(call);
      return waitFor(call);
    };
    s.detail = [this](std::string cwd, std::string hash) {
      auto call = std::make_shared<PendingCall<orvek::GitCommitDetail>>();
      call->args = {cwd, hash};
      details.push_back(call);
      return waitFor(call);
    };
    s.fileDiff = [this](std::string cwd, std::string hash, std::string path) {
      auto call = std::make_shared<PendingCall<orvek::GitFileDiffContent>>();
      call->args = {cwd, hash, path};
      fileDiffs.push_back(call);
      return waitFor(call);
    };
    return s;
  }
};

inline orvek::GitGraphCommit commit(std::string hash, std::vector<std::string> parents, bool head = false) {
  orvek::GitGraphCommit c;
  c.hash = hash;
  c.shortHash = hash.substr(0, 7);
  c.subject = "subject " + hash;
  c.author = "Ada";
  // A commit without parents leaves the field unset rather than holding an empty list.
  if (!parents.empty()) c.parents = std::move(parents);
  c.isHead = head;
  return c;
}

inline orvek::GitGraphResponse graphOf(std::vector<orvek::GitGraphCommit> commits,
                                       std::optional<std::string> branch = std::nullopt) {
  orvek::GitGraphResponse r;
  r.commits = std::move(commits);
  r.currentBranch = std::move(branch);
  return r;
}

// The totals are independent of the files: two files with totals 5 and 3 still list one insertion
// each.
inline orvek::GitCommitDetail detailOf(std::string hash, std::size_t files, std::int64_t ins, std::int64_t del,
                                       bool binary = false) {
  orvek::GitCommitDetail d;
  d.hash = hash;
  d.subject = "s";
  for (std::size_t i = 0; i < files; ++i) d.files.push_back({"f" + std::to_string(i) + ".txt", 1, 0, binary});
  d.insTotal = ins;
  d.delTotal = del;
  return d;
}

}  // namespace graphtest
