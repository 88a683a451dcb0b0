/*
 * Turns a tagged Slack event text into a SlackEvent and builds the labels, summaries and links
 * shown for it. In parse, splitTag cuts the text into views, attribute values are unescaped and
 * then entity-decoded, and a message body gives up its trailing file list. SlackNames is built
 * from a batch of parsed events and gathers user and channel names, which the label methods
 * consult, so it has to be built before they are called. Texts are wrapped in Utf8Text before
 * regex or grapheme work, so that byte ranges refer to valid UTF-8.
 */
#include "ChatModel/SlackEvent.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <set>

#include "ChatModel/Hashing.h"
#include "ChatModel/RegexSupport.h"
#include "ChatModel/SlackMrkdwn.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

using detail::groupText;
using platform::Regex;

// Matches a last line made only of bracketed absolute paths, separated by single spaces. It must
// be the whole body or follow a blank line, so brackets within a sentence are left alone.
const Regex& fileListExpression() {
  static const Regex re(R"((?:^|\n\n)(\[/[^\]\n]+\](?: \[/[^\]\n]+\])*)$)");
  return re;
}
const Regex& fileItemExpression() {
  static const Regex re(R"(\[([^\]]+)\])");
  return re;
}
const Regex& leadingMentionExpression() {
  // Anchored: only a mention at the very start counts, so no other position is ever tried.
  static const Regex re(R"(^<@([UW][A-Z0-9]+)(?:\|[^>]*)?>)");
  return re;
}
// Needs a label after the bar: "<@U1|Ann>" gives the sigil "@", the id "U1" and the label "Ann",
// while a bare "<@U1>" does not match.
const Regex& nameLinkExpression() {
  static const Regex re(R"(<([#@])([CDGUW][A-Z0-9]+)\|([^>]+)>)");
  return re;
}
const Regex& attributeEntityExpression() {
  static const Regex re(R"(&(?:lt|gt|amp|#39|#34);)");
  return re;
}
// Group 1 steps over backslash pairs, so an escaped quote does not end the label.
const Regex& clickExpression() {
  static const Regex re(R"re(^Clicked "((?:[^"\\]|\\.)*)")re");
  return re;
}
const Regex& fileHashSuffixExpression() {
  static const Regex re(R"(_[0-9a-f]{16}(\.[^.]*)?$)");
  return re;
}

// Reads exactly count hex digits starting at chars[from]; too few characters or a non-digit gives
// nullopt. For "41" the value goes from 4 to 4 * 16 + 1 = 65, the letter A.
std::optional<char32_t> hexScalar(const std::vector<std::string_view>& chars, std::size_t from, std::size_t count) {
  if (from + count > chars.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    std::string_view c = chars[i];
    // The items are grapheme clusters, so a digit joined with a combining mark has several bytes
    // and is not a digit here.
    if (c.size() != 1) return std::nullopt;
    char ch = c[0];
    std::uint32_t digit;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<std::uint32_t>(ch - '0');
    } else if (ch >= 'a' && ch <= 'f') {
      digit = static_cast<std::uint32_t>(ch - 'a' + 10);
    } else if (ch >= 'A' && ch <= 'F') {
      digit = static_cast<std::uint32_t>(ch - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Eight digits fit in 32 bits; anything above U+10FFFF is rejected below.
    value = (value << 4) | digit;
  }
  // Surrogates are refused along with values above the Unicode range, because neither is a scalar
  // value that UTF-8 can encode.
  if (value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// The returned views point at string literals, so they stay valid for any caller.
std::optional<std::string_view> simpleEscape(std::string_view c) {
  if (c.size() != 1) return std::nullopt;
  switch (c[0]) {
    case 'a': return std::string_view("\x07", 1);
    case 'b': return std::string_view("\x08", 1);
    case 'f': return std::string_view("\x0C", 1);
    case 'n': return std::string_view("\n", 1);
    case 'r': return std::string_view("\r", 1);
    case 't': return std::string_view("\t", 1);
    case 'v': return std::string_view("\x0B", 1);
    case '\\': return std::string_view("\\", 1);
    case '"': return std::string_view("\"", 1);
    default: return std::nullopt;
  }
}

// A character that "." does not match: the line ends of the regular expressions' (*ANY) convention.
bool isLineEnd(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The views point into the text given to splitTag, which must outlive this struct; parse keeps its
// Utf8Text alive for that reason.
struct TagParts {
  SlackEvent::Kind kind = SlackEvent::Kind::message;
  std::vector<std::pair<std::string_view, std::string_view>> attributes;  // name, raw (escaped) value
  std::string_view body;
};

// Splits a text that is exactly one tag:
//   <slack_KIND( name="value")*>\nBODY\n</slack_KIND>
// where a name is [a-z_]+ and a value holds no unescaped quote and no backslash before a line end. The scan is
// linear and needs no backtracking, so neither the length of a value nor the number of "<slack_" in a body can
// make it slow or run into the regular-expression engine's limits. text is valid UTF-8.
std::optional<TagParts> splitTag(std::string_view text) {
  constexpr std::string_view kOpen = "<slack_";
  if (!text.starts_with(kOpen)) return std::nullopt;
  std::size_t pos = kOpen.size();
  TagParts parts;
  std::string_view word;
  for (std::string_view candidate : {"message", "reaction", "action"}) {
    // None of the three words is a prefix of another, so at most one can match. It need not end
    // here: what follows must be a space or the closing bracket, or the tag is rejected further
    // down.
    if (text.substr(pos).starts_with(candidate)) word = candidate;
  }
  if (word.empty()) return std::nullopt;
  // The dereference relies on slackEventKind knowing each candidate word, so a word added to the
  // loop has to be added there too.
  parts.kind = *slackEventKind(word);
  pos += word.size();
  while (pos < text.size() && text[pos] == ' ') {
    const std::size_t nameStart = ++pos;
    while (pos < text.size() && ((text[pos] >= 'a' && text[pos] <= 'z') || text[pos] == '_')) ++pos;
    const std::size_t nameEnd = pos;
    // Two spaces in a row leave an empty name and reject the tag.
    if (nameEnd == nameStart || text.substr(pos, 2) != "=\"") return std::nullopt;
    pos += 2;
    const std::size_t valueStart = pos;
    while (pos < text.size() && text[pos] != '"') {
      if (text[pos] == '\\') {
        auto escaped = platform::decodeUtf8(text, pos + 1);
        if (escaped.length == 0 || isLineEnd(escaped.scalar)) return std::nullopt;
        // Steps over the backslash and the whole character after it, so an escaped quote does not
        // close the value and a multi-byte character is not split.
        pos += 1 + escaped.length;
      } else {
        ++pos;
      }
    }
    if (pos >= text.size()) return std::nullopt;
    parts.attributes.emplace_back(text.substr(nameStart, nameEnd - nameStart), text.substr(valueStart, pos - valueStart));
    ++pos;  // the closing quote
  }
  if (text.substr(pos, 2) != ">\n") return std::nullopt;
  pos += 2;
  const std::string close = "\n</slack_" + std::string(word) + ">";
  // The body needs a line feed on each side. In "<slack_action>\n</slack_action>" the closing part
  // starts at 30 - 16 = 14, before pos at 15, so the two would share one line feed and the tag is
  // rejected. With two line feeds the body is empty and accepted.
  if (!text.ends_with(close) || text.size() - close.size() < pos) return std::nullopt;
  parts.body = text.substr(pos, text.size() - close.size() - pos);
  return parts;
}

std::string lastPathComponent(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// Gives the word used in the tag name; slackEventKind is the way back.
std::string_view rawValue(SlackEvent::Kind kind) noexcept {
  switch (kind) {
    case SlackEvent::Kind::message: return "message";
    case SlackEvent::Kind::reaction: return "reaction";
    case SlackEvent::Kind::action: return "action";
  }
  return "message";
}

std::optional<SlackEvent::Kind> slackEventKind(std::string_view raw) noexcept {
  if (raw == "message") return SlackEvent::Kind::message;
  if (raw == "reaction") return SlackEvent::Kind::reaction;
  if (raw == "action") return SlackEvent::Kind::action;
  return std::nullopt;
}

std::string SlackEvent::unescapeAttributeValue(std::string_view value) {
  if (value.find('\\') == std::string_view::npos) return std::string(value);
  detail::Utf8Text valid(value);
  // Works on grapheme clusters, so a backslash joined with a combining mark is not taken as the
  // start of an escape.
  std::vector<std::string_view> chars = platform::graphemeClusters(valid.view());
  std::string out;
  out.reserve(value.size());
  std::size_t i = 0;
  while (i < chars.size()) {
    std::string_view c = chars[i];
    // A backslash at the very end has nothing to escape and is copied as it is.
    if (c != "\\" || i + 1 >= chars.size()) {
      out.append(c);
      ++i;
      continue;
    }
    std::string_view next = chars[i + 1];
    std::size_t digits = next == "x" ? 2 : next == "u" ? 4 : next == "U" ? 8 : 0;
    if (digits != 0) {
      if (auto scalar = hexScalar(chars, i + 2, digits)) {
        platform::appendUtf8(out, *scalar);
        // Skips the backslash, the letter and the digits: "\x41" appends "A" and advances by 4. If
        // the digits are bad, control falls through, and as x, u and U are not simple escapes the
        // backslash is kept.
        i += 2 + digits;
        continue;
      }
    }
    if (auto replacement = simpleEscape(next)) {
      out.append(*replacement);
      i += 2;
      continue;
    }
    // Not an escape we know: keep the backslash; the next character is read on its own.
    out.push_back('\\');
    ++i;
  }
  return out;
}

std::string SlackEvent::decodeAttributeEntities(std::string_view value) {
  if (value.find('&') == std::string_view::npos) return std::string(value);
  detail::Utf8Text valid(value);
  std::string_view text = valid.view();
  // Each entity is replaced once and the output is not scanned again, so "&amp;lt;" becomes "&lt;"
  // and not "<".
  return detail::replaceEachMatch(attributeEntityExpression(), text, [&](const platform::RegexMatch& m) {
    std::string_view entity = groupText(text, m, 0);
    if (entity == "&lt;") return std::string("<");
    if (entity == "&gt;") return std::string(">");
    if (entity == "&amp;") return std::string("&");
    if (entity == "&#39;") return std::string("'");
    return std::string("\"");
  });
}

// Gives nullopt for anything that is not one complete tag with the attributes its kind needs. The
// event copies what it keeps, so it does not depend on the input afterwards.
std::optional<SlackEvent> SlackEvent::parse(std::string_view input) {
  if (input.substr(0, 7) != "<slack_") return std::nullopt;
  detail::Utf8Text valid(input);
  std::string_view text = valid.view();
  auto parts = splitTag(text);
  if (!parts) return std::nullopt;
  auto kind = std::optional<Kind>(parts->kind);
  std::string_view body = parts->body;

  std::map<std::string, std::string, std::less<>> attributes;
  for (const auto& [name, value] : parts->attributes) {
    if (attributes.count(name) != 0) return std::nullopt;  // a repeated attribute
    attributes.emplace(std::string(name), decodeAttributeEntities(unescapeAttributeValue(value)));
  }

  static const char* const kCommon[] = {"channel", "channel_name", "thread_ts", "ts", "user", "user_name"};
  for (const char* name : kCommon) {
    // Only presence is required here; an empty value passes, and the label methods handle empty
    // names.
    if (attributes.find(std::string_view(name)) == attributes.end()) return std::nullopt;
  }
  if (*kind == Kind::message && attributes.find(std::string_view("mentions_you")) == attributes.end()) return std::nullopt;
  if (*kind == Kind::reaction && attributes.find(std::string_view("emoji")) == attributes.end()) return std::nullopt;

  // Absent optional attributes read as empty strings, so a missing mentions_you makes mentionsYou
  // false.
  auto attr = [&](std::string_view name) -> std::string {
    auto it = attributes.find(name);
    return it == attributes.end() ? std::string() : it->second;
  };

  SlackEvent event;
  event.kind = *kind;
  event.channel = attr("channel");
  event.channelName = attr("channel_name");
  event.threadTS = attr("thread_ts");
  event.ts = attr("ts");
  event.user = attr("user");
  event.userName = attr("user_name");
  event.mentionsYou = attr("mentions_you") == "true";
  event.emoji = attr("emoji");
  event.permalink = attr("permalink");
  event.text = std::string(body);
  if (*kind == Kind::message) {
    std::optional<platform::RegexMatch> list;
    try {
      list = fileListExpression().firstMatch(body);
    } catch (const platform::RegexLimitError&) {
      // A body the file-list search gives up on keeps its last lines as text: nothing is lost.
    }
    if (list) {
      std::string_view items = groupText(body, *list, 1);
      fileItemExpression().forEachMatch(items, [&](const platform::RegexMatch& m) {
        event.files.emplace_back(groupText(items, m, 1));
        return true;
      });
      // The match includes the blank line before the list, so that goes too: "Hi\n\n[/a/x.png]
      // [/b/y.pdf]" leaves the text "Hi" and the files "/a/x.png" and "/b/y.pdf".
      event.text = std::string(body.substr(0, list->range(0)->begin));
    }
  }
  return event;
}

// Only a message marked as mentioning you can yield an id: "<@U12|bot> hello" gives "U12".
// SlackNames uses the result as a candidate for botID.
std::optional<std::string> SlackEvent::leadingMentionID() const {
  if (kind != Kind::message || !mentionsYou) return std::nullopt;
  detail::Utf8Text valid(text);
  auto m = leadingMentionExpression().firstMatch(valid.view());
  if (!m || m->range(0)->begin != 0) return std::nullopt;
  return std::string(groupText(valid.view(), *m, 1));
}

SlackNames::SlackNames(const std::vector<SlackEvent>& events) {
  std::vector<std::string> botCandidates;
  for (const SlackEvent& event : events) {
    // A name carried by an event overwrites what is already stored, so the latest event wins.
    // Names from links in the text use try_emplace below and only fill gaps.
    if (!event.userName.empty()) users.insert_or_assign(event.user, event.userName);
    if (!event.channelName.empty()) channels.insert_or_assign(event.channel, event.channelName);
    if (auto mention = event.leadingMentionID()) botCandidates.push_back(std::move(*mention));
    if (event.text.find('|') != std::string::npos) {
      detail::Utf8Text valid(event.text);
      std::string_view text = valid.view();
      try {
        nameLinkExpression().forEachMatch(text, [&](const platform::RegexMatch& m) {
          std::string_view sigil = groupText(text, m, 1);
          std::string id(groupText(text, m, 2));
          std::string_view label = groupText(text, m, 3);
          if (sigil == "#") {
            // Labels are copied into strings because the views end with the local Utf8Text.
            channels.try_emplace(std::move(id), "#" + std::string(label));
          } else {
            users.try_emplace(std::move(id), std::string(label));
          }
          return true;
        });
      } catch (const platform::RegexLimitError&) {
        // A text the engine gives up on teaches the names found before that point.
      }
    }
  }
  // Runs after all events are read, since a name learned from a later event can still rule a
  // candidate out. The first mentioned id that has no known name becomes botID.
  for (const std::string& candidate : botCandidates) {
    if (users.find(candidate) == users.end()) {
      botID = candidate;
      break;
    }
  }
}

std::size_t SlackNames::hashValue() const {
  Hasher h;
  // Hashing the sizes keeps the two maps apart: one pair in users feeds 1, k, v, 0, while the same
  // pair in channels feeds 0, 1, k, v.
  h.combine(static_cast<std::uint64_t>(users.size()));
  for (const auto& [k, v] : users) {
    h.combine(k);
    h.combine(v);
  }
  h.combine(static_cast<std::uint64_t>(channels.size()));
  for (const auto& [k, v] : channels) {
    h.combine(k);
    h.combine(v);
  }
  h.combine(botID.has_value());
  if (botID) h.combine(*botID);
  return static_cast<std::size_t>(h.finalize());
}

std::size_t hashValue(const SlackEvent& e) {
  Hasher h;
  h.combine(static_cast<std::uint64_t>(e.kind));
  for (const std::string* s : {&e.channel, &e.channelName, &e.threadTS, &e.ts, &e.user, &e.userName}) h.combine(*s);
  h.combine(e.mentionsYou);
  h.combine(e.emoji);
  h.combine(e.text);
  // The count goes in before the names, which marks where the file list ends and permalink begins.
  h.combine(static_cast<std::uint64_t>(e.files.size()));
  for (const auto& f : e.files) h.combine(f);
  h.combine(e.permalink);
  return static_cast<std::size_t>(h.finalize());
}

// Prefers the name in the event itself, then the one SlackNames learned, and last the raw user id.
std::string SlackEvent::userLabel(const SlackNames& names) const {
  if (!userName.empty()) return userName;
  auto it = names.users.find(user);
  if (it != names.users.end()) return it->second;
  return user;
}

// Looks only in names and not at the event's own channelName; an unknown channel or an empty
// stored name falls back to the channel id.
std::string SlackEvent::channelLabel(const SlackNames& names) const {
  auto it = names.channels.find(channel);
  std::string label = (it != names.channels.end() && !it->second.empty()) ? it->second : channel;
  if (isThreadReply()) label += " \u00B7 thread";
  return label;
}

std::string SlackEvent::actionLabel(std::string_view input) {
  detail::Utf8Text valid(input);
  std::string_view text = valid.view();
  auto m = clickExpression().firstMatch(text);
  // Text without a leading quoted label is returned unchanged. Otherwise only the label is kept,
  // with its escapes undone.
  if (!m || m->range(0)->begin != 0) return std::string(input);
  return unescapeAttributeValue(groupText(text, *m, 1));
}

std::string SlackEvent::summaryText(const SlackNames& names) const {
  std::string label = userLabel(names);
  switch (kind) {
    case Kind::reaction: return label + " reacted " + SlackMrkdwn::emoji(emoji);
    case Kind::action: return label + " clicked " + actionLabel(text);
    case Kind::message: break;
  }
  std::string plain = SlackMrkdwn::plainText(text, names);
  // File names stand in only when the message has no plain text, so a message with both shows just
  // its text.
  if (plain.empty()) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i > 0) plain += ", ";
      plain += fileDisplayName(files[i]);
    }
  }
  return label + ": " + plain;
}

// Drops the directory and a hash suffix but keeps the extension:
// "/tmp/report_0123456789abcdef.pdf" becomes "report.pdf". A name without such a suffix is
// returned whole.
std::string SlackEvent::fileDisplayName(std::string_view path) {
  std::string name = lastPathComponent(path);
  detail::Utf8Text valid(name);
  std::string_view text = valid.view();
  auto m = fileHashSuffixExpression().firstMatch(text);
  if (!m) return std::string(text);
  auto r = *m->range(0);
  return std::string(text.substr(0, r.begin)) + std::string(groupText(text, *m, 1)) + std::string(text.substr(r.end));
}

// Returns the event's permalink only if it is a strictly valid https URL on the Slack host or a
// subdomain of it. Anything else, including an empty permalink, gives a redirect link built from
// the channel id.
std::string SlackEvent::permalinkURL() const {
  if (permalink.size() > 6 && permalink.compare(0, 6, "https:") == 0) {
    QUrl url(QString::fromStdString(permalink), QUrl::StrictMode);
    if (url.isValid() && url.scheme() == QLatin1String("https")) {
      std::string host = url.host(QUrl::FullyEncoded).toLower().toStdString();
      const std::string web(kSlackWebHost);
      // The character before the suffix must be a dot, so a host that merely ends in the same
      // letters does not pass. The size test also demands at least one character before that dot.
      bool onSlack = host == web ||
                     (host.size() > web.size() + 1 && host.compare(host.size() - web.size(), web.size(), web) == 0 &&
                      host[host.size() - web.size() - 1] == '.');
      if (onSlack) return permalink;
    }
  }
  // Percent-encoding keeps characters such as "&" in the channel from starting another query
  // parameter.
  QByteArray encoded = QUrl::toPercentEncoding(QString::fromStdString(channel));
  return "https://" + std::string(kSlackWebHost) + "/app_redirect?channel=" + encoded.toStdString();
}

bool isImageFileName(std::string_view name) {
  // Cutting to the last component first means a dot in a directory name does not count:
  // "a.png/readme" is not an image, while "photo.PNG" is, after lowercasing.
  std::string component = lastPathComponent(name);
  auto dot = component.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = platform::lowercased(std::string_view(component).substr(dot + 1));
  static const std::set<std::string, std::less<>> kImageExtensions = {"png",  "jpg", "jpeg", "gif",
                                                                       "webp", "svg", "avif", "bmp"};
  return kImageExtensions.count(ext) != 0;
}

// The limit counts grapheme clusters and includes the ellipsis: with limit 5, "abcdefg" becomes
// "abcd…" and "abcde" stays whole. A limit of 0 is treated as 1.
std::string truncatedWithEllipsis(std::string_view text, std::size_t limit) {
  if (limit == 0) limit = 1;
  detail::Utf8Text valid(text);
  std::string_view view = valid.view();
  std::size_t count = 0;
  std::size_t cut = 0;
  std::size_t pos = 0;
  while (pos < view.size()) {
    std::size_t next = platform::nextGraphemeBoundary(view, pos);
    ++count;
    if (count == limit) cut = pos;  // end of the first limit - 1 characters
    // Reached only once a character beyond the limit exists, so the loop stops there instead of
    // walking a long text to its end. Trimming avoids a space before the ellipsis: "abc defg" with
    // limit 5 gives "abc…".
    if (count > limit) {
      std::string_view kept = platform::trimmed(view.substr(0, cut), platform::CharacterSet::whitespaces);
      return std::string(kept) + "\u2026";
    }
    pos = next;
  }
  return std::string(view);
}

}  // namespace orvek
