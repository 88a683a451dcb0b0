#pragma once

// Review comments of the diff viewer as plain text in a conversation's draft: the place a comment is about, the
// block written for it, appending blocks to a draft, counting and parsing them back, and the conversation that
// receives the comments of a diff shown without one.
//
// A block is
//   > src/app.js:12-18: value = compute()
//   > ★ Consider caching this            (only when the comment answers a highlight)
//   Why is this computed twice?

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppCore/Git/GitWire.h"
#include "Platform/Instant.h"

namespace orvek {

// A closed range of line numbers, lower not above upper.
struct DiffLineRange {
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  friend bool operator==(const DiffLineRange&, const DiffLineRange&) = default;
};

struct DiffCommentTarget {
  std::string id;  // a new random UUID for every target
  std::string reference;
  std::string snippet;
  std::optional<std::string> highlight;

  // A file place: the path and its line part ("src/app.js:12", "src/app.js:12-18", "src/app.js").
  static DiffCommentTarget file(const std::string& path, const std::optional<DiffLineRange>& lines, std::string snippet,
                                std::optional<std::string> highlight);
  // A commit message place: "commit " + 8 hash characters + line part + " (" + subject, cut to 40 characters, + ")".
  static DiffCommentTarget commit(const GitCommitMessage& commit, const std::optional<DiffLineRange>& lines,
                                  std::string snippet);
  static DiffCommentTarget withReference(std::string reference, std::string snippet,
                                         std::optional<std::string> highlight);

  // "> " + reference, then ": " + the snippet's first non-empty line (trimmed, cut to 60 characters) when any.
  std::string headLine() const;
  // The head line, and "\n> ★ " + the highlight when there is one.
  std::string quote() const;
  // The quote, "\n" and the trimmed comment.
  std::string message(std::string_view comment) const;

  friend bool operator==(const DiffCommentTarget&, const DiffCommentTarget&) = default;
};

struct DiffDraftComment {
  struct Subject {
    enum class Kind { file, commit };
    Kind kind = Kind::file;
    std::string name;  // the file path, or the commit hash prefix (4 to 40 hex digits)
    std::optional<DiffLineRange> lines;

    static Subject file(std::string path, std::optional<DiffLineRange> lines = std::nullopt) {
      return {Kind::file, std::move(path), lines};
    }
    static Subject commit(std::string hashPrefix, std::optional<DiffLineRange> lines = std::nullopt) {
      return {Kind::commit, std::move(hashPrefix), lines};
    }
    // The subject named by a header line (the text after its "> "); never fails.
    static Subject fromHeader(std::string_view header);

    friend bool operator==(const Subject&, const Subject&) = default;
  };

  Subject subject;
  std::optional<std::string> highlight;
  std::string text;

  friend bool operator==(const DiffDraftComment&, const DiffDraftComment&) = default;
};

namespace DiffDraftText {

// The draft without its trailing spaces and line breaks, a blank line and the block; the block alone when nothing
// is left of the draft.
std::string appending(std::string_view block, std::string_view draft);
// The number of runs of consecutive lines that begin with "> ".
std::int64_t commentCount(std::string_view draft);
// The comments of a draft, in draft order.
std::vector<DiffDraftComment> parse(std::string_view draft);

}  // namespace DiffDraftText

namespace DiffCommentChat {

struct Candidate {
  std::string conversationID;
  std::string vmName;
  std::optional<std::string> title;
  std::optional<std::string> cwd;
  platform::Instant updatedAt;
  bool archived = false;
  bool isSubagent = false;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The newest live conversation of the VM in the directory, else in a directory inside or around it; without a
// directory the newest live conversation of the VM.
std::optional<Candidate> pick(const std::string& vmName, const std::optional<std::string>& cwd,
                              const std::vector<Candidate>& candidates);

}  // namespace DiffCommentChat

}  // namespace orvek
