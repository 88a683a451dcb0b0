// The router's files, git, attachment and upload steps: git graph and diff lists, the untracked-file scenario of the
// rich transcript, file writes, message downloads and attachments, screenshot reads, empty git answers and uploads.

#include <QByteArray>
#include <QUrl>

#include <mutex>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/Fixtures/FixtureRouter.h"
#include "Platform/UserDefaults.h"

namespace orvek {
namespace {

namespace json = boost::json;
using UITestFixtureData::FileAnswer;

// Answers file, git, attachment and upload requests from canned data, one numbered router step at
// a time. filesStep wraps the request in a Route, and the case for the step either returns an
// answer or returns nullopt to say that it does not apply. Narrow answers sit in lower steps and
// broad ones for the same paths in higher steps, so the steps have to be tried in ascending order.
// The one thing that changes between requests here is the ignore file's content, which a write
// stores under a mutex for later reads.
constexpr std::string_view kJson = "application/json";

bool richTranscript(const FixtureEnv& env) { return env.flag("UITest.RichTranscript"); }

FileAnswer jsonAnswer(std::string body, int status = 200) { return {status, std::string(kJson), std::move(body)}; }

// Holds views and references into the arguments of filesStep, so a Route must not outlive that
// call or be kept by a delayed task.
struct Route {
  std::string_view method;
  std::string_view path;
  const platform::UrlRequest& request;
  const std::optional<QByteArray>& body;

  bool is(std::string_view m, std::string_view p) const { return method == m && path == p; }
  bool get(std::string_view p) const { return is("GET", p); }
  std::optional<std::string> query(std::string_view name) const { return queryValue(name, request); }
  // The rest of the path after `prefix`, for GET requests whose path begins with it.
  std::optional<std::string> getAfter(std::string_view prefix) const {
    // The rest may be empty: a path equal to the prefix gives an empty string, not nullopt, and so
    // still counts as a match where only the presence of a value is tested.
    if (method != "GET" || !path.starts_with(prefix)) return std::nullopt;
    return std::string(path.substr(prefix.size()));
  }
  // Checks the start and the end of the path and ignores what lies between, so
  // "/drevan/api/message/7/download" matches the ending "/download".
  bool isMessageFile(std::initializer_list<std::string_view> endings) const {
    if (method != "GET" || !path.starts_with("/drevan/api/message/")) return false;
    for (auto ending : endings) {
      if (path.ends_with(ending)) return true;
    }
    return false;
  }
};

struct IgnoreFile {
  std::mutex lock;
  // No value means that the file does not exist and a read gets 404; an empty string is a file
  // without content and gets 200.
  std::optional<std::string> content;
};

IgnoreFile& ignoreFile(const FixtureEnv& env) { return env.state<IgnoreFile>(); }

std::optional<FileAnswer> untrackedScenario(const FixtureEnv& env, const Route& r) {
  // Both the environment flag and the launch argument are needed; with either one missing, the
  // broader steps answer these paths.
  if (!richTranscript(env) || !fixtureLaunchArgumentPresent("-UITestDiffUntracked")) return std::nullopt;
  if (r.get("/drevan/api/read-file") && r.query("path") == UITestFixtureData::kIgnoreFilePath) {
    auto content = UITestFixtureData::ignoreFileContent(env);
    if (!content) return FileAnswer{404, "text/plain", "not found\n"};
    return jsonAnswer(fixture::writeSorted(json::object{{"path", fixture::jsonString(UITestFixtureData::kIgnoreFilePath)},
                                                        {"content", fixture::jsonString(*content)}}));
  }
  if (r.is("POST", "/drevan/api/write-file")) {
    // Only a JSON object that names the ignore file and has string content is stored. A missing
    // body, bad JSON or another path falls through to nullopt, which leaves the plain
    // acknowledgement to step 33.
    if (const auto& body = r.body) {
      auto object = UITestFixtureData::jsonObject(std::string_view(body->constData(), static_cast<std::size_t>(body->size())));
      const auto* path = object ? object->if_contains("path") : nullptr;
      const auto* content = object ? object->if_contains("content") : nullptr;
      if (path && path->is_string() && path->as_string() == UITestFixtureData::kIgnoreFilePath && content &&
          content->is_string()) {
        UITestFixtureData::setIgnoreFileContent(env, std::string(content->as_string()));
        return jsonAnswer(UITestFixtureData::emptyObjectJSON());
      }
    }
  }
  if (r.get("/drevan/api/git/diffs/working/files")) {
    // No list here means that this step passes, not that it answers with an error.
    if (auto files = UITestFixtureData::workingFilesJSON(env)) return jsonAnswer(std::move(*files));
  }
  if (auto file = r.getAfter("/drevan/api/git/file-diff/working/")) {
    if (auto diff = UITestFixtureData::workingFileDiffJSON(env, *file)) return jsonAnswer(std::move(*diff));
  }
  return std::nullopt;
}

FileAnswer attachment(const Route& r) {
  const auto query = r.request.url.query(QUrl::FullyEncoded).toStdString();
  // The checks search the whole encoded query, not just the path value, and the first match wins:
  // "path=notes.md" gives Markdown, while "path=a.pdf.md" gives the PDF because ".pdf" is tested
  // before ".md".
  if (query.find(".sqlite3") != std::string::npos) {
    return {200, "application/octet-stream", UITestFixtureData::databaseAttachment()};
  }
  if (query.find(".pdf") != std::string::npos) return {200, "application/pdf", UITestFixtureData::samplePDF()};
  if (query.find(".md") != std::string::npos) {
    return {200, "text/markdown", std::string(UITestFixtureData::notesDocument())};
  }
  if (auto path = r.query("path")) {
    if (auto image = UITestFixtureData::richScreenshotPNG(*path)) return {200, "image/png", std::move(*image)};
  }
  // Last resort for a missing or unknown path, so this function has an answer for every request it
  // is given.
  return {200, "image/png", UITestFixtureData::defaultAttachmentPNG()};
}

// Covers one fixed commit. A file without a canned diff, or a different commit, gives nullopt, so
// that step 40 can still answer with an empty file list.
std::optional<FileAnswer> richGitRoutes(const FixtureEnv& env, const Route& r) {
  if (!richTranscript(env) || r.method != "GET") return std::nullopt;
  const std::string commit(UITestFixtureData::kRichTranscriptCommit);
  if (r.path == "/drevan/api/git/diffs/" + commit + "/files") {
    if (auto files = UITestFixtureData::diffFilesJSON()) return jsonAnswer(std::move(*files));
  }
  if (r.path == "/drevan/api/git/commit-messages") {
    if (auto messages = UITestFixtureData::diffCommitMessagesJSON()) return jsonAnswer(std::move(*messages));
  }
  if (auto file = r.getAfter("/drevan/api/git/file-diff/" + commit + "/")) {
    if (auto diff = UITestFixtureData::diffFileJSON(*file)) return jsonAnswer(std::move(*diff));
  }
  return std::nullopt;
}

std::optional<FileAnswer> upload(const Route& r) {
  const bool raw = r.path == "/drevan/api/upload/raw";
  if (r.method != "POST" || !(raw || r.path == "/drevan/api/upload")) return std::nullopt;
  std::string body;
  // Only the raw route passes its bytes and file name on; for the other route uploadJSON gets an
  // empty body and no name, and writes no file.
  if (raw && r.body) body = r.body->toStdString();
  const auto name = raw ? r.query("filename") : std::nullopt;
  return jsonAnswer(UITestFixtureData::uploadJSON(raw, name, body));
}

}  // namespace

// The step number picks the case and the path is then checked inside it, so a request that matches
// another step's path still gets nullopt. Moving a case to another number changes which answer
// wins where paths overlap.
std::optional<FileAnswer> UITestFixtureData::filesStep(const FixtureEnv& env, int step, std::string_view method, std::string_view path,
                                                       const platform::UrlRequest& request,
                                                       const std::optional<QByteArray>& body, platform::Instant now) {
  const Route r{method, path, request, body};
  switch (step) {
    case 28:
      if (r.get("/drevan/api/git/graph")) return jsonAnswer(gitGraphJSON(now));
      return std::nullopt;
    case 29:
      // Compares the whole path, so longer paths below it, such as a commit's file list, are left
      // to steps 32, 39 and 40.
      if (r.get("/drevan/api/git/diffs")) {
        // The root of the folder asked about, as an agent names it, so the client reads the empty list.
        return jsonAnswer(richTranscript(env) ? diffListJSON(env, now)
                                              : emptyDiffsJSON(r.query("cwd").value_or(std::string("/home/orvek"))));
      }
      return std::nullopt;
    case 32:
      return untrackedScenario(env, r);
    case 33:
      if (r.is("POST", "/drevan/api/write-file")) return jsonAnswer(emptyObjectJSON());
      return std::nullopt;
    case 35:
      // Must be tried before step 38, which accepts the same download paths and has no text case:
      // a ".txt" path would reach its image fallback there.
      if (r.isMessageFile({"/download"}) && r.query("path").value_or("").ends_with(".txt")) {
        return FileAnswer{200, "text/plain", buildLogText()};
      }
      return std::nullopt;
    case 37:
      // A screenshot a tool took, by the path its result names ("/api/screenshots/<file>", kept in /tmp), or a
      // generated image read by its path.
      if (auto name = r.getAfter("/drevan/api/screenshots/")) {
        // Only a bare file name is mapped into /tmp: "shot.png" is looked up as "/tmp/shot.png",
        // while "sub/shot.png" is passed over.
        if (name->find('/') != std::string::npos) return std::nullopt;
        if (auto image = richScreenshotPNG("/tmp/" + *name)) return FileAnswer{200, "image/png", std::move(*image)};
        return std::nullopt;
      }
      if (!r.get("/drevan/api/read")) return std::nullopt;
      if (auto path = r.query("path")) {
        if (auto image = richScreenshotPNG(*path)) return FileAnswer{200, "image/png", std::move(*image)};
      }
      return std::nullopt;
    case 38:
      if (r.isMessageFile({"/download", "/attachment", "/file"})) return attachment(r);
      return std::nullopt;
    case 39:
      return richGitRoutes(env, r);
    case 40:
      // Catches what steps 32 and 39 did not answer, for any commit or file. The results are
      // tested only for presence, so an empty rest matches too.
      if (r.getAfter("/drevan/api/git/file-diff/") || r.getAfter("/drevan/api/git/diffs/")) {
        return jsonAnswer(fixture::writeSorted(json::object{{"files", json::array{}}}));
      }
      return std::nullopt;
    case 41:
      if (r.get("/drevan/api/git/commit-messages") || r.get("/drevan/api/git/commit-detail")) {
        return jsonAnswer(emptyObjectJSON());
      }
      return std::nullopt;
    case 43:
      return upload(r);
    case 44:
      if (r.get("/drevan/api/upload/raw")) return jsonAnswer(emptyObjectJSON());
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::string UITestFixtureData::buildLogText() {
  return "[1] compiling module Foo \u2014 ok\n[2] linking Orvek \u2014 ok\nBUILD SUCCEEDED\n";
}

std::string UITestFixtureData::databaseAttachment() {
  // The length of 15 leaves out the literal's closing zero; the resize supplies it as byte 16,
  // which completes the signature that SQLite files begin with. The other 4080 bytes are zeros
  // too, so there is no table to read.
  std::string bytes("SQLite format 3", 15);
  bytes.resize(4096, '\0');
  return bytes;
}

std::string_view UITestFixtureData::notesDocument() {
  // The md delimiter lets the notes contain quotes and parentheses without escapes. The array is
  // static, so the returned view stays valid after the call.
  static constexpr std::string_view notes = R"md(# Fixture notes

These notes are a **canned document** that the fixture serves as a message attachment. They exercise the Markdown reader with the common block kinds, and mention `fixture-notes.md` as an inline code span. A second sentence pads the paragraph, so that it wraps over several lines in a narrow window and over two lines in a wide one, which shows whether the reader keeps its line height steady.

## Read this first

- **Scope:** everything below is made up for interface tests; none of it describes a real project.
- **Layout:** the reader should keep nested lists indented under their parent item.
  - Inline code stays monospaced, as in `make fixtures`.
  - Links stay clickable, as in [the example page](https://example.com/fixture/start).
- **Size:** about two kilobytes, so one screen shows the start and scrolling shows the rest.

Status legend: **done** · **in progress** · **blocked** · **dropped**

Sources: [one](https://example.com/1), [two](https://example.com/2), [three](https://example.com/3), [four](https://example.com/4), [five](https://example.com/5), [six](https://example.com/6), [seven](https://example.com/7), [eight](https://example.com/8), [nine](https://example.com/9) and [ten](https://example.com/10).

### Feature matrix

| Feature | Status | Notes |
| --- | --- | --- |
| Headings | done | levels one to three |
| Tables | in progress | wide cells wrap inside the column |
| Task lists | blocked | waiting on the checkbox style |
| Links | done | open in the browser, never inside the reader |

### Example

```swift
let notes = Notes(path: "fixture-notes.md")
for section in notes.sections {
    print(section.title)
}
print("done")
```

### Checklist

- [x] Render the headings
- [ ] Render the table borders
- [ ] Render the task list boxes

1. Open the attachment from the transcript.
2. Scroll to the end and check that the last line is visible
   without the bottom bar covering it.

> A block quote closes the document before the rule, so the reader shows
> its bar beside two lines of text, the second one
> long enough to wrap once more on a phone.

---

That is the **end** of the fixture notes.
)md";
  return notes;
}

std::string UITestFixtureData::defaultAttachmentPNG() {
  // 60 x 120 pixels, 8-bit RGB, every pixel (40, 160, 170).
  static constexpr std::string_view base64 =
      "iVBORw0KGgoAAAANSUhEUgAAADwAAAB4CAIAAAAhVwZfAAAAcklEQVR42u3OQQkAAAgEsItjbN+mNIYIgwVYquedSEtLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tLS0tfWr8FqJkKFtfXAAAAAElFTkSuQmCC";
  // The result is binary data in a std::string; use its size, since a zero byte inside does not
  // end it.
  return QByteArray::fromBase64(QByteArray(base64.data(), static_cast<qsizetype>(base64.size()))).toStdString();
}

std::optional<std::string> UITestFixtureData::ignoreFileContent(const FixtureEnv& env) {
  auto& file = ignoreFile(env);
  std::lock_guard guard(file.lock);
  return file.content;
}

// Replaces the content for later reads; passing nullopt makes the file missing again.
void UITestFixtureData::setIgnoreFileContent(const FixtureEnv& env, std::optional<std::string> content) {
  auto& file = ignoreFile(env);
  std::lock_guard guard(file.lock);
  file.content = std::move(content);
}

}  // namespace orvek
