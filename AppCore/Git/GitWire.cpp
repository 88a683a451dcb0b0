/*
 * Fills the structs of the agent's git replies from JSON and derives a few display values from
 * them. Each fromJson reads the keys of one struct, and a struct that holds others relies on the
 * overload for the nested type. The derived values are worked out from the decoded fields at each
 * call and nothing is cached, so they follow a later change of a field.
 */
#include "AppCore/Git/GitWire.h"

#include "AppCore/Git/DiffSkipReason.h"
#include "Platform/Json.h"

namespace orvek {

namespace {

// The folder part (before the last "/", empty without one) and the name part of a path.
std::pair<std::string_view, std::string_view> splitFolder(std::string_view path) {
  // "src/a.c" gives "src" and "a.c"; "a.c" and "/a.c" both give an empty folder. The views point
  // into the argument, which must outlive them.
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

std::optional<std::string> GitFileInfo::renamedFrom() const {
  if (!oldPath) return std::nullopt;
  auto [oldFolder, oldName] = splitFolder(*oldPath);
  auto [newFolder, newName] = splitFolder(path);
  // The whole folder parts are compared: "src/a.c" renamed to "src/b.c" gives "a.c", while
  // "lib/a.c" moved to "src/a.c" gives "lib/a.c".
  if (oldFolder == newFolder) return std::string(oldName);
  return *oldPath;
}

bool GitGraphCommit::isLocalMergeBase() const {
  if (!isMergeBase.value_or(false)) return false;
  // An absent ref list counts like an empty one: no name in it can hold a slash.
  if (!refs) return true;
  // One name with a slash is enough for false: "main" alone passes, "main" with "origin/main" does
  // not.
  return std::none_of(refs->begin(), refs->end(),
                      [](const std::string& ref) { return ref.find('/') != std::string::npos; });
}

std::optional<DiffSkipReason> GitFileDiffContent::skipReason() const {
  // The agent's flags come before the text, because the text of a file it did not send says
  // nothing about that file. A file flagged both too large and binary is reported as limited. A
  // missing reason becomes an empty text and missing byte counts become 0.
  if (tooLarge.value_or(false)) return DiffSkipReason::limited(limitReason.value_or(std::string()));
  if (binary.value_or(false)) return DiffSkipReason::binary(oldBytes.value_or(0), newBytes.value_or(0));
  return DiffSkipReason::check(oldContent, newContent);
}

std::map<std::string, std::vector<CommitHighlights::Highlight>> CommitHighlights::groupedByFile(
    const CommitHighlights& highlights) {
  std::map<std::string, std::vector<Highlight>> out;
  // The first highlight of a file creates its list, and appending keeps the received order, which
  // the stable sort below relies on for equal lines.
  for (const auto& h : highlights.highlights) out[h.file].push_back(h);
  for (auto& [file, list] : out) {
    std::stable_sort(list.begin(), list.end(), [](const Highlight& a, const Highlight& b) { return a.line < b.line; });
  }
  return out;
}

// Values are stored as sent, with no range check here: a negative count or an empty id is not
// turned away by this function.
void fromJson(const platform::JsonValue& json, GitDiffInfo& out) {
  auto o = json.object();
  out.id = o.required<std::string>("id");
  out.message = o.required<std::string>("message");
  out.author = o.required<std::string>("author");
  out.timestamp = o.required<platform::Instant>("timestamp");
  out.filesCount = o.required<std::int64_t>("filesCount");
  out.additions = o.required<std::int64_t>("additions");
  out.deletions = o.required<std::int64_t>("deletions");
  out.refs = o.optional<std::vector<std::string>>("refs");
  out.isMergeBase = o.optional<bool>("isMergeBase");
  out.hasHighlights = o.optional<bool>("hasHighlights");
}

void fromJson(const platform::JsonValue& json, GitDiffsResponse& out) {
  auto o = json.object();
  out.diffs = o.required<std::vector<GitDiffInfo>>("diffs");
  out.gitRoot = o.required<std::string>("gitRoot");
}

void fromJson(const platform::JsonValue& json, GitFileInfo& out) {
  auto o = json.object();
  out.path = o.required<std::string>("path");
  out.status = o.required<std::string>("status");
  out.additions = o.required<std::int64_t>("additions");
  out.deletions = o.required<std::int64_t>("deletions");
  out.isGenerated = o.required<bool>("isGenerated");
  // Absence, not emptiness, marks a file as not renamed: an old path sent as "" still makes
  // renamedFrom() return a value.
  out.oldPath = o.optional<std::string>("oldPath");
}

void fromJson(const platform::JsonValue& json, GitFileDiffContent& out) {
  auto o = json.object();
  out.path = o.required<std::string>("path");
  // Both texts are required whatever the flags say, so a reply for a binary or too large file must
  // still carry these two keys.
  out.oldContent = o.required<std::string>("oldContent");
  out.newContent = o.required<std::string>("newContent");
  out.binary = o.optional<bool>("binary");
  out.tooLarge = o.optional<bool>("tooLarge");
  out.limitReason = o.optional<std::string>("limitReason");
  out.oldBytes = o.optional<std::int64_t>("oldBytes");
  out.newBytes = o.optional<std::int64_t>("newBytes");
}

void fromJson(const platform::JsonValue& json, GitGraphCommit& out) {
  auto o = json.object();
  out.hash = o.required<std::string>("hash");
  out.shortHash = o.required<std::string>("shortHash");
  // Kept apart from an empty list here; parentHashes() is where the two become the same.
  out.parents = o.optional<std::vector<std::string>>("parents");
  out.subject = o.required<std::string>("subject");
  out.author = o.required<std::string>("author");
  out.email = o.required<std::string>("email");
  // A plain number, unlike the Instant in GitDiffInfo, so the date rule of the wire options has no
  // part in it.
  out.timestamp = o.required<std::int64_t>("timestamp");
  out.refs = o.optional<std::vector<std::string>>("refs");
  out.isHead = o.required<bool>("isHead");
  out.isMergeBase = o.optional<bool>("isMergeBase");
}

void fromJson(const platform::JsonValue& json, GitGraphResponse& out) {
  auto o = json.object();
  out.commits = o.optional<std::vector<GitGraphCommit>>("commits");
  out.gitRoot = o.optional<std::string>("gitRoot");
  out.currentBranch = o.optional<std::string>("currentBranch");
  out.githubBase = o.optional<std::string>("githubBase");
}

void fromJson(const platform::JsonValue& json, GitCommitMessage& out) {
  auto o = json.object();
  out.hash = o.required<std::string>("hash");
  out.subject = o.required<std::string>("subject");
  out.body = o.required<std::string>("body");
  out.author = o.required<std::string>("author");
  out.isHead = o.required<bool>("isHead");
}

void fromJson(const platform::JsonValue& json, GitCommitDetailFile& out) {
  auto o = json.object();
  out.path = o.required<std::string>("path");
  out.additions = o.required<std::int64_t>("additions");
  out.deletions = o.required<std::int64_t>("deletions");
  out.binary = o.required<bool>("binary");
}

void fromJson(const platform::JsonValue& json, GitCommitDetail& out) {
  auto o = json.object();
  out.hash = o.required<std::string>("hash");
  out.subject = o.required<std::string>("subject");
  out.body = o.required<std::string>("body");
  out.files = o.required<std::vector<GitCommitDetailFile>>("files");
  // The totals are taken from the reply, not added up from the files, so nothing here makes them
  // agree with the per-file counts.
  out.insTotal = o.required<std::int64_t>("insTotal");
  out.delTotal = o.required<std::int64_t>("delTotal");
}

void fromJson(const platform::JsonValue& json, CommitHighlights::Highlight& out) {
  auto o = json.object();
  out.file = o.required<std::string>("file");
  out.line = o.required<std::int64_t>("line");
  out.comment = o.required<std::string>("comment");
}

void fromJson(const platform::JsonValue& json, CommitHighlights& out) {
  auto o = json.object();
  // A missing key assigns its default, so an object that held values before does not keep them.
  out.version = o.value<std::int64_t>("version", 1);
  out.files = o.value<std::vector<std::string>>("files", {});
  out.highlights = o.value<std::vector<CommitHighlights::Highlight>>("highlights", {});
}

void fromJson(const platform::JsonValue& json, GitHighlightsResponse& out) {
  auto o = json.object();
  out.hash = o.required<std::string>("hash");
  out.highlights = o.required<CommitHighlights>("highlights");
}

}  // namespace orvek
