/*
 * Supplies what the message-to-user and notice rows need besides their widgets. For an attached
 * file it builds the agent URL, whose "path" query the opening code reads back to name the
 * downloaded copy. For typed text, a character count and the elapsed time give a visible count,
 * which is turned into hidden spans over the full text. For a background-job notice it builds a
 * synthetic command and its result.
 */
#include "App/Transcript/MessageUserParts.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTextBoundaryFinder>
#include <QtCore/QUrlQuery>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "App/Networking/API/PathSegment.h"
#include "App/Networking/Net.h"
#include "App/Networking/RemoteImage.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Text.h"
#include "Platform/UserDefaults.h"

namespace orvek {

// ---- attachment URLs ----

std::optional<QUrl> MessageUserAttachmentURL::make(const MessageUserCall& call, const MessageUserAttachment& attachment,
                                                  const std::optional<std::string>& agentURL, bool download) {
  if (!call.resultMessageID || !agentURL) return std::nullopt;
  QUrl url(QString::fromStdString(*agentURL), QUrl::StrictMode);
  // A relative string or one without a host can parse as a valid QUrl, so scheme and host are
  // required separately.
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
  const auto segment = PathSegment::encoded(*call.resultMessageID);
  if (!segment) return std::nullopt;
  QString path = url.path(QUrl::FullyEncoded);
  // A base path of "/base/" loses its slash here, so the join gives "/base/api/message/..." and
  // not a double slash.
  if (path.endsWith(QLatin1Char('/'))) path.chop(1);
  path += QStringLiteral("/api/message/") + QString::fromStdString(*segment) + QStringLiteral("/attachment");
  // The path is already percent-encoded. Tolerant mode keeps those escapes, whereas setPath's
  // default decoded mode would turn each "%" into "%25".
  url.setPath(path, QUrl::TolerantMode);
  // Characters that would split the query are escaped: a file "a&b.txt" travels as
  // "path=a%26b.txt". Those in the second argument stay literal.
  QString query = QStringLiteral("path=") +
                  QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(attachment.path), "/:@!$'()*,;"));
  if (download) query += QStringLiteral("&download=1");
  // A plus sign in a query reads as a space to the server: it always travels encoded.
  query.replace(QLatin1Char('+'), QStringLiteral("%2B"));
  url.setQuery(query, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

// ---- opening files ----

std::optional<QString> MessageFileOpening::safeFileName(std::string_view path) {
  // "logs/run.txt" gives "run.txt"; a path ending in a slash, such as "logs/", leaves an empty
  // component and gives none.
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  for (const char c : last) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '\\') return std::nullopt;
  }
  const QString name = QString::fromUtf8(last.data(), static_cast<qsizetype>(last.size()));
  // The byte loop covers ASCII only. This pass works on the decoded text and also refuses the
  // control characters above ASCII and invisible format characters such as direction overrides,
  // which can make a name display differently from what it is.
  for (const QChar c : name) {
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) return std::nullopt;
  }
  return name;
}

bool MessageFileOpening::opensWithDefaultApplication(const QString& name) {
  static const std::set<QString> inert = {
      "pdf",  "png", "jpg", "jpeg", "gif", "webp", "bmp", "avif", "tif", "tiff", "heic", "txt", "md",
      "csv",  "tsv", "log", "json", "xml", "yaml", "yml", "mp3",  "wav", "ogg",  "flac", "m4a", "mp4",
      "mov",  "webm", "mkv", "odt", "ods", "odp", "docx", "xlsx", "pptx", "rtf", "epub",
  };
  // Lower-casing lets "REPORT.PDF" match the list. A name without a suffix, such as "Makefile",
  // gives an empty string and is shown in its folder.
  const QString suffix = QFileInfo(name).suffix().toLower();
  // "report.pdf.desktop" names a launcher: only the last suffix counts, and it must be one of the inert types.
  return !suffix.isEmpty() && inert.count(suffix) > 0;
}

// The parameters are taken by value because the coroutine goes on using them after it suspends for
// the download. The result starts as failed, so every early return after the name check reports
// failure without setting an outcome.
QCoro::Task<MessageFileOpening::Result> MessageFileOpening::open(QUrl url, std::optional<std::string> token,
                                                                std::optional<std::string> agentURL, Open open,
                                                                QString tempRoot) {
  Result result;
  // The name is settled before any request is made, so a refused one costs no download.
  const auto name = safeFileName(QUrlQuery(url).queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded).toStdString());
  if (!name) {
    result.outcome = Outcome::refused;
    co_return result;
  }
  platform::UrlRequest request(url, platform::UrlCachePolicy::bypassCache, 60);
  const bool sameOrigin = agentURL && isSameOrigin(url, QUrl(QString::fromStdString(*agentURL)));
  if (token && sameOrigin && platform::mayCarryBearerToken(url)) request.setHeader("Authorization", "Bearer " + *token);
  Net::CallOptions options;
  options.note = "messageFile";
  Net::DataResult answer;
  try {
    // Only UrlError becomes a failed result; another exception passes on to whoever awaits the
    // task.
    answer = co_await Net::data(request, options);
  } catch (const platform::UrlError&) {
    co_return result;
  }
  // The status is stored before it is tested, so a 404 reaches the caller as a failed outcome with
  // status 404.
  result.status = answer.response.statusCode;
  if (answer.response.statusCode != 200) co_return result;
  if (tempRoot.isEmpty()) tempRoot = QDir::tempPath();
  // mkdtemp replaces the trailing X characters in this buffer, so afterwards the pattern holds the
  // name of the folder it made.
  QByteArray pattern = QDir(tempRoot).filePath(QStringLiteral("orvek-file-XXXXXX")).toLocal8Bit();
  if (!mkdtemp(pattern.data())) co_return result;  // a new folder, owner-only (0700)
  const QString folder = QString::fromLocal8Bit(pattern);
  const QString filePath = QDir(folder).filePath(*name);
  QFile file(filePath);
  // NewOnly makes the open fail if the file already exists, so nothing is overwritten.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) co_return result;
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const bool written = file.write(answer.data) == answer.data.size();
  // The file is closed before its URL is handed on, so that buffered bytes are flushed before
  // another application reads it.
  file.close();
  if (!written) co_return result;
  result.filePath = filePath;
  if (opensWithDefaultApplication(*name)) {
    result.outcome = Outcome::opened;
    if (open) open(QUrl::fromLocalFile(filePath));
  } else {
    result.outcome = Outcome::revealed;
    if (open) open(QUrl::fromLocalFile(folder));
  }
  co_return result;
}

// ---- typing ----

double MessageUserTyping::duration(std::size_t characters, std::optional<double> override) {
  // The override is returned as it is, without the one-second cap. Otherwise 30 characters take
  // 0.2 seconds, and 150 or more take one second.
  if (override) return *override;
  return std::min(static_cast<double>(characters) / 150.0, 1.0);
}

std::size_t MessageUserTyping::visibleCharacterCount(std::size_t total, double elapsed, std::optional<double> override) {
  const double d = duration(total, override);
  if (d > 0 && elapsed < d) {
    // With 300 characters, an override of 2 and 0.5 seconds elapsed, this gives 75. The clamp
    // turns a negative elapsed time into 0. A zero duration skips this branch, which also avoids
    // dividing by zero, and shows the whole text.
    const double shown = std::trunc(elapsed * static_cast<double>(total) / d);
    return static_cast<std::size_t>(std::clamp(shown, 0.0, static_cast<double>(total)));
  }
  return total;
}

std::optional<double> MessageUserTyping::secondsOverride(const platform::UserDefaults& defaults,
                                                         const std::vector<std::string>& arguments) {
  const double value = defaults.doubleForKey("UITest.MessageUserTypingSeconds");
  // Written as a negated comparison so that NaN is rejected along with zero and negative values.
  if (!(value > 0)) return std::nullopt;
  if (std::find(arguments.begin(), arguments.end(), "-UITestFixtureMode") == arguments.end()) return std::nullopt;
  return value;
}

// Counts what a reader sees as one character: "e" followed by a combining accent is two UTF-16
// units but counts once. revealed steps by the same boundaries, so counts from here can be passed
// to it.
std::size_t MessageUserTyping::characterCount(const QString& text) {
  if (text.isEmpty()) return 0;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  std::size_t count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

MessageUserTyping::Styled MessageUserTyping::styled(const MessageUserRichText& rich) {
  Styled out;
  for (const auto& run : rich.runs) {
    const QString piece = QString::fromStdString(run.text);
    // The span is added before the piece is appended, so the current text size is its start. Runs
    // "Run " and "make", the second being code, give one span with start 4 and length 4. Plain
    // runs add no span.
    if (run.code || run.link) {
      out.spans.push_back({static_cast<int>(out.text.size()), static_cast<int>(piece.size()),
                           run.code ? unsigned(SelectableTextView::code) : 0u,
                           run.link ? QString::fromStdString(*run.link) : QString()});
    }
    out.text += piece;
  }
  return out;
}

MessageUserTyping::Styled MessageUserTyping::revealed(const Styled& text, std::size_t visible) {
  int cut = static_cast<int>(text.text.size());
  if (visible == 0) {
    cut = 0;
  } else {
    // Turns the character count into a UTF-16 offset, so the cut never falls inside a surrogate
    // pair or a combined character. If the text has fewer characters than asked for, the cut stays
    // at the end and the text is returned unchanged.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.text);
    std::size_t seen = 0;
    while (seen < visible && finder.toNextBoundary() != -1) ++seen;
    if (seen == visible && finder.position() >= 0) cut = static_cast<int>(finder.position());
  }
  if (cut >= text.text.size()) return text;
  Styled out{text.text, {}};
  // A span across the cut is split in two. For "see docs" with a link at start 4, length 4, and
  // six visible characters, the cut is 6: the link keeps start 4, length 2, and a hidden tail
  // without a link takes start 6, length 2.
  for (const auto& span : text.spans) {
    const int end = span.start + span.length;
    if (span.start < cut) {
      auto shown = span;
      shown.length = std::min(end, cut) - span.start;
      out.spans.push_back(shown);
    }
    if (end > cut) {
      auto tail = span;
      tail.start = std::max(span.start, cut);
      tail.length = end - tail.start;
      tail.link.clear();
      tail.styles |= SelectableTextView::hidden;
      out.spans.push_back(tail);
    }
  }
  // Text outside any span also has to be hidden, so one last span covers everything from the cut
  // to the end.
  out.spans.push_back({cut, static_cast<int>(text.text.size()) - cut, SelectableTextView::hidden, {}});
  return out;
}

// ---- notices ----

std::string NoticeJob::resultText(const MessageSnapshot& message, const DrevanWire::BackgroundJobNotice& job) {
  using State = DrevanWire::BackgroundJobNotice::State;
  const std::string tail = job.tail.value_or("");
  std::string text;
  switch (job.state()) {
    case State::finished: text = tail; break;
    case State::failed:
      text = "exit " + std::to_string(job.exitCode.value_or(0)) + " \u00b7 " + job.duration.value_or("") + "\n\n" + tail;
      break;
    case State::lost: text = "Lost (host rebooted or job killed)\n\n" + tail; break;
    // An unknown state has no wording of its own, so the notice's message text stands in and the
    // tail is left out.
    case State::unknown: text = message.displayText(); break;
  }
  return std::string(platform::trimmed(text));
}

NoticeJob NoticeJob::make(const MessageSnapshot& m, const DrevanWire::BackgroundJobNotice& job, const Label& label) {
  using State = DrevanWire::BackgroundJobNotice::State;
  NoticeJob out;
  // The suffixes keep the two synthetic messages distinct from the notice and from each other:
  // "m7" gives "m7#job" and "m7#job-result". The group id is also the call's message id.
  out.groupID = m.messageID() + "#job";
  const std::string input = job.command && !job.command->empty() ? *job.command : "background job " + job.id;
  MessageSnapshot::Fields call;
  call.messageID = out.groupID;
  call.conversationID = m.conversationID();
  call.vmName = m.vmName();
  // Call and result both take the notice's sequence, time and generation, so they hold the same
  // place in the conversation as the notice.
  call.sequenceID = m.sequenceID();
  call.createdAt = m.createdAt();
  call.generation = m.generation();
  call.type = "agent";
  call.isToolUse = true;
  call.toolName = "bash";
  call.toolInputSummary = input;
  out.call = MessageSnapshot(call);
  MessageSnapshot::Fields result;
  result.messageID = m.messageID() + "#job-result";
  result.conversationID = m.conversationID();
  result.vmName = m.vmName();
  result.sequenceID = m.sequenceID();
  result.createdAt = m.createdAt();
  result.generation = m.generation();
  result.type = "user";
  result.toolResultText = resultText(m, job);
  out.result = MessageSnapshot(result);
  // Without a label, "make test\nmake lint" is named "make test". With no newline, find gives npos
  // and substr takes the whole input. The substr temporary lasts until the end of the statement,
  // so it is still there when the name is copied.
  const std::string name = label ? label("bash", input) : std::string(platform::trimmed(input.substr(0, input.find('\n'))));
  switch (job.state()) {
    case State::finished: out.title = "Background job finished: " + name; break;
    case State::failed:
      out.title = "Background job failed (exit " + std::to_string(job.exitCode.value_or(0)) + "): " + name;
      break;
    case State::lost: out.title = "Background job lost: " + name; break;
    case State::unknown: out.title = "Background job: " + name; break;
  }
  return out;
}

}  // namespace orvek
