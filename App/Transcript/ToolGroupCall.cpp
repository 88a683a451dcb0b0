/*
 * Reduces tool-use messages to calls with a kind, a status and an optional exit code, and words
 * those calls for rows, titles and group summaries. Building pairs each message with its result
 * and asks the caches for a classification; on a miss the cache calls back into classify, which
 * combines kindOf and failure. For a patch, kindOf goes to the caches once more for the parsed
 * input, so both caches can be in use in one call. The text methods then work from the finished
 * call alone. Background job notices take a separate path and are turned into command calls
 * without the caches.
 */
#include "App/Transcript/ToolGroupCall.h"

#include <QtCore/QString>

#include <algorithm>
#include <map>

#include "App/Transcript/BackgroundJobCall.h"
#include "App/Transcript/ToolNameLabels.h"
#include "Platform/Json.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"
#include "Platform/Utf8Contains.h"

namespace orvek {

using DrevanWire::BackgroundJobNotice;

namespace {

// inputText strips these labels from the front of a summary, so that titles and copied text hold
// just the input itself.
constexpr std::string_view kInputPrefix = "input: ";
constexpr std::string_view kActionPrefix = "action: ";

// substr clamps its length, so a text shorter than the prefix compares unequal instead of reading
// past the end.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Splits at "\n", keeping empty pieces; an empty text has no lines.
std::vector<std::string_view> feedLines(std::string_view text) {
  // The pieces are views into the text, which must outlive them. A trailing feed adds an empty
  // last piece: "a\nb\n" gives "a", "b" and "".
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  while (true) {
    const auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// Skips JSON white space from `pos`.
std::size_t skipBlanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) ++pos;
  return pos;
}

// Whether raw model data says "ToolError": true anywhere, with any white space around the colon. A cheap test
// that spares decoding the many results that report no error.
bool mentionsToolError(std::string_view data) {
  // The quotes are part of the key, so a longer name that merely contains the word does not match.
  constexpr std::string_view kKey = "\"ToolError\"";
  if (!platform::utf8Contains(data, kKey)) return false;
  std::size_t from = 0;
  while (true) {
    const auto at = data.find(kKey, from);
    if (at == std::string_view::npos) return false;
    std::size_t pos = skipBlanks(data, at + kKey.size());
    if (pos < data.size() && data[pos] == ':') {
      pos = skipBlanks(data, pos + 1);
      // pos is at most the size, so substr cannot throw. Four characters are compared without
      // looking at what follows, which is enough for a filter whose hits failure then checks by
      // decoding.
      if (data.substr(pos, 4) == "true") return true;
    }
    // Goes on after a key that is not true, because one message can hold several results and a
    // later one may be the failure.
    from = at + kKey.size();
  }
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// The path's last two non-empty components joined with "/".
std::string lastTwoComponents(std::string_view path) {
  // The loop runs one step past the end, so the last component is closed in the same way as one
  // followed by a slash. Empty components are skipped: "/a/b//c.txt" gives "b/c.txt", and "/"
  // gives an empty text.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.empty()) return {};
  if (parts.size() == 1) return std::string(parts[0]);
  return std::string(parts[parts.size() - 2]) + "/" + std::string(parts.back());
}

std::string capitalizedFirst(const std::string& text) {
  if (text.empty()) return text;
  // Takes the whole first grapheme, so a multi-byte letter or one with combining marks is not cut
  // apart. The rest is left as it is, which keeps the case of file names and commands.
  const std::size_t first = platform::nextGraphemeBoundary(text, 0);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(first)).toUpper().toStdString() + text.substr(first);
}

const char* jobStateWord(const BackgroundJobNotice& job) {
  switch (job.state()) {
    case BackgroundJobNotice::State::failed:
      return "failed";
    case BackgroundJobNotice::State::lost:
      return "lost";
    // Any state other than failed or lost reads as finished, matching the default branch in calls,
    // which marks such a job as succeeded.
    default:
      return "finished";
  }
}

ToolGroupCall::Other otherKind(std::string verb, std::string detail) {
  return ToolGroupCall::Other{std::move(verb), std::move(detail)};
}

}  // namespace

// ---- Building ----

std::vector<ToolGroupCall> ToolGroupCall::calls(const std::vector<MessageSnapshot>& messages,
                                                const ToolResultMap& toolResults, ToolCallCaches& caches) {
  // One call is made per message, in the same order, so the number of calls equals the number of
  // messages.
  std::vector<ToolGroupCall> out;
  out.reserve(messages.size());
  for (const auto& message : messages) {
    if (const auto notice = message.notice()) {
      // A notice that carries no background job falls through and is handled as an ordinary tool
      // call.
      if (const auto* job = notice->backgroundJob()) {
        ToolGroupCall call;
        // The notice is not a tool use itself, so a message and a result are made from the job.
        // This lets the views show it like any other call.
        call.message = BackgroundJobCall::toolUseSnapshot(*job, message);
        call.result = BackgroundJobCall::toolResultSnapshot(*job, message);
        call.job = *job;
        call.kind = Command{call.message.toolInputSummary().value_or("")};
        switch (job->state()) {
          case BackgroundJobNotice::State::failed:
            call.status = Status::failed;
            // Only this branch sets an exit code. A lost job is also a failure but has no code, so
            // its label is "error".
            call.exitCode = job->exitCode;
            break;
          case BackgroundJobNotice::State::lost:
            call.status = Status::failed;
            break;
          default:
            call.status = Status::succeeded;
            break;
        }
        out.push_back(std::move(call));
        continue;
      }
    }
    ToolGroupCall call;
    call.message = message;
    // Results are looked up by the id of the tool-use message they answer. When none is found,
    // call.result stays empty and a null result goes to the classification.
    const auto found = toolResults.find(message.messageID());
    if (found != toolResults.end()) call.result = found->second;
    auto classification = caches.classification(message, call.result ? &*call.result : nullptr);
    call.kind = std::move(classification.kind);
    call.status = classification.status;
    call.exitCode = classification.exitCode;
    out.push_back(std::move(call));
  }
  return out;
}

ToolGroupCall::Classification ToolGroupCall::classify(const MessageSnapshot& message, const MessageSnapshot* result,
                                                      ToolCallCaches& caches) {
  Classification c;
  c.kind = kindOf(message, caches);
  // Without a result there is nothing to judge, so the status and the exit code keep their
  // defaults.
  if (!result) return c;
  const auto f = failure(message, result);
  if (f.isToolError) {
    c.status = Status::failed;
    c.exitCode = f.exitCode;
  } else {
    c.status = Status::succeeded;
  }
  return c;
}

ToolGroupCall::Kind ToolGroupCall::kindOf(const MessageSnapshot& message, ToolCallCaches& caches) {
  // A message without a tool name is treated as a tool called "tool" and ends in the last line as
  // "used tool".
  const std::string name = message.toolName().value_or("tool");
  if (name == "bash" || name == "shell") return Command{inputText(message).value_or("")};
  if (name == "patch") {
    Edit edit;
    // This reference points into the cache, so it is used up here, before another lookup could
    // replace or clear the entry.
    const auto& patch = caches.patchInput(message);
    if (patch) {
      for (const auto& op : patch->patches) {
        // Each operation is compared on its own and the counts are summed. Two operations that
        // each replace one line give 2 added and 2 removed.
        const auto [added, removed] = lineCounts(op.oldText, op.newText);
        edit.added += added;
        edit.removed += removed;
      }
      if (!patch->path.empty()) edit.paths.push_back(patch->path);
    } else if (auto text = inputText(message); text && !text->empty()) {
      // When the patch cannot be parsed, its input text stands in for the path and both counts
      // stay at zero.
      edit.paths.push_back(*text);
    }
    return edit;
  }
  if (name == "apply_patch") {
    auto stats = applyPatchStats(inputText(message).value_or(""));
    return Edit{std::move(stats.paths), stats.added, stats.removed};
  }
  const std::string line = firstLine(message);
  static const std::vector<std::pair<std::string_view, std::string_view>> kVerbs = {
      {"change_dir", "changed directory"},
      {"screenshot", "took a screenshot"},
      {"read_image", "viewed an image"},
      {"keyword_search", "searched the code"},
  };
  // The verb serves twice: capitalised it is the row's title, and in summary it is the key that
  // groups equal calls. Two tools with the same verb are therefore counted together.
  for (const auto& [tool, verb] : kVerbs) {
    if (name == tool) return otherKind(std::string(verb), line);
  }
  // The first input line is part of the verb here, so in a summary messages to different subagents
  // form separate clauses.
  if (name == "subagent") return line.empty() ? otherKind("messaged a subagent", "") : otherKind("messaged " + line, line);
  static const std::vector<std::pair<std::string_view, std::string_view>> kMoreVerbs = {
      {"message_parent", "reported to the parent"},
      {"message_user", "messaged you"},
      {"message", "received a message"},
      {"llm_one_shot", "asked another model"},
      {"compact_in_place", "compacted the context"},
      {"output_html", "rendered a view"},
      {"output_iframe", "rendered a view"},
  };
  for (const auto& [tool, verb] : kMoreVerbs) {
    if (name == tool) return otherKind(std::string(verb), line);
  }
  // The empty detail leaves the row without a subtitle, and subject falls back to the tool name.
  if (name == "openai_audio_transcription") return otherKind("transcribed the recording", "");
  if (name == "read_context_file") return otherKind("read a context file", line);
  if (name == "browser" || startsWith(name, "browser_")) return otherKind("used the browser", line);
  // Unknown tools still get a readable entry. A tool named "deploy" becomes "used deploy".
  return otherKind("used " + name, line);
}

ToolGroupCall::Failure ToolGroupCall::failure(const MessageSnapshot& message, const MessageSnapshot* result) {
  // Works from cheap to costly: no data means no failure, then comes the plain text search, and
  // the JSON is decoded only after a hit.
  if (!result || !result->llmData()) return {};
  const std::string& data = *result->llmData();
  if (!mentionsToolError(data)) return {};
  const auto decoded = platform::tryDecodeJson<DrevanWire::LLMMessage>(data);
  // The text mentions an error but cannot be decoded, so the call counts as failed with no exit
  // code.
  if (!decoded) return Failure{true, std::nullopt};
  // These pointers lead into decoded, which must stay alive until the picked block has been read.
  std::vector<const DrevanWire::LLMContentBlock*> results;
  for (const auto& block : decoded->content) {
    if (block.isToolResult()) results.push_back(&block);
  }
  const DrevanWire::LLMContentBlock* picked = nullptr;
  // A block with this call's own id wins. If it reports no error, the call did not fail, even when
  // another result in the same message did.
  if (message.toolUseID()) {
    for (const auto* block : results) {
      if (block->toolUseID == message.toolUseID()) {
        picked = block;
        break;
      }
    }
  }
  // A result of another id speaks for this call only when it is the message's only one.
  if (!picked && results.size() == 1 && results[0]->toolError == true) picked = results[0];
  // The flag has to be present and true; a block that leaves it out counts as no error.
  if (!picked || picked->toolError != true) return {};
  Failure f{true, std::nullopt};
  if (picked->display) {
    if (const auto* object = picked->display->object()) {
      const auto it = object->find("exitCode");
      if (it != object->end()) {
        // The code is taken only if it is an integer. A missing or differently typed value leaves
        // it empty, and the label then reads "error".
        if (const auto* code = it->second.integer()) f.exitCode = *code;
      }
    }
  }
  return f;
}

// Each label is removed once and in this order: "input: action: x" becomes "x", while "action:
// input: x" keeps "input: x". No value means that there is no summary; an empty string means that
// nothing followed the label.
std::optional<std::string> ToolGroupCall::inputText(const MessageSnapshot& message) {
  if (!message.toolInputSummary()) return std::nullopt;
  std::string_view text = *message.toolInputSummary();
  if (startsWith(text, kInputPrefix)) text.remove_prefix(kInputPrefix.size());
  if (startsWith(text, kActionPrefix)) text.remove_prefix(kActionPrefix.size());
  return std::string(text);
}

std::string ToolGroupCall::firstLine(const MessageSnapshot& message) {
  const auto text = inputText(message);
  if (!text) return {};
  // start marks the beginning of the current line and pos the scan position. Empty lines just move
  // start forward, so "\n\nhello\nworld" gives "hello". A line of spaces is not empty and would be
  // returned.
  std::size_t start = 0;
  std::size_t pos = 0;
  const std::string_view t = *text;
  // The end of the text is visited too and counts as a line break, so a last line without a
  // newline is still found.
  while (pos <= t.size()) {
    bool atBreak = pos == t.size();
    std::size_t next = pos + 1;
    if (!atBreak) {
      const auto decoded = platform::decodeUtf8(t, pos);
      // Advances by at least one byte even if decoding reports a length of zero, which keeps the
      // loop from standing still.
      next = pos + std::max<std::size_t>(decoded.length, 1);
      atBreak = platform::isNewline(decoded.scalar);
    }
    if (atBreak) {
      if (pos > start) return std::string(t.substr(start, pos - start));
      start = next;
    }
    pos = next;
  }
  return {};
}

// Reads the patch line by line: "*** Update File: a.txt", "-old", "+one", "+two" gives the path
// a.txt, 2 added and 1 removed. Lines that start with "*** " are not counted, and context lines
// are ignored.
ToolGroupCall::PatchStats ToolGroupCall::applyPatchStats(std::string_view text) {
  PatchStats stats;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto nl = text.find('\n', start);
    const std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (startsWith(line, "*** ")) {
      for (const std::string_view marker : {"*** Update File: ", "*** Add File: ", "*** Delete File: "}) {
        if (!startsWith(line, marker)) continue;
        const std::string path(platform::trimmed(line.substr(marker.size()), platform::CharacterSet::whitespaces));
        // A file named in several sections is listed once, in the position of its first mention. A
        // marker with nothing after it adds no path.
        if (!path.empty() && std::find(stats.paths.begin(), stats.paths.end(), path) == stats.paths.end()) {
          stats.paths.push_back(path);
        }
        break;
      }
    } else if (startsWith(line, "+")) {
      ++stats.added;
    } else if (startsWith(line, "-")) {
      ++stats.removed;
    }
    // Stops after the last line; stepping on from npos would wrap start round to 0 and begin the
    // text again.
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return stats;
}

// Compares the texts as bags of lines, ignoring order, so a moved line counts as neither added nor
// removed. Old "a, b, c" against new "b, a, d", one letter per line, gives 1 added and 1 removed.
std::pair<std::int64_t, std::int64_t> ToolGroupCall::lineCounts(std::string_view oldText, std::string_view newText) {
  std::unordered_map<std::string_view, std::int64_t> old;
  std::int64_t remaining = 0;
  for (const auto line : feedLines(oldText)) {
    ++old[line];
    ++remaining;
  }
  std::int64_t added = 0;
  for (const auto line : feedLines(newText)) {
    const auto it = old.find(line);
    // Each old line can be matched once. With "x" twice in the old text and once in the new, one
    // copy stays unmatched and counts as removed.
    if (it != old.end() && it->second > 0) {
      --it->second;
      --remaining;
    } else {
      ++added;
    }
  }
  return {added, remaining};
}

// Works on a copy of the map, so the caller's is unchanged. Only job calls are touched, because
// their results were made in calls and are not in the map that came in.
ToolResultMap ToolGroupCall::toolResults(const ToolResultMap& map, const std::vector<ToolGroupCall>& calls) {
  ToolResultMap out = map;
  for (const auto& call : calls) {
    if (!call.job) continue;
    if (call.result) {
      out.insert_or_assign(call.id(), *call.result);
    } else {
      // Drops whatever the map held under this id, so that it agrees with a job call that has no
      // result.
      out.erase(call.id());
    }
  }
  return out;
}

// ---- Texts ----

std::string ToolGroupCall::subject() const {
  if (const auto* c = command()) return ToolNameLabels::inputSummary(std::string("bash"), c->text, false);
  if (const auto* e = edit()) {
    if (e->paths.empty()) return "patch";
    std::vector<std::string> names;
    for (const auto& path : e->paths) names.push_back(ToolNameLabels::lastPathComponent(path));
    return joined(names, ", ");
  }
  // std::get throws if the kind is another alternative, so the command and edit checks above have
  // to come first.
  const auto& o = std::get<Other>(kind);
  if (!o.detail.empty()) return o.detail;
  return message.toolName().value_or("tool");
}

std::string ToolGroupCall::title() const {
  // Checked first because job calls also have the command kind and would otherwise read "Ran a
  // command".
  if (job) return std::string("Background job ") + jobStateWord(*job);
  if (command()) return status == Status::running ? "Running a command" : "Ran a command";
  if (const auto* e = edit()) {
    const std::string lead = status == Status::running ? "Editing " : "Edited ";
    // No path and one path both read "a file"; three paths read "3 files".
    return lead + (e->paths.size() < 2 ? std::string("a file") : std::to_string(e->paths.size()) + " files");
  }
  return capitalizedFirst(std::get<Other>(kind).verb);
}

std::optional<std::string> ToolGroupCall::subtitle() const {
  std::string text;
  if (command()) {
    text = subject();
  } else if (const auto* e = edit()) {
    std::vector<std::string> shortened;
    // Keeps the parent folder as well, unlike subject, so files with the same name in different
    // folders can be told apart.
    for (const auto& path : e->paths) shortened.push_back(lastTwoComponents(path));
    text = joined(shortened, ", ");
  } else {
    text = std::get<Other>(kind).detail;
  }
  // An empty text becomes no value, so the list row leaves out the line instead of showing a blank
  // one.
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> ToolGroupCall::failureLabel() const {
  if (status != Status::failed) return std::nullopt;
  // A failure with code 2 reads "exit 2". Without a code the label is just "error".
  if (exitCode) return "exit " + std::to_string(*exitCode);
  return std::string("error");
}

std::string ToolGroupCall::copyText() const {
  // Returns the command as stored, whereas subject passes it through inputSummary for display.
  if (const auto* c = command()) return c->text;
  if (auto text = inputText(message)) return *text;
  return subject();
}

std::string ToolGroupCall::headline() const {
  if (command()) return subject();
  if (const auto* e = edit()) {
    if (e->paths.empty()) return "patch";
    std::vector<std::string> shortened;
    for (const auto& path : e->paths) shortened.push_back(lastTwoComponents(path));
    return joined(shortened, ", ");
  }
  const auto& o = std::get<Other>(kind);
  const std::string name = message.toolName().value_or("tool");
  // For example, the tool "keyword_search" with the detail "parser" reads "keyword_search:
  // parser".
  return o.detail.empty() ? name : name + ": " + o.detail;
}

std::string ToolGroupCall::summary(const std::vector<ToolGroupCall>& calls) {
  // A job on its own gets its notice text instead of a counted clause. This comes before the
  // running check below, so it applies whatever the call's status is.
  if (calls.size() == 1 && calls[0].job) {
    const auto& call = calls[0];
    std::string label;
    if (const auto* c = call.command()) {
      label = c->text;
    } else if (auto text = inputText(call.message)) {
      label = *text;
    } else {
      label = call.subject();
    }
    return BackgroundJobCall::noticeText(*call.job, label);
  }
  // Records each sort of clause once, in order of first appearance, while the counters beside it
  // gather the totals. The "job:" and "other:" prefixes keep a verb from being mistaken for a job
  // word or for one of the two plain keys.
  std::vector<std::string> keys;
  const auto enter = [&keys](const std::string& key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  };
  std::map<std::string, int> jobCounts;
  int commands = 0;
  std::string lastCommand;
  std::vector<std::string> editedPaths;
  std::map<std::string, int> verbCounts;
  for (const auto& call : calls) {
    // Calls still running are left out, so a mixed group tells only what has been done.
    if (call.status == Status::running) continue;
    if (call.job) {
      const std::string word = jobStateWord(*call.job);
      ++jobCounts[word];
      enter("job:" + word);
    } else if (call.command()) {
      ++commands;
      // Overwritten by each command, which does no harm because it is used only when there was
      // exactly one.
      lastCommand = call.subject();
      enter("cmd");
    } else if (const auto* e = call.edit()) {
      const auto add = [&editedPaths](const std::string& path) {
        if (std::find(editedPaths.begin(), editedPaths.end(), path) == editedPaths.end()) editedPaths.push_back(path);
      };
      // The empty entry stands for an edit with no known path. It is filtered out when the names
      // are gathered, and if no name is left the clause reads "edited a file".
      if (e->paths.empty()) add("");
      for (const auto& path : e->paths) add(path);
      enter("edit");
    } else {
      const auto& verb = std::get<Other>(call.kind).verb;
      ++verbCounts[verb];
      enter("other:" + verb);
    }
  }
  std::vector<std::string> clauses;
  for (const auto& key : keys) {
    if (key == "cmd") {
      clauses.push_back(commands == 1 ? "ran " + lastCommand : "ran " + std::to_string(commands) + " commands");
    } else if (key == "edit") {
      std::vector<std::string> names;
      for (const auto& path : editedPaths) {
        // Paths were made unique in full, not by name, so "a/x.cpp" and "b/x.cpp" count as two
        // files and both read "x.cpp".
        if (!path.empty()) names.push_back(ToolNameLabels::lastPathComponent(path));
      }
      if (names.empty()) {
        clauses.emplace_back("edited a file");
      } else if (names.size() <= 2) {
        clauses.push_back("edited " + joined(names, ", "));
      } else {
        clauses.push_back("edited " + std::to_string(names.size()) + " files");
      }
    } else if (startsWith(key, "job:")) {
      // The 4 is the length of "job:", and the 6 further down that of "other:". Both have to
      // change along with the prefixes.
      const std::string word = key.substr(4);
      const int count = jobCounts[word];
      // Two failed jobs give "2 background jobs failed"; a single one gives "background job
      // failed".
      clauses.push_back(count >= 2 ? std::to_string(count) + " background jobs " + word : "background job " + word);
    } else {
      const std::string verb = key.substr(6);
      const int count = verbCounts[verb];
      clauses.push_back(count >= 2 ? verb + " \u00D7" + std::to_string(count) : verb);
    }
  }
  // Every finished call adds a clause, so an empty list here means that all calls are still
  // running. The latest one then speaks for the group.
  if (clauses.empty() && !calls.empty()) {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->status != Status::running) continue;
      if (it->command()) {
        clauses.push_back("running " + it->subject());
      } else if (it->edit()) {
        clauses.push_back("editing " + it->subject());
      } else {
        clauses.push_back("working (" + std::get<Other>(it->kind).verb + ")");
      }
      break;
    }
  }
  // Only the first letter of the sentence is raised, as in "Ran 2 commands, edited a.cpp". A group
  // without calls has no clauses and reads "Used tools".
  const std::string sentence = capitalizedFirst(joined(clauses, ", "));
  return sentence.empty() ? "Used tools" : sentence;
}

std::string ToolGroupCall::glyphSymbol(const std::vector<ToolGroupCall>& calls) {
  // A command anywhere in the group decides the symbol, ahead of any edit. The tools symbol covers
  // the rest, including an empty group.
  if (std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.command() != nullptr; })) return "terminal";
  if (std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.edit() != nullptr; })) return "pencil";
  return "wrench.and.screwdriver";
}

// ---- Caches ----

ToolGroupCall::Classification ToolCallCaches::classification(const MessageSnapshot& message,
                                                             const MessageSnapshot* result) {
  // The maps have no lock, so both lookups are tied to the main thread.
  platform::assertMainThread();
  const auto found = classifications_.find(message.messageID());
  if (found != classifications_.end()) {
    const auto& entry = found->second;
    // The id alone is not enough for a hit: message and result must also be equal. A call
    // classified before its result arrived is therefore judged again once it has one.
    const bool sameResult = result ? (entry.result && *entry.result == *result) : !entry.result;
    if (sameResult && entry.message == message) return entry.value;
  }
  // classify may come back into patchInput, but that changes the other map, so found stays valid
  // for the test below.
  auto value = ToolGroupCall::classify(message, result, *this);
  ++classificationsMade_;
  // A full cache is emptied as a whole instead of dropping single entries. Replacing an entry that
  // exists does not make the map grow, so it does not trigger this.
  if (found == classifications_.end() && classifications_.size() >= classificationCacheLimit) classifications_.clear();
  ClassificationEntry entry{message, result ? std::optional<MessageSnapshot>(*result) : std::nullopt, value};
  classifications_.insert_or_assign(message.messageID(), std::move(entry));
  return value;
}

// Returns a reference into the cache. A later call may clear the map or overwrite the entry, so
// callers should use the value at once or copy it.
const std::optional<PatchInput>& ToolCallCaches::patchInput(const MessageSnapshot& message) {
  platform::assertMainThread();
  const auto found = patchInputs_.find(message.messageID());
  if (found != patchInputs_.end() && found->second.message == message) return found->second.value;
  auto parsed = PatchInput::parse(message.llmData(), message.toolUseID());
  if (found == patchInputs_.end() && patchInputs_.size() >= patchInputCacheLimit) patchInputs_.clear();
  auto& slot = patchInputs_[message.messageID()];
  // A failed parse is stored too, as an empty value, so the same unreadable message is not parsed
  // each time.
  slot = PatchEntry{message, std::move(parsed)};
  return slot.value;
}

// ---- Heads and colours ----

ToolTextHead toolTextHead(std::string_view text, std::size_t maxLines, std::size_t maxCharacters) {
  // Walks the text by graphemes until the line or the character limit is met. With maxLines 2 and
  // ample characters, "a\nb\nc" stops at the second feed and gives the head "a\nb".
  if (text.empty()) return {std::string(text), false, ""};
  // Limits of 0 and 1 both become 1, which keeps budget - 1 below from wrapping round. The head is
  // then empty for any text that does not start with a feed that meets the line limit.
  const std::size_t budget = maxCharacters < 2 ? 1 : maxCharacters;
  std::size_t feeds = 0;
  std::size_t passed = 0;
  std::size_t pos = 0;
  std::optional<std::size_t> stop;
  while (pos < text.size()) {
    const std::size_t next = platform::nextGraphemeBoundary(text, pos);
    const bool isFeed = next - pos == 1 && text[pos] == '\n';
    if (isFeed && ++feeds == maxLines) {
      stop = pos;
      break;
    }
    // Stops one grapheme short of the budget. With a limit of 5, "abcd" passes whole, while
    // "abcde" is cut to "abcd".
    if (passed == budget - 1) {
      stop = pos;
      passed = budget;
      break;
    }
    ++passed;
    pos = next;
  }
  if (!stop) return {std::string(text), false, ""};
  const std::size_t afterStop = platform::nextGraphemeBoundary(text, *stop);
  // Reaching the character limit counts as truncated. A stop at a feed does so only if something
  // follows it, so "a\nb\n" with two lines is returned whole.
  const bool truncated = passed >= maxCharacters || afterStop < text.size();
  if (!truncated) return {std::string(text), false, ""};
  const std::string_view rest = text.substr(*stop);
  std::string label;
  // For a large remainder the label gives the size, without counting its lines: 200000 bytes read
  // "195 KB more".
  if (rest.size() > 65536) {
    label = "Show all (" + std::to_string(rest.size() / 1024) + " KB more)\u2026";
  } else {
    // The remainder begins at the feed where the head stopped, so after a line stop the feeds
    // equal the lines that follow, apart from a trailing feed. With fewer than two the label is
    // just "Show all".
    const auto count = std::count(rest.begin(), rest.end(), '\n');
    label = count >= 2 ? "Show " + std::to_string(count) + " more lines\u2026" : std::string("Show all\u2026");
  }
  return {std::string(text.substr(0, *stop)), true, label};
}

// The tone depends on the first characters alone. File header lines such as "+++ b/x" and "---
// a/x" therefore get the added and removed tones.
PatchLineTone patchLineTone(std::string_view line) {
  if (startsWith(line, "***")) return PatchLineTone::secondary;
  if (startsWith(line, "+")) return PatchLineTone::added;
  if (startsWith(line, "-")) return PatchLineTone::removed;
  if (startsWith(line, "@@")) return PatchLineTone::secondary;
  return PatchLineTone::primary;
}

}  // namespace orvek
