/*
 * Turns message data into the strings, cache keys and link decisions that the transcript's widgets
 * act on. Link handling is a chain: decide() gets a path from filePath(), two endpoints from
 * fileURL() and a cleaned name, then picks an action by extension; no path or no endpoint ends the
 * chain as inherited. The functions keep nothing between calls, apart from CountedCacheKeys, which
 * remembers the counted lines of one growing message.
 */
#include "App/Transcript/MessageGroupRules.h"

#include <QtCore/QLocale>
#include <QtCore/QUrlQuery>

#include <algorithm>
#include <array>

#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/GroupKindTable.h"
#include "Platform/Text.h"

namespace orvek {

namespace MessageGroupRules {

// A kind without a `drawn` test counts as drawn. When the test fails there is no plan, and
// MessageGroupView stays an empty widget.
std::optional<Plan> plan(const ChannelMessageGroup& group) {
  const GroupKindDescriptor& kind = groupKind(group.kind);
  if (kind.drawn && !kind.drawn(group)) return std::nullopt;
  return Plan{kind.kind, kind.verticalPadding};
}

std::string joinedDisplayText(const std::vector<MessageSnapshot>& messages) {
  std::string text;
  for (const auto& message : messages) {
    if (message.displayText().empty()) continue;
    // The separator depends on what was gathered so far, not on the message's index, so empty
    // messages leave no extra blank lines: "a", "", "b" gives "a\n\nb".
    if (!text.empty()) text += "\n\n";
    text += message.displayText();
  }
  return text;
}

// Results are looked up under the id of the call's own message. A missing name, summary or output
// shortens the entry but keeps it: a call with none of the three reads "$ tool".
std::string toolText(const std::vector<MessageSnapshot>& messages, const GroupToolResults& toolResults) {
  std::string text;
  for (const auto& message : messages) {
    if (!text.empty()) text += "\n\n";
    text += "$ " + message.toolName().value_or("tool");
    if (const auto& summary = message.toolInputSummary(); summary && !summary->empty()) text += "\n" + *summary;
    if (const auto result = toolResults.find(message.messageID()); result != toolResults.end()) {
      if (const auto& output = result->second.toolResultText(); output && !output->empty()) text += "\n" + *output;
    }
  }
  return text;
}

// A call without a result yet is plain, so the same call can move to `rich` when the run is split
// again with its result present.
ToolSplit splitTools(const std::vector<MessageSnapshot>& messages, const GroupToolResults& toolResults) {
  ToolSplit split;
  for (const auto& message : messages) {
    const auto result = toolResults.find(message.messageID());
    const bool rich = result != toolResults.end() &&
                      (result->second.screenshotPath().has_value() || result->second.outputIframe().has_value());
    (rich ? split.rich : split.plain).push_back(message);
  }
  return split;
}

QString generationLabel(std::int64_t generation) {
  return QStringLiteral("Generation %1").arg(generation);
}

QString generationAccessibilityLabel(std::int64_t generation) {
  return QStringLiteral("New generation %1. Older messages are kept here but no longer sent to the model.")
      .arg(generation);
}

std::string countedCacheKey(const MessageSnapshot& message) {
  return MarkdownCaches::messageKey(message.conversationID(), message.sequenceID(), message.displayText());
}

// Traced: "ab\ncd" stores "ab\n" with 3 characters and totals 3 + 2 = 5. When the text becomes
// "ab\ncdef", the stored lines match, counting starts at byte 3, and the total is 3 + 4 = 7.
std::string CountedCacheKeys::key(const MessageSnapshot& message) {
  const std::string& text = message.displayText();
  auto count = [&text](std::size_t from, std::size_t to) {
    return platform::graphemeCount(std::string_view(text).substr(from, to - from));
  };
  std::size_t from = 0;
  std::size_t total = 0;
  // A text that no longer begins with the remembered lines, such as an edited one, leaves `from`
  // and `total` at 0 and is counted whole.
  if (!lines_.empty() && text.size() >= lines_.size() && text.compare(0, lines_.size(), lines_) == 0) {
    from = lines_.size();
    total = linesCount_;
  }
  const auto feed = text.rfind('\n');
  if (feed != std::string::npos && feed + 1 > from) {
    total += count(from, feed + 1);
    from = feed + 1;
    lines_.assign(text, 0, from);
    linesCount_ = total;
  } else if (from == 0) {
    // Reached when the text has no line feed at all. A text that kept its stored lines but gained
    // no new line feed leaves the memory as it is.
    lines_.clear();
    linesCount_ = 0;
  }
  total += count(from, text.size());
  return MarkdownCaches::messageKey(message.conversationID(), message.sequenceID(), total);
}

// A plain substring test that may also pass text naming no file; decide() still judges the clicked
// link itself.
bool needsLinkHandler(std::string_view displayText) {
  return displayText.find("sandbox:") != std::string_view::npos || displayText.find("](") != std::string_view::npos;
}

}  // namespace MessageGroupRules

// ---- File links ----

namespace MessageFileLinks {

namespace {

// The part after the last dot: "a.tar.GZ" gives "gz", while "README" and "name." give nothing. A
// whole path works too: in "dir.d/file" the result is "d/file", which matches no entry of the
// tables below.
std::string lowerExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return {};
  std::string ext(name.substr(dot + 1));
  // std::tolower is undefined for negative values, so bytes above 0x7F must go in as unsigned
  // char.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// The first character that cannot belong to a scheme ends the scan: "mailto:x" has one,
// "docs/a:b.txt" has none because "/" comes first, and ":x" has none because nothing stands before
// the colon.
bool hasScheme(const QString& link) {
  // A scheme is letters, digits, "+", "-" and "." after a letter, ending in ":" before any "/", "?" or "#".
  for (qsizetype i = 0; i < link.size(); ++i) {
    const QChar c = link[i];
    if (c == QLatin1Char(':')) return i > 0;
    const bool ok = c.isLetter() || (i > 0 && (c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-') ||
                                              c == QLatin1Char('.')));
    // QChar::isLetter() accepts letters of other scripts too, hence the separate ASCII limit.
    if (!ok || c.unicode() > 0x7F) return false;
  }
  return false;
}

}  // namespace

std::optional<std::string> filePath(const QString& link) {
  if (link.startsWith(QStringLiteral("sandbox:"), Qt::CaseInsensitive)) {
    // 8 is the length of "sandbox:", so "sandbox:/tmp/a%20b.txt" gives "/tmp/a b.txt".
    const QString path = QUrl::fromPercentEncoding(link.mid(8).toUtf8());
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
  }
  if (link.isEmpty() || hasScheme(link)) return std::nullopt;
  // Tested on the link as written, before decoding: "#a" is turned away as a page anchor, while
  // "%23a" names a file called "#a".
  for (const char* prefix : {"#", "?", "//", "/api/", "/c/"}) {
    if (link.startsWith(QLatin1String(prefix))) return std::nullopt;
  }
  return QUrl::fromPercentEncoding(link.toUtf8()).toStdString();
}

std::optional<QUrl> fileURL(const QString& link, const std::optional<std::string>& messageID,
                            const std::optional<std::string>& agentURL, bool forViewing) {
  const auto path = filePath(link);
  if (!path || !messageID || messageID->empty() || !agentURL) return std::nullopt;
  QUrl url(QString::fromStdString(*agentURL), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
    return std::nullopt;
  // "Relative" means written without "sandbox:", so "/home/a.png" counts as well.
  const bool relative = !link.startsWith(QStringLiteral("sandbox:"), Qt::CaseInsensitive);
  const std::string ext = lowerExtension(*path);
  static constexpr std::array<std::string_view, 6> kViewable = {"png", "jpg", "jpeg", "gif", "webp", "heic"};
  const bool viewable =
      forViewing && relative && std::find(kViewable.begin(), kViewable.end(), ext) != kViewable.end();
  // Taken in encoded form because the path is set again in strict mode, next to an id that is
  // already encoded.
  QString base = url.path(QUrl::FullyEncoded);
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  // The message id is one encoded path segment, so it can never climb out of the endpoint.
  const QString id = QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(*messageID)));
  url.setPath(base + QStringLiteral("/api/message/") + id + (viewable ? QStringLiteral("/file") : QStringLiteral("/download")),
              QUrl::StrictMode);
  QString query = QStringLiteral("path=") + QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(*path), "/"));
  query.replace(QLatin1Char('+'), QStringLiteral("%2B"));
  url.setQuery(query, QUrl::StrictMode);
  // Drops a fragment the agent URL may have had; setQuery() has already replaced its query.
  url.setFragment(QString());
  return url;
}

bool isBinaryFileName(std::string_view name) {
  static constexpr std::array<std::string_view, 31> kBinary = {
      "sqlite", "sqlite3", "db",  "duckdb", "parquet", "arrow", "pcap", "pcapng", "tgz", "zst", "xz",
      "bz2",    "7z",      "rar", "whl",    "deb",     "rpm",   "apk",  "bin",    "exe", "dmg", "pkg",
      "so",     "dylib",   "a",   "o",      "wasm",    "img",   "iso",  "qcow2",  "raw"};
  const std::string ext = lowerExtension(name);
  return !ext.empty() && std::find(kBinary.begin(), kBinary.end(), ext) != kBinary.end();
}

bool isImageFileName(std::string_view name) {
  // "tiff" and "bmp" are missing from fileURL()'s list, so a decision for them says imageViewer
  // with a fileURL that ends in "/download".
  static constexpr std::array<std::string_view, 8> kImages = {"png", "jpg", "jpeg", "gif", "webp", "heic", "tiff", "bmp"};
  const std::string ext = lowerExtension(name);
  return std::find(kImages.begin(), kImages.end(), ext) != kImages.end();
}

Decision decide(const QString& link, const std::optional<std::string>& messageID,
                const std::optional<std::string>& agentURL, bool hasViewerTabs) {
  Decision decision;
  const auto path = filePath(link);
  if (!path) return decision;
  const auto download = fileURL(link, messageID, agentURL, false);
  const auto file = fileURL(link, messageID, agentURL, true);
  if (!download || !file) return decision;
  const auto name = MessageFileOpening::safeFileName(*path);
  if (!name) {
    // Returns before the URLs and name are filled in, so a refused decision carries nothing to
    // fetch.
    decision.action = Action::refused;
    return decision;
  }
  decision.downloadURL = *download;
  decision.fileURL = *file;
  decision.name = name->toStdString();
  // Viewer tabs matter just for names in neither table: "disk.iso" is a download with or without
  // them, while "notes.md" becomes viewerTab with them and openFile without.
  if (isBinaryFileName(decision.name)) {
    decision.action = Action::download;
  } else if (isImageFileName(decision.name)) {
    decision.action = Action::imageViewer;
  } else if (hasViewerTabs) {
    decision.action = Action::viewerTab;
  } else {
    decision.action = Action::openFile;
  }
  return decision;
}

}  // namespace MessageFileLinks

}  // namespace orvek
