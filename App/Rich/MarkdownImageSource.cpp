/*
 * Decides what an image reference in Markdown points at and builds the source to show. resolve
 * sorts the trimmed text by its prefix: data URLs go to dataSource, other text with a scheme or a
 * leading "//" has to be a web URL, and the rest, "sandbox:" paths included, becomes an agent
 * request through messageFileAgentURL. The order of the tests matters, since "data:" and
 * "sandbox:" would pass hasScheme as well. A check that fails gives nullopt, not a partly filled
 * source.
 */
#include "App/Rich/MarkdownImageSource.h"

#include <QtCore/QRegularExpression>

#include <algorithm>
#include <cctype>

namespace orvek {

namespace {

std::string_view trimmedSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    // std::tolower is defined for unsigned char values, so a char that may be negative is cast
    // first.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// Letters, digits, "+", "." and "-" may follow the first letter up to the colon. In
// "notes/a:b.png" the slash ends the scan before the colon, so it stays a path.
bool hasScheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ':') return true;
    if (!std::isalnum(c) && c != '+' && c != '.' && c != '-') return false;
  }
  return false;
}

bool isBase64Alphabet(std::string_view payload) {
  // Characters of the standard alphabet, then at most two "=" at the end, in blocks of four.
  if (payload.size() % 4 != 0) return false;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const auto c = static_cast<unsigned char>(payload[i]);
    if (c == '=') {
      ++padding;
      continue;
    }
    // A character after the padding, as in "ab=c", is refused.
    if (padding > 0) return false;
    if (!std::isalnum(c) && c != '+' && c != '/') return false;
  }
  return padding <= 2;
}

std::optional<MarkdownImageSource> dataSource(std::string_view text) {
  if (!startsWithIgnoringCase(text, "data:image/")) return std::nullopt;
  // The limit covers the whole URL and is tested before the payload is scanned, copied and
  // decoded.
  if (text.size() > MarkdownImageSource::kMaxDataURLLength) return std::nullopt;
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  if (!text.substr(0, comma).ends_with(";base64")) return std::nullopt;
  const std::string_view payload = text.substr(comma + 1);
  if (!isBase64Alphabet(payload)) return std::nullopt;
  const auto decoded = QByteArray::fromBase64Encoding(
      QByteArray(payload.data(), static_cast<qsizetype>(payload.size())), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return MarkdownImageSource::inlineData(*decoded);
}

}  // namespace

std::optional<QUrl> messageFileAgentURL(std::string_view drevanURL, std::string_view messageID,
                                        std::string_view endpoint, const std::string& filePath) {
  QUrl url(QString::fromUtf8(drevanURL.data(), static_cast<qsizetype>(drevanURL.size())), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
  QString path = url.path(QUrl::FullyEncoded);
  // An agent path of just "/" becomes empty here, so that the joined path does not start with a
  // double slash.
  if (path.endsWith(QLatin1Char('/'))) path.chop(1);
  path += QStringLiteral("/api/message/") +
          QString::fromLatin1(
              QUrl::toPercentEncoding(QString::fromUtf8(messageID.data(), static_cast<qsizetype>(messageID.size())))) +
          QLatin1Char('/') + QString::fromUtf8(endpoint.data(), static_cast<qsizetype>(endpoint.size()));
  // The id is already escaped, "a/b" as "a%2Fb", which keeps it one path segment. TolerantMode
  // reads such escapes as they are, where DecodedMode would escape the "%" again.
  url.setPath(path, QUrl::TolerantMode);
  // "&", "=" and "#" are not among the characters left bare, so "/a&b.png" gives path=/a%26b.png
  // and stays one query item.
  QString query = QStringLiteral("path=") +
                  QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(filePath), "/:@!$'()*,;"));
  query.replace(QLatin1Char('+'), QStringLiteral("%2B"));
  url.setQuery(query, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

std::optional<MarkdownImageSource> MarkdownImageSource::resolve(std::string_view source,
                                                                const std::optional<std::string>& messageID,
                                                                const std::optional<std::string>& drevanURL) {
  const std::string_view text = trimmedSpacesAndTabs(source);
  if (text.empty()) return std::nullopt;
  if (startsWithIgnoringCase(text, "data:")) return dataSource(text);
  std::string_view path = text;
  if (text.starts_with("sandbox:")) {
    path = text.substr(8);
  } else if (text.starts_with("//") || hasScheme(text)) {
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A "//host/a.png" reference has no scheme and so ends here, instead of being asked of the
    // agent as a file path.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return std::nullopt;
    return remote(url);
  }
  if (path.empty() || !messageID || !drevanURL) return std::nullopt;
  const auto url = messageFileAgentURL(*drevanURL, *messageID, "file", std::string(path));
  if (!url) return std::nullopt;
  return file(*url);
}

}  // namespace orvek
