/*
 * Recognises conversation links by taking the URL apart and giving up at the first piece that does
 * not fit. Absolute links yield a VM name and a slug or id, relative ones just a slug. Neither
 * function checks that the VM or conversation exists.
 */
#include "AppCore/DrevanConversationLink.h"

#include <QtCore/QStringList>

#include "AppCore/AppEnvironment.h"

namespace orvek::DrevanConversationLink {

std::optional<Parsed> parse(const QUrl& url) {
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  int defaultPort = 0;
  if (scheme == QLatin1String("https")) defaultPort = 443;
  else if (scheme == QLatin1String("http")) defaultPort = 80;
  else return std::nullopt;
  const std::string host = url.host().toLower().toStdString();
  if (host.empty()) return std::nullopt;
  // QUrl reports -1 when the link names no port.
  if (url.port() != -1 && url.port() != defaultPort) return std::nullopt;
  // Decoding comes before splitting, so "/c/a%2Fb" gives three pieces and is refused.
  const QStringList pieces = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (pieces.size() != 2 || pieces[0] != QLatin1String("c")) return std::nullopt;
  // Only the first suffix the host ends with counts.
  for (const auto& suffix : AppEnvironments::vmHostSuffixes()) {
    if (host.size() < suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    std::string rest = host.substr(0, host.size() - suffix.size());
    const std::string label = "." + std::string(kAgentHostLabel);
    // For example, "box1.drevan" is cut to "box1"; a dot still left after this means a deeper host
    // name, which is refused.
    if (rest.size() >= label.size() && rest.compare(rest.size() - label.size(), label.size(), label) == 0) {
      rest.resize(rest.size() - label.size());
    }
    if (rest.empty() || rest.find('.') != std::string::npos) return std::nullopt;
    return Parsed{std::move(rest), pieces[1].toStdString()};
  }
  return std::nullopt;
}

std::optional<std::string> relativeSlug(const QUrl& url) {
  const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
  // An absolute URL begins with its scheme and fails here. A query, fragment or percent escape
  // fails the character check below.
  if (text.rfind("/c/", 0) != 0 || text.size() == 3) return std::nullopt;
  std::string slug = text.substr(3);
  for (const unsigned char ch : slug) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                    ch == '-';
    if (!ok) return std::nullopt;
  }
  return slug;
}

}  // namespace orvek::DrevanConversationLink
