// Commit and diff fixtures: the small (and optionally big) commit of "-UITestCommitFixture" with its transcript
// record and git routes, and the seven-file commit of the rich transcript's diff viewer, with uncommitted working
// changes and a commit that lands while the screen is open.

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtCore/QTimeZone>
#include <QtCore/QUrlQuery>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "Platform/Scheduler.h"

namespace orvek {
namespace {

namespace json = boost::json;
using UITestFixtureData::FixtureDiffFile;

constexpr std::string_view kAuthor = "Fixture User";
constexpr std::string_view kAuthorEmail = "fixture-author@example.com";
constexpr std::string_view kCommitRepo = "/home/orvek/repo";
constexpr std::string_view kDiffRepo = "/home/orvek/fixture-repo";
// Both hashes also form part of the route paths in commitFixtureAnswer and are compared there in
// full; a shortened hash finds nothing.
constexpr std::string_view kSmallHash = "7a5c0ffee1234567890abcdef1234567890abcd";
constexpr std::string_view kBigHash = "b16b16b16b16b16b16b16b16b16b16b16b16b16b";
constexpr std::string_view kSmallSubject = "fixture: greet in hello.go";
constexpr std::string_view kBigSubject = "fixture: vendor a big dependency";
constexpr std::string_view kLandedHash = "1a2d1a2d1a2d00112233445566778899aabbccdd";
constexpr std::string_view kDiffSubject = "Add a file list to the diff viewer";
// Lines reported as added for one file of the big commit: 30 files make 4500 additions and 45 make
// 6750.
constexpr int kBigFileLines = 150;

// Read anew at each call. The routes, the parent link and the entries of the big commit all ask
// here, so it appears everywhere or nowhere.
bool bigCommit() { return fixtureLaunchArgumentPresent("-UITestCommitFixtureBigCommit"); }

// 30 files, or 45 with "-UITestCommitFixtureManyFiles": more than the diff viewer shows before "Show next".
int bigCommitFileCount() { return fixtureLaunchArgumentPresent("-UITestCommitFixtureManyFiles") ? 45 : 30; }

// The commit's detail and its file list both take their paths from here, vendor/dep/file1.go and
// onwards, so they agree on names and number.
std::vector<std::string> bigCommitFiles() {
  std::vector<std::string> out;
  for (int n = 1; n <= bigCommitFileCount(); ++n) out.push_back("vendor/dep/file" + std::to_string(n) + ".go");
  return out;
}

// Ends every line with a line feed, the last one included, so that textLines gives the same lines
// back. No lines give an empty text, which stands for a file that does not exist on that side.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// ---- commit fixture ----

const std::vector<FixtureDiffFile>& smallCommitFiles();

// The added and removed lines of the small commit's files.
std::pair<int, int> smallCommitTotals() {
  int additions = 0;
  int deletions = 0;
  // Counted from the file texts and not written down. The present five files add 1 + 3 + 31 + 2 +
  // 0 = 37 lines and delete 0 + 2 + 0 + 2 + 18 = 22.
  for (const auto& file : smallCommitFiles()) {
    const auto [a, d] = UITestFixtureData::lineCounts(file);
    additions += a;
    deletions += d;
  }
  return {additions, deletions};
}

json::object smallDiffEntry() {
  const auto [additions, deletions] = smallCommitTotals();
  return json::object{{"id", fixture::jsonString(kSmallHash)},
                      {"message", fixture::jsonString(kSmallSubject)},
                      {"author", fixture::jsonString(kAuthor)},
                      {"timestamp", "2026-10-01T12:00:00Z"},
                      {"filesCount", static_cast<std::int64_t>(smallCommitFiles().size())},
                      {"additions", additions},
                      {"deletions", deletions},
                      {"hasHighlights", true}};
}

json::object bigDiffEntry() {
  return json::object{{"id", fixture::jsonString(kBigHash)}, {"message", fixture::jsonString(kBigSubject)},
                      {"author", fixture::jsonString(kAuthor)}, {"timestamp", "2026-09-30T12:00:00Z"},
                      {"filesCount", bigCommitFileCount()},   {"additions", bigCommitFileCount() * kBigFileLines},
                      {"deletions", 0}};
}

// One function for both commits; small picks the newer one, which is the head and carries the
// refs.
json::object commitObject(bool small) {
  json::array parents;
  // The big commit is named as parent only while it is served, since the graph would otherwise
  // point to a commit that it does not list.
  if (small && bigCommit()) parents.push_back(fixture::jsonString(kBigHash));
  const auto hash = small ? kSmallHash : kBigHash;
  return json::object{{"hash", fixture::jsonString(hash)},
                      {"shortHash", fixture::jsonString(hash.substr(0, 7))},
                      {"author", fixture::jsonString(kAuthor)},
                      {"email", fixture::jsonString(kAuthorEmail)},
                      {"timestamp", small ? 1790000000 : 1789900000},
                      {"subject", fixture::jsonString(small ? kSmallSubject : kBigSubject)},
                      {"refs", small ? json::array{"HEAD", "main"} : json::array{}},
                      {"isHead", small},
                      {"parents", std::move(parents)}};
}

json::object commitDetail(bool small) {
  json::array files;
  // The totals are summed while the files are listed, so they match the list in the same answer.
  std::int64_t total = 0;
  std::int64_t removed = 0;
  if (small) {
    // The same files, with the same counts, as the commit's file list and file diffs.
    for (const auto& file : smallCommitFiles()) {
      const auto [additions, deletions] = UITestFixtureData::lineCounts(file);
      files.push_back(json::object{{"path", fixture::jsonString(file.path)}, {"additions", additions},
                                   {"deletions", deletions}, {"binary", false}});
      total += additions;
      removed += deletions;
    }
  } else {
    for (const auto& path : bigCommitFiles()) {
      files.push_back(json::object{{"path", fixture::jsonString(path)}, {"additions", kBigFileLines}, {"deletions", 0}, {"binary", false}});
      total += kBigFileLines;
    }
  }
  return json::object{{"hash", fixture::jsonString(small ? kSmallHash : kBigHash)},
                      {"subject", fixture::jsonString(small ? kSmallSubject : kBigSubject)},
                      {"body", ""},
                      {"files", std::move(files)},
                      {"insTotal", total},
                      {"delTotal", removed}};
}

json::array commitMessages(bool small) {
  return json::array{json::object{{"hash", fixture::jsonString(small ? kSmallHash : kBigHash)},
                                  {"subject", fixture::jsonString(small ? kSmallSubject : kBigSubject)},
                                  {"body", small ? "" : "Many files at once."},
                                  {"author", fixture::jsonString(kAuthor)},
                                  {"isHead", small}}};
}

// Carries both full texts and no hunks, so the line changes are left for the reader to work out.
// An added file has an empty old text and a deleted one an empty new text.
json::object fileDiff(std::string_view path, std::string oldContent, std::string newContent) {
  return json::object{{"path", fixture::jsonString(path)},
                      {"oldContent", fixture::jsonString(oldContent)},
                      {"newContent", fixture::jsonString(newContent)}};
}

FixtureDiffFile mainGoFile() {
  const std::string header = "package main\n\nimport \"fmt\"\n\nfunc main() {\n";
  std::vector<std::string> lines;
  for (int i = 1; i <= 120; ++i) lines.push_back("\tfmt.Println(\"line " + std::to_string(i) + "\")");
  auto changed = lines;
  changed[10] = "\tfmt.Println(\"changed line 11\")";
  // The removal comes before the insertion at index 80, which would shift the later lines by two
  // and make index 108 a different line.
  changed.erase(changed.begin() + 108);  // old line 109
  changed.insert(changed.begin() + 80, {"\t// added", "\tgreet()"});
  // Puts line feeds only between lines, unlike joinLines, because the text added after it begins
  // with one.
  auto join = [](const std::vector<std::string>& list) {
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) text += (i ? "\n" : "") + list[i];
    return text;
  };
  return {"cmd/hello/main.go", "modified", header + join(lines) + "\n}\n", header + join(changed) + "\n}\n"};
}

FixtureDiffFile greetingTestFile() {
  const std::vector<std::string> before = {"package greeting", "", "import \"testing\"", "",
                                           "func TestHello(t *testing.T) {", "\tif Hello() != \"hello\" {",
                                           "\t\tt.Fatal(\"no hello\")", "\t}", "}"};
  // The old text remains as an unchanged beginning, so the file has additions only: 6 lines, 10
  // cases, 14 lines and the last brace make 31.
  auto after = before;
  after.insert(after.end(), {"", "func TestGreet(t *testing.T) {", "\tcases := []struct {", "\t\tname string",
                             "\t\twant string", "\t}{"});
  for (const char* name : {"ada", "bob", "cy", "dee", "eve", "fay", "gus", "hal", "ivy", "jo"}) {
    after.push_back("\t\t{\"" + std::string(name) + "\", \"hello, " + name + "\"},");
  }
  after.insert(after.end(), {"\t}", "\tfor _, c := range cases {", "\t\tt.Run(c.name, func(t *testing.T) {",
                             "\t\t\tif got := Greet(c.name); got != c.want {",
                             "\t\t\t\tt.Errorf(\"Greet(%q) = %q, want %q\", c.name, got, c.want)", "\t\t\t}",
                             "\t\t})", "\t}", "}", "", "func TestGreetEmpty(t *testing.T) {",
                             "\tif Greet(\"\") != \"hello\" {", "\t\tt.Fatal(\"an empty name is greeted plainly\")",
                             "\t}"});
  after.push_back("}");
  return {"internal/greeting/greeting_test.go", "modified", joinLines(before), joinLines(after)};
}

FixtureDiffFile smallReadmeFile() {
  return {"README.md", "modified",
          joinLines({"# hello", "", "Prints a line.", "", "Run it with `go run ./cmd/hello`.", ""}),
          joinLines({"# hello", "", "Greets whoever runs it.", "", "Run it with `go run ./cmd/hello`.",
                     "See internal/greeting for the greeting."})};
}

FixtureDiffFile oldGreetFile() {
  std::vector<std::string> lines = {"package old", "", "import \"fmt\"", "", "// Greet prints the old greeting.",
                                    "func Greet(name string) {", "\tif name == \"\" {", "\t\tfmt.Println(\"hi\")",
                                    "\t\treturn", "\t}", "\tfmt.Println(\"hi, \" + name)", "}", "",
                                    "// Bye prints the old farewell.", "func Bye() {", "\tfmt.Println(\"bye\")", "}",
                                    "// end of the old greeting"};
  return {"old/greet.go", "deleted", joinLines(lines), ""};
}

// The small commit, one table for its file list, its detail, its diff entry and its file diffs.
const std::vector<FixtureDiffFile>& smallCommitFiles() {
  // Built at the first call and then kept, so the returned reference stays valid and all routes
  // see the same files.
  static const std::vector<FixtureDiffFile> files = {
      {"hello.go", "added", "", "package hello\n"}, mainGoFile(), greetingTestFile(), smallReadmeFile(), oldGreetFile()};
  return files;
}

// The path is written into every numbered line, so no two files have the same content.
json::object bigFileDiff(std::string_view path) {
  std::string text = "package dep\n\n";
  for (int i = 1; i <= kBigFileLines; ++i) text += "// " + std::string(path) + " line " + std::to_string(i) + "\n";
  return fileDiff(path, "", std::move(text));
}


// The first value of a query item; an item without a value reads as empty.
std::optional<std::string> firstQueryValue(const QUrl& url, std::string_view name) {
  const QUrlQuery query(url);
  // Names and values are compared after percent decoding, and the first item of that name wins
  // when it is repeated.
  for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
    if (key.toStdString() == name) return value.toStdString();
  }
  return std::nullopt;
}

json::array fileList(const std::vector<FixtureDiffFile>& files);

// Answers one git route, or nothing if the path is unknown. A known path with a missing or unknown
// hash matches no later branch either and also ends without an answer. The routes of the big
// commit are open only while bigCommit() is true.
std::optional<json::value> commitFixtureAnswer(std::string_view path, const QUrl& url) {
  const auto hash = firstQueryValue(url, "hash");
  const auto from = firstQueryValue(url, "from");
  const std::string bigFileDiffPrefix = "/drevan/api/git/file-diff/" + std::string(kBigHash) + "/";
  const std::string smallFileDiffPrefix = "/drevan/api/git/file-diff/" + std::string(kSmallHash) + "/";
  if (path == "/drevan/api/git/diffs") {
    json::array diffs{smallDiffEntry()};
    if (bigCommit()) diffs.push_back(bigDiffEntry());
    return json::object{{"diffs", std::move(diffs)}, {"gitRoot", fixture::jsonString(kCommitRepo)}};
  }
  if (path == "/drevan/api/git/graph") {
    json::array commits{commitObject(true)};
    if (bigCommit()) commits.push_back(commitObject(false));
    return json::object{{"commits", std::move(commits)}, {"gitRoot", fixture::jsonString(kCommitRepo)}};
  }
  if (path == "/drevan/api/git/commit-detail") {
    // Comparing an absent hash gives false, so no separate test for presence is needed.
    if (bigCommit() && hash == kBigHash) return commitDetail(false);
    if (hash == kSmallHash) return commitDetail(true);
  }
  if (path == "/drevan/api/git/commit-messages") {
    if (bigCommit() && from == kBigHash) return commitMessages(false);
    if (from == kSmallHash) return commitMessages(true);
  }
  if (path == "/drevan/api/git/diffs/" + std::string(kBigHash) + "/files" && bigCommit()) {
    json::array files;
    for (const auto& file : bigCommitFiles()) {
      files.push_back(json::object{{"path", fixture::jsonString(file)}, {"status", "added"}, {"additions", kBigFileLines},
                                   {"deletions", 0}, {"isGenerated", false}});
    }
    return files;
  }
  // What follows the prefix is the file's path with its slashes, such as vendor/dep/file1.go.
  if (path.starts_with(bigFileDiffPrefix) && bigCommit()) return bigFileDiff(path.substr(bigFileDiffPrefix.size()));
  if (path.starts_with(smallFileDiffPrefix)) {
    const auto file = path.substr(smallFileDiffPrefix.size());
    // "-UITestCommitFixtureUnreadableFile": the README's diff comes back as something else (a file list), a reply
    // the app cannot read.
    if (file == "README.md" && fixtureLaunchArgumentPresent("-UITestCommitFixtureUnreadableFile")) {
      return json::object{{"files", json::array{}}};
    }
    // The path must be one of the table's, matched in full; another one gets no answer.
    for (const auto& f : smallCommitFiles()) {
      if (f.path == file) return fileDiff(f.path, f.oldText, f.newText);
    }
    return std::nullopt;
  }
  if (path == "/drevan/api/git/diffs/" + std::string(kSmallHash) + "/files") return fileList(smallCommitFiles());
  if (path == "/drevan/api/git/highlights" && hash == kSmallHash) {
    // The line number counts in the new text of cmd/hello/main.go, where mainGoFile puts the
    // greet() call.
    return json::object{
        {"hash", fixture::jsonString(kSmallHash)},
        {"highlights", json::object{{"version", 1},
                                    {"files", json::array{"cmd/hello/main.go", "hello.go"}},
                                    {"highlights", json::array{json::object{{"file", "cmd/hello/main.go"},
                                                                            {"line", 87},
                                                                            {"comment", "main greets before printing."}}}}}}};
  }
  return std::nullopt;
}

// ---- diff fixture ----

struct Edit {
  std::size_t start;
  // Lines to remove; zero makes the edit a pure insertion before start. An empty replacement makes
  // it a pure removal.
  std::size_t count;
  std::vector<std::string> replacement;
};

std::vector<std::string> numberedLines(std::string_view name, int count) {
  const auto lower = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower().toStdString();
  std::vector<std::string> lines;
  for (int e = 1; e <= count; ++e) {
    if (e % 9 == 0) {
      lines.emplace_back();
    } else {
      lines.push_back("    " + std::string(name) + "Step" + std::to_string(e) + "(value: " + std::to_string(7 * e) +
                      ") // keep " + lower + " going");
    }
  }
  return lines;
}

// Applies the edits from the highest start down, so no edit shifts the lines of one still to come.
std::vector<std::string> applyEdits(std::vector<Edit> edits, std::vector<std::string> lines) {
  // Edits at 6, 50 and 100 run as 100, 50, 6. Those with the same start keep the order in which
  // they were given.
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
  for (const auto& edit : edits) {
    // A count reaching past the last line is cut to the end. A start equal to the number of lines
    // appends, and one beyond it stops the program, since the iterator would be out of range.
    const auto end = std::min(edit.start + edit.count, lines.size());
    if (edit.start > end) std::abort();
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(edit.start), lines.begin() + static_cast<std::ptrdiff_t>(end));
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(edit.start), edit.replacement.begin(), edit.replacement.end());
  }
  return lines;
}

FixtureDiffFile editedFile(std::string path, std::string_view name, int count, std::vector<Edit> edits) {
  const auto before = numberedLines(name, count);
  // The old and new texts come from the same numbered lines, so they differ only by the edits. The
  // status is the one-letter form used throughout diffFiles.
  return {std::move(path), "M", joinLines(before), joinLines(applyEdits(std::move(edits), before))};
}

const std::vector<std::string>& readmeLines() {
  static const std::vector<std::string> lines = {"# Fixture repo", "", "Sample text for the diff viewer.", "",
                                                 "## Usage", "", "Run it."};
  return lines;
}

std::string iconText() {
  // The first character is outside ASCII and takes two bytes in UTF-8, which keeps the content a
  // valid text for the JSON answer.
  std::string text = "\u0089PNG\r\n\x1a\n";
  // Zero bytes are added by count, because a zero inside a plain literal would end the text there.
  text.append(3, '\0');
  text += "\rIHDR";
  text.append(3, '\0');
  text += "<";
  text.append(3, '\0');
  text += "x";
  text.append(2000, '\x7f');
  return text;
}

// The one table behind the file list, the file diffs and the totals of the rich transcript's
// commit, built once. diffListJSON states the number of files as a plain 7, so adding or removing
// an entry here means changing it there.
const std::vector<FixtureDiffFile>& diffFiles() {
  static const std::vector<FixtureDiffFile> files = [] {
    std::vector<FixtureDiffFile> out;
    out.push_back(editedFile("ios/App/Feed.swift", "Feed", 120,
                             {{6, 1, {"    feedStep7(value: 49, animated: true) // keep feed going"}},
                              {50, 2, {"    // Coalesce the two reloads into one.", "    feedReload(coalescing: true)"}},
                              {100, 0, {"    feedLog(\"reached the end\")"}}}));
    out.push_back(editedFile("ios/App/Tabs.swift", "Tabs", 90,
                             {{10, 1, {"    tabsStep11(value: 77, wraps: true) // keep tabs going"}}, {70, 3, {}}}));
    out.push_back({"ios/App/DiffList.swift", "A", "",
                   joinLines({"import SwiftUI", "", "struct DiffList: View {", "    let files: [String]",
                              "    var body: some View {", "        List(files, id: \\.self) { Text($0) }", "    }", "}"})});
    out.push_back(editedFile("server/api/routes.go", "Route", 140,
                             {{4, 1, {"    routeStep5(value: 35, auth: required) // keep route going"}},
                              {60, 1, {"    routeStep61(value: 427, cache: 5*time.Minute)", "    routeMetrics.Inc()"}},
                              {120, 2, {"    routeStep121(value: 847) // merged"}}}));
    out.push_back({"server/api/legacy.go", "D", joinLines(numberedLines("Legacy", 30)), ""});
    out.push_back({"ios/App/Assets/icon.png", "A", "", iconText()});
    auto readme = readmeLines();
    const auto before = joinLines(readme);
    // Replaces the last of the seven lines. workingFiles sets the same text as its starting point,
    // so the two must be changed together.
    readme = applyEdits({{6, 1, {"Run it with `make dev`."}}}, readme);
    out.push_back({"README.md", "M", before, joinLines(readme)});
    return out;
  }();
  return files;
}

// Counts the list requests of one env, which is what lets a commit appear between two of them.
struct DiffState {
  std::mutex lock;
  int listCalls = 0;
};

DiffState& diffState(const FixtureEnv& env) { return env.state<DiffState>(); }

std::vector<FixtureDiffFile> workingFiles(const FixtureEnv& env) {
  auto readme = readmeLines();
  // Starts from the README as the commit leaves it, so the working diff shows only the two lines
  // added after it and not the commit's own change.
  readme.back() = "Run it with `make dev`.";
  const auto before = joinLines(readme);
  readme.insert(readme.end(), {"", "Uncommitted."});
  std::vector<FixtureDiffFile> files{{"README.md", "modified", before, joinLines(readme)}};
  // Once there is an ignore file, it takes the log file's place in the list. Either way there are
  // two files, the number that the "working" entry of diffListJSON gives.
  if (auto ignore = UITestFixtureData::ignoreFileContent(env)) {
    files.push_back({".gitignore", "added", "", *ignore});
  } else {
    files.push_back({"logs/debug.log", "added", "", "noise\n"});
  }
  return files;
}

std::string nowMinus(platform::Instant now, double seconds) {
  const auto then = now.addingSeconds(-seconds);
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(then.unixSeconds())), Qt::UTC)
      .toString(Qt::ISODate)
      .toStdString();
}

// Used for all three tables, the small commit, the rich transcript's commit and the working
// changes. The counts are worked out from the texts at each call.
json::array fileList(const std::vector<FixtureDiffFile>& files) {
  json::array out;
  for (const auto& file : files) {
    const auto [additions, deletions] = UITestFixtureData::lineCounts(file);
    out.push_back(json::object{{"path", fixture::jsonString(file.path)}, {"status", fixture::jsonString(file.status)},
                               {"additions", additions}, {"deletions", deletions}, {"isGenerated", false}});
  }
  return out;
}

// The path must match in full. An unknown one gives no value, so the caller can tell it from a
// file with empty texts.
std::optional<std::string> fileDiffOf(const std::vector<FixtureDiffFile>& files, std::string_view path) {
  for (const auto& file : files) {
    if (file.path == path) return fixture::writeSorted(fileDiff(file.path, file.oldText, file.newText));
  }
  return std::nullopt;
}

// Splits for counting: "a\nb\n" gives two lines. Only a line feed closes a line, so text after the
// last one is not counted. The icon has one line feed that is not preceded by a carriage return
// and therefore counts as one added line.
std::vector<std::string> textLines(const std::string& text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A carriage return and line feed pair counts as one character that does not end a line.
    if (text[i] != '\n' || (i > 0 && text[i - 1] == '\r')) continue;
    lines.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return lines;
}

}  // namespace

UITestFixtureData::Record UITestFixtureData::gitInfoMessage(std::string_view conversationID, std::int64_t sequenceID) {
  // Starts as an empty agent message for the common fields, and the type and both data fields are
  // then overwritten.
  auto record = textMessage(conversationID, sequenceID, "agent", "");
  record["type"] = "gitinfo";
  record["llm_data"] = nullptr;
  // The details are written as JSON text and stored as a string, so a reader has to parse this
  // field a second time.
  record["user_data"] = fixture::jsonString(fixture::writeSorted(json::object{{"branch", "main"},
                                                                              {"commit", fixture::jsonString(kSmallHash)},
                                                                              {"subject", fixture::jsonString(kSmallSubject)},
                                                                              {"worktree", fixture::jsonString(kCommitRepo)}}));
  return record;
}

std::optional<std::string> UITestFixtureData::commitFixtureResponse(std::string_view method, std::string_view path,
                                                                    const QUrl& url) {
  // Without the launch argument, or for another method than GET, no path is answered, not even a
  // known one.
  if (!fixtureLaunchArgumentPresent("-UITestCommitFixture") || method != "GET") return std::nullopt;
  auto answer = commitFixtureAnswer(path, url);
  if (!answer) return std::nullopt;
  return fixture::writeSorted(*answer);
}

// Returns added lines first and removed lines second. For old lines a, b and new lines b, c the
// longest common subsequence is 1, so one line is added and one removed. The time grows with the
// product of both line counts, which is fine for short fixture files but not for large ones.
std::pair<int, int> UITestFixtureData::lineCounts(const FixtureDiffFile& file) {
  const auto before = textLines(file.oldText);
  const auto after = textLines(file.newText);
  // The shortest edit script keeps a longest common subsequence; everything else is added or removed.
  std::vector<int> row(after.size() + 1, 0);
  for (std::size_t i = 1; i <= before.size(); ++i) {
    // One row stands in for the whole table. Before position j is overwritten it still holds the
    // value of the previous old line, and diagonal holds that line's value for j - 1.
    int diagonal = 0;
    for (std::size_t j = 1; j <= after.size(); ++j) {
      // Has to be read before the assignment, since it becomes the diagonal of the next column.
      const int above = row[j];
      row[j] = before[i - 1] == after[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
      diagonal = above;
    }
  }
  const int common = row[after.size()];
  return {static_cast<int>(after.size()) - common, static_cast<int>(before.size()) - common};
}

// The answer depends on how often it was asked: with "-UITestDiffLandsCommit" the new commit shows
// from the second request on. Entries run from newest to oldest, working changes first when asked
// for, then the landed commit, then the rich transcript's commit.
std::string UITestFixtureData::diffListJSON(const FixtureEnv& env, platform::Instant now) {
  int additions = 0;
  int deletions = 0;
  for (const auto& file : diffFiles()) {
    const auto [a, d] = lineCounts(file);
    additions += a;
    deletions += d;
  }
  bool landed = false;
  {
    auto& state = diffState(env);
    std::lock_guard guard(state.lock);
    // Counted with or without the launch argument, under a lock that is released before the JSON
    // is built.
    ++state.listCalls;
    landed = state.listCalls >= 2 && fixtureLaunchArgumentPresent("-UITestDiffLandsCommit");
  }
  const bool untracked = fixtureLaunchArgumentPresent("-UITestDiffUntracked");
  json::array diffs;
  if (untracked) {
    diffs.push_back(json::object{{"id", "working"}, {"message", "Working Changes"}, {"author", ""},
                                 {"timestamp", fixture::jsonString(nowMinus(now, 0))}, {"filesCount", 2},
                                 {"additions", 0}, {"deletions", 0}});
  }
  if (landed) {
    diffs.push_back(json::object{{"id", fixture::jsonString(kLandedHash)}, {"message", "Land a commit under the viewer"},
                                 {"author", fixture::jsonString(kAuthor)}, {"timestamp", fixture::jsonString(nowMinus(now, 0))},
                                 {"filesCount", 0}, {"additions", 0}, {"deletions", 0},
                                 {"refs", json::array{"HEAD", "feature"}}});
  }
  // The refs belong to the newest commit. After the landing they move to that one, and the list
  // here stays empty, so HEAD never appears twice.
  json::array refs;
  if (!landed) {
    refs = {"HEAD", "feature"};
    if (fixtureLaunchArgumentPresent("-UITestDiffManyRefs")) {
      // Twelve long names after the two usual ones, fourteen in all, and only as long as no commit
      // has landed.
      for (int n = 1; n <= 12; ++n) refs.push_back(fixture::jsonString("qa/a-rather-long-branch-name-" + std::to_string(n)));
    }
  }
  // Dated 1800 seconds before now, so it stays older than a landed commit, which carries now
  // itself. With the present files the totals are 19 added and 42 deleted.
  diffs.push_back(json::object{{"id", fixture::jsonString(kRichTranscriptCommit)}, {"message", fixture::jsonString(kDiffSubject)},
                               {"author", fixture::jsonString(kAuthor)}, {"timestamp", fixture::jsonString(nowMinus(now, 1800))},
                               {"filesCount", 7}, {"additions", additions}, {"deletions", deletions},
                               {"refs", std::move(refs)}, {"isMergeBase", untracked}});
  return fixture::writeSorted(json::object{{"gitRoot", fixture::jsonString(kDiffRepo)}, {"diffs", std::move(diffs)}});
}

// Always holds a value. The working files' list and the commit messages do too, unlike the answers
// for a single file, which are empty for an unknown path.
std::optional<std::string> UITestFixtureData::diffFilesJSON() { return fixture::writeSorted(fileList(diffFiles())); }

std::optional<std::string> UITestFixtureData::diffCommitMessagesJSON() {
  return fixture::writeSorted(json::array{json::object{
      {"hash", fixture::jsonString(kRichTranscriptCommit)},
      {"subject", fixture::jsonString(kDiffSubject)},
      {"body", "Group the changed files by folder and jump between changes\nwith the same keys as web Drevan."},
      {"author", fixture::jsonString(kAuthor)},
      {"isHead", true}}});
}

std::optional<std::string> UITestFixtureData::diffFileJSON(std::string_view path) { return fileDiffOf(diffFiles(), path); }

std::optional<std::string> UITestFixtureData::workingFilesJSON(const FixtureEnv& env) {
  return fixture::writeSorted(fileList(workingFiles(env)));
}

std::optional<std::string> UITestFixtureData::workingFileDiffJSON(const FixtureEnv& env, std::string_view path) {
  // The files are built again for each request, so a new ignore file shows here and in the list
  // alike.
  return fileDiffOf(workingFiles(env), path);
}

void UITestFixtureData::resetDiffFixtureForTesting(const FixtureEnv& env) {
  auto& state = diffState(env);
  std::lock_guard guard(state.lock);
  // The next list request counts as the first again, so the landed commit disappears until the one
  // after it.
  state.listCalls = 0;
}

namespace fixturehandoffs {

// The same answer as bytes with status 200. No body means that the route is not one of this
// fixture's, and that is passed on and not turned into an error.
std::optional<CannedAnswer> commitFixtureResponse(std::string_view method, std::string_view path, const QUrl& url) {
  auto body = UITestFixtureData::commitFixtureResponse(method, path, url);
  if (!body) return std::nullopt;
  return CannedAnswer{200, fixture::bytes(*body)};
}

}  // namespace fixturehandoffs
}  // namespace orvek
