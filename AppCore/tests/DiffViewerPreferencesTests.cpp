// Diff viewer settings, the .gitignore choices for a new file (with hostile names), and appends to one repository's
// .gitignore that never write over each other.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "AppCore/Git/DiffViewerPreferences.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

using namespace orvek;
using Option = GitIgnoreOptions::Option;

namespace {

// A .gitignore on a slow agent: every read and write takes a second of virtual time.
struct SlowGitIgnoreFile {
  // nullopt stands for a file that does not exist, which differs from an empty one.
  std::optional<std::string> text;
  // Counts only writes that went through; a failing write throws before it gets here.
  int writes = 0;
  bool failNextWrite = false;

  GitIgnoreWriter::Read reader() {
    // The coroutine reaches the file through the closure, so both the returned function and this
    // object must live until the task has ended.
    return [this]() -> QCoro::Task<std::optional<std::string>> {
      // The text is read after the wait. Two appends running side by side would both read the old
      // text at second 1 and write at second 2, and the later write would lose the earlier line.
      co_await platform::sleep(platform::seconds(1));
      // A named copy: GCC 12 would move a member named in co_return.
      std::optional<std::string> current = text;
      co_return current;
    };
  }
  GitIgnoreWriter::Write writer() {
    // The new text is taken by value so that it lives in the coroutine's frame across the wait.
    return [this](std::string next) -> QCoro::Task<void> {
      co_await platform::sleep(platform::seconds(1));
      // The failure comes after the wait but before the text changes, and clears its own flag so
      // that only one write fails.
      if (failNextWrite) {
        failNextWrite = false;
        throw std::runtime_error("Server returned status 500");
      }
      ++writes;
      text = std::move(next);
    };
  }
};

QCoro::Task<std::vector<bool>> appendAll(GitIgnoreWriter& writer, SlowGitIgnoreFile& file,
                                         std::vector<std::pair<std::string, std::string>> appends) {
  std::vector<QCoro::Task<bool>> started;
  // Every append is started before the first one is awaited, so they overlap and the writer has to
  // put them in order itself.
  for (auto& [repo, pattern] : appends) started.push_back(writer.append(repo, pattern, file.reader(), file.writer()));
  std::vector<bool> results;
  // Results follow the order of the requests, whichever append finishes first.
  for (auto& task : started) results.push_back(co_await std::move(task));
  co_return results;
}

}  // namespace

TEST(DiffViewerLayout, ResolvedAndStored) {
  using L = TolverDiffLayout;
  struct Case {
    L layout;
    double width;
    L resolved;
  };
  // Split needs a width of 480: 479.5 falls back to unified and 480 does not. A width of exactly 0
  // keeps split, while -1 does not. Unified stays unified at any width.
  const Case cases[] = {{L::split, 0, L::split},       {L::split, 479.5, L::unified}, {L::split, 480, L::split},
                        {L::split, 2000, L::split},    {L::unified, 0, L::unified},   {L::unified, 900, L::unified},
                        {L::split, -1, L::unified}};
  for (const auto& c : cases) EXPECT_EQ(TolverDiffLayouts::resolved(c.layout, c.width), c.resolved) << c.width;
  EXPECT_TRUE(TolverDiffLayouts::splitFits(0));
  EXPECT_FALSE(TolverDiffLayouts::splitFits(100));
  EXPECT_EQ(TolverDiffLayouts::fromRawValue("Split"), std::nullopt);
  EXPECT_EQ(TolverDiffLayouts::fromRawValue("unified"), L::unified);
  EXPECT_EQ(TolverDiffLayouts::rawValue(L::split), "split");
  EXPECT_EQ(TolverDiffLayouts::allCases[0], L::unified);

  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot root(dir.path());
  auto& store = platform::UserDefaults::suite("dev.orvek.tests.diffprefs");
  // With nothing stored the layout is split, although unified is listed first in allCases. An
  // unknown stored text, such as "Split" with a capital, falls back to the same default.
  EXPECT_EQ(TolverDiffLayouts::stored(store), L::split);
  EXPECT_FALSE(DiffViewedOption::isEnabled(store));
  store.set(TolverDiffLayouts::storageKey, "Split");
  EXPECT_EQ(TolverDiffLayouts::stored(store), L::split);
  store.set(TolverDiffLayouts::storageKey, "unified");
  EXPECT_EQ(TolverDiffLayouts::stored(store), L::unified);
  store.set(DiffViewedOption::storageKey, true);
  EXPECT_TRUE(DiffViewedOption::isEnabled(store));
}

TEST(GitIgnoreChoices, OptionsTable) {
  struct Case {
    std::string path;
    std::vector<Option> options;
  };
  // A leading slash ties a pattern to the directory of the .gitignore. The ending is what follows
  // the last dot, so archive.tar.gz offers *.gz; a name whose only dot is its first or last
  // character has none. Files at the top level get no folder choices. Titles show the plain name,
  // patterns the escaped one.
  const std::vector<Case> cases = {
      {"src/app/report.csv",
       {{"Ignore This File", "/src/app/report.csv"},
        {"Ignore All .csv Files", "*.csv"},
        {"Ignore All .csv Files in /src/app", "/src/app/**/*.csv"},
        {"Ignore /src/app", "/src/app/"}}},
      {"README", {{"Ignore This File", "/README"}}},
      {".env", {{"Ignore This File", "/.env"}}},
      {"config/.env", {{"Ignore This File", "/config/.env"}, {"Ignore /config", "/config/"}}},
      {"archive.tar.gz", {{"Ignore This File", "/archive.tar.gz"}, {"Ignore All .gz Files", "*.gz"}}},
      {"memo.", {{"Ignore This File", "/memo."}}},
      {"docs/a[1]*.md",
       {{"Ignore This File", "/docs/a\\[1]\\*.md"},
        {"Ignore All .md Files", "*.md"},
        {"Ignore All .md Files in /docs", "/docs/**/*.md"},
        {"Ignore /docs", "/docs/"}}},
      {"notes ", {{"Ignore This File", "/notes\\ "}}},
      {"we?rd\\dir/x", {{"Ignore This File", "/we\\?rd\\\\dir/x"}, {"Ignore /we?rd\\dir", "/we\\?rd\\\\dir/"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(GitIgnoreOptions::options(c.path), c.options) << c.path;
  // Git drops trailing spaces unless they are escaped. Escaping the last one is enough, since the
  // space before it is then no longer trailing; leading spaces count as they are.
  EXPECT_EQ(GitIgnoreOptions::escape("  a  "), "  a \\ ");
  EXPECT_EQ(GitIgnoreOptions::escape("#!x"), "#!x");
}

TEST(GitIgnoreChoices, AppendingTable) {
  struct Case {
    std::string pattern;
    std::string text;
    std::string result;
  };
  // The pattern is compared with whole lines, ignoring a carriage return at the end, so "# *.log"
  // and "*.logs" do not match. If it is already there, the text comes back unchanged, even without
  // a final line feed. Otherwise an unfinished last line is ended first, as in "build".
  const std::vector<Case> cases = {
      {"*.log", "", "*.log\n"},
      {"*.log", "build", "build\n*.log\n"},
      {"*.log", "build\n", "build\n*.log\n"},
      {"*.log", "build\n*.log\n", "build\n*.log\n"},
      {"*.log", "*.log", "*.log"},
      {"*.log", "build\r\n*.log\r\n", "build\r\n*.log\r\n"},
      {"*.log", "# *.log\n*.logs\n", "# *.log\n*.logs\n*.log\n"},
      {"/notes\\ ", "/notes\n", "/notes\n/notes\\ \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(GitIgnoreOptions::appending(c.pattern, c.text), c.result) << c.pattern << " | " << c.text;
}

TEST(GitIgnoreChoices, HostileNamesCannotAddPatterns) {
  // A name with a line feed would end the line and add "*" (everything) as a second pattern.
  const std::string hostile[] = {"evil\n*", "a\rb", "tab\there", std::string("nul\0x", 5), "del\x7f", "x\n!/.env"};
  for (const auto& name : hostile) {
    SCOPED_TRACE(name);
    for (const auto& option : GitIgnoreOptions::options("dir/" + name)) {
      // When the control character sits in the file name, the folder choice /dir/ does not contain
      // it and can still be appended. Only patterns that carry the character are refused.
      if (GitIgnoreOptions::isWritable(option.pattern)) {
        EXPECT_EQ(GitIgnoreOptions::appending(option.pattern, "a\n"), "a\n" + option.pattern + "\n");
        continue;
      }
      try {
        GitIgnoreOptions::appending(option.pattern, "a\n");
        ADD_FAILURE() << "appended " << option.pattern;
      } catch (const GitIgnorePatternError& e) {
        EXPECT_NE(std::string(e.what()).find("control character"), std::string::npos);
      }
    }
    // The first choice is the file itself, and its pattern holds the full name, control character
    // included, because escaping does not remove it.
    EXPECT_FALSE(GitIgnoreOptions::isWritable(GitIgnoreOptions::options(name).front().pattern));
  }
  // The accented letter is stored as bytes above 127, which are negative where char is signed. The
  // check must not take them for control characters.
  EXPECT_TRUE(GitIgnoreOptions::isWritable("/caf\u00e9 \\[x]"));
}

TEST(GitIgnoreWrites, OneRepositoryAtATime) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  GitIgnoreWriter writer;
  SlowGitIgnoreFile file;
  file.text = "node_modules/\n";
  // Taken one at a time, each append reads for a second and writes for a second: 0 to 2, then 2 to
  // 4. The third reads until 5, finds *.log and writes nothing, hence false and only two writes.
  auto appends = appendAll(writer, file, {{"agent|/r", "*.log"}, {"agent|/r", "/dist/"}, {"agent|/r", "*.log"}});
  vs.advance(platform::seconds(60));
  auto results = testsupport::runTask(vs, std::move(appends));
  EXPECT_EQ(results, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(file.text, "node_modules/\n*.log\n/dist/\n");
  EXPECT_EQ(file.writes, 2);

  // A missing file is created with the one line.
  SlowGitIgnoreFile missing;
  auto created = appendAll(writer, missing, {{"agent|/new", "/a"}});
  vs.advance(platform::seconds(60));
  EXPECT_EQ(testsupport::runTask(vs, std::move(created)), std::vector<bool>{true});
  EXPECT_EQ(missing.text, "/a\n");
}

TEST(GitIgnoreWrites, FailuresReleaseTheRepository) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  GitIgnoreWriter writer;
  SlowGitIgnoreFile file;
  file.failNextWrite = true;
  auto failing = writer.append("r", "/a", file.reader(), file.writer());
  // Queued behind the failing append for the same repository. If the failure did not free the
  // repository, this task would never finish.
  auto next = writer.append("r", "/b", file.reader(), file.writer());
  vs.advance(platform::seconds(60));
  EXPECT_THROW(testsupport::runTask(vs, std::move(failing)), std::runtime_error);
  EXPECT_TRUE(testsupport::runTask(vs, std::move(next)));
  // The failed write stored nothing, so the second append still finds no file and creates it with
  // its own line alone.
  EXPECT_EQ(file.text, "/b\n");
  // A hostile pattern is refused before anything is read or written.
  EXPECT_THROW(testsupport::runTask(vs, writer.append("r", "/x\n*", file.reader(), file.writer())), GitIgnorePatternError);
  // Still the one write of /b: neither the failed write nor the refused pattern adds to it.
  EXPECT_EQ(file.writes, 1);
}
