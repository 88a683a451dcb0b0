/*
 * Checks how directory paths are cleaned, merged into recent lists, filtered by whether they
 * exist, and resolved from typed text. The path helpers are tested as plain functions on strings,
 * with nothing read from disk. The existence check is a coroutine that gets its answers from a
 * function passed in, so the test decides what each path answers and when. That test runs on the
 * Qt event loop, which both the timers and QCoro::waitFor need.
 */
#include <gtest/gtest.h>

#include <QCoroFuture>
#include <QCoroTask>
#include <QtCore/QCoreApplication>
#include <QtCore/QFuture>
#include <QtCore/QPromise>
#include <QtCore/QTimer>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppCore/DirectoryRecents.h"

using namespace orvek;
using Strings = std::vector<std::string>;

TEST(DirectoryRecents, Normalize) {
  // Trailing slashes go, but a path made only of slashes stays "/". Doubled slashes inside a path
  // are kept, so "/a//b" and "/a/b" count as different.
  const std::pair<std::string, std::string> cases[] = {
      {"/", "/"}, {"///", "/"}, {"/a/b//", "/a/b"}, {"", ""}, {"a/", "a"}, {"/a//b", "/a//b"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(DirectoryRecents::normalize(in), out) << in;
}

TEST(DirectoryRecents, Merged) {
  const Strings first{"/a/", "/b"};
  const Strings second{"/a", "", "/c"};
  // Paths are cleaned before they are compared, so "/a/" and "/a" are one entry, placed where it
  // first appeared. Empty paths are skipped.
  EXPECT_EQ(DirectoryRecents::merged(first, second, 10), (Strings{"/a", "/b", "/c"}));
  EXPECT_EQ(DirectoryRecents::merged(first, second, 2), (Strings{"/a", "/b"}));
  // A limit of zero or less means no limit, not an empty list.
  EXPECT_EQ(DirectoryRecents::merged(first, second, 0), (Strings{"/a", "/b", "/c"}));
  EXPECT_EQ(DirectoryRecents::merged(first, second, -3), (Strings{"/a", "/b", "/c"}));
  // The limit is checked after duplicates too.
  EXPECT_EQ(DirectoryRecents::merged({"/a", "/a/", "/b"}, {}, 1), (Strings{"/a"}));
}

TEST(DirectoryRecents, Choices) {
  // The order is current directory, then recents, then the extra path. "/w/" repeats the first
  // entry and the final "/y" repeats a recent, so neither is added again.
  EXPECT_EQ(DirectoryRecents::choices("/w", {"/x", "/w/", "/y"}, "/y"), (Strings{"/w", "/x", "/y"}));
  EXPECT_EQ(DirectoryRecents::choices("/w", {}, "/t"), (Strings{"/w", "/t"}));
  EXPECT_EQ(DirectoryRecents::choices(std::string(""), {}, std::nullopt), (Strings{}));
  EXPECT_EQ(DirectoryRecents::choices("/w/", {}, "/w"), (Strings{"/w"}));
  EXPECT_EQ(DirectoryRecents::choices(std::nullopt, {"", "/r//"}, std::nullopt), (Strings{"/r"}));
  Strings list{"/a"};
  DirectoryRecents::appendUnique(std::string("/a/"), list);
  DirectoryRecents::appendUnique(std::nullopt, list);
  DirectoryRecents::appendUnique(std::string("/b/"), list);
  EXPECT_EQ(list, (Strings{"/a", "/b"}));
}

TEST(DirectoryRecents, ExistingKeepsUnansweredDropsMissingAndKeepsInputOrder) {
  // Each check waits on its own promise; the promises are fulfilled from the event loop in reverse order.
  std::map<std::string, std::shared_ptr<QPromise<int>>> promises;
  const Strings paths{"/a", "/b", "/c", "/d", "/e"};
  for (const auto& p : paths) {
    auto promise = std::make_shared<QPromise<int>>();
    promise->start();
    promises[p] = promise;
  }
  auto check = [&promises](std::string path) -> QCoro::Task<std::optional<bool>> {
    // The local copy of the shared pointer keeps the promise alive while the coroutine waits.
    auto promise = promises.at(path);
    const int answer = co_await promise->future();
    if (answer < 0) co_return std::nullopt;
    co_return answer == 1;
  };
  // 1 means the directory exists, 0 that it is missing, and a negative number that no answer came.
  const std::map<std::string, int> answers{{"/a", 1}, {"/b", 0}, {"/c", -1}, {"/d", 1}, {"/e", 1}};
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    // Copied because the timer fires after the loop has moved on.
    const std::string p = *it;
    QTimer::singleShot(0, [&promises, &answers, p] {
      promises.at(p)->addResult(answers.at(p));
      promises.at(p)->finish();
    });
  }
  // Only /b is dropped, since no answer is not proof that /c is gone. That leaves /a, /c, /d and
  // /e, and the limit of 3 cuts /e, although it answered first.
  const Strings kept = QCoro::waitFor(DirectoryRecents::existing(paths, 3, check));
  EXPECT_EQ(kept, (Strings{"/a", "/c", "/d"}));
}

TEST(TypedDirectoryPath, Resolve) {
  struct Case {
    std::string typed;
    std::string base;
    std::optional<std::string> home;
    std::optional<std::string> expected;
  };
  // Surrounding white space is trimmed first. Only "~" or "~/" stands for the home directory, and
  // without a home there is no result; "~bob" is an ordinary name under the base. A relative path
  // needs a base that is not empty. Dots are not resolved, so "../x//y/" on "/a" gives
  // "/a/../x//y".
  const Case cases[] = {
      {"~", "/x", "/home/u/", "/home/u"},
      {"~/src", "/x", "/home/u", "/home/u/src"},
      {"~", "/x", std::nullopt, std::nullopt},
      {"~/a", "/x", "", std::nullopt},
      {"src", "/", std::nullopt, "/src"},
      {"src", "/work/", std::nullopt, "/work/src"},
      {"src", "", std::nullopt, std::nullopt},
      {"  /tmp/  ", "/", std::nullopt, "/tmp"},
      {" \n\t ", "/", std::nullopt, std::nullopt},
      {"~bob", "/home", "/home/u", "/home/~bob"},
      {"../x//y/", "/a", std::nullopt, "/a/../x//y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TypedDirectoryPath::resolve(c.typed, c.base, c.home), c.expected) << c.typed;
  }
}
