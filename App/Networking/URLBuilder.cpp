/*
 * Builds request URLs by DrevanKit's rules and adds a share item to a link, giving nothing when
 * the link is unusable before or after the change.
 */
#include "App/Networking/URLBuilder.h"

namespace orvek::URLBuilder {

QUrl url(const std::string& base, const std::string& path, const std::vector<URLQueryItem>& queryItems) {
  return DrevanKit::DrevanURLBuilder::url(base, path, queryItems);
}

std::optional<QUrl> addingShareQuery(const std::string& urlText, const std::optional<std::string>& share) {
  QUrl url(QString::fromStdString(urlText), QUrl::StrictMode);
  // A relative link such as "a/b" is valid to QUrl, so the host test is what rejects it.
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  if (share) DrevanKit::DrevanURLBuilder::appendQueryItems(url, {URLQueryItem{"share", share}});
  if (!url.isValid()) return std::nullopt;
  return url;
}

}  // namespace orvek::URLBuilder
