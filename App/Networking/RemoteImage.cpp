#include "App/Networking/RemoteImage.h"


#include <mutex>
#include <set>

#include <QtCore/QCryptographicHash>

#include "App/Networking/ImageCostCache.h"
#include "App/Networking/ImageData.h"
#include "App/Networking/Net.h"
#include "Platform/MainQueue.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

namespace {

CostLruCache<std::string, DecodedImage>& decodedImages() {
  static auto* cache = new CostLruCache<std::string, DecodedImage>(kRemoteImageCacheCostLimit);
  return *cache;
}

// Keys (see keyOf) that answered 404 or 410.
struct MissingSet {
  std::mutex lock;
  std::set<std::string> urls;
};

MissingSet& missingSet() {
  static auto* set = new MissingSet;
  return *set;
}

std::string urlText(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

// The cache key of an answer: the URL and whose credentials fetched it. An image fetched with an account's token is
// that account's alone (another account, or a caller without a token, must ask the server itself); the token enters
// only as a digest. Every key of a URL begins with its text and a line break, which a URL never holds.
std::string keyOf(const QUrl& url, const std::string& token) {
  std::string key = urlText(url) + "\n";
  if (!token.empty()) {
    key += QCryptographicHash::hash(QByteArray::fromStdString(token), QCryptographicHash::Sha256).toHex().toStdString();
  }
  return key;
}

bool isMissing(const std::string& key) {
  auto& missing = missingSet();
  std::lock_guard lock(missing.lock);
  return missing.urls.count(key) > 0;
}

void setMissing(const std::string& key, bool gone) {
  auto& missing = missingSet();
  std::lock_guard lock(missing.lock);
  if (gone) {
    missing.urls.insert(key);
  } else {
    missing.urls.erase(key);
  }
}

bool tokenMayGoTo(const QUrl& url, const RemoteImageAccess& access) {
  if (access.token.empty()) return false;
  for (const auto& origin : access.origins) {
    if (isSameOrigin(url, origin)) return true;
  }
  return false;
}

}  // namespace

bool isSameOrigin(const QUrl& url, const QUrl& origin) {
  if (!url.isValid() || !origin.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme != origin.scheme().toLower()) return false;
  if (url.host().compare(origin.host(), Qt::CaseInsensitive) != 0) return false;
  const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
  return url.port(defaultPort) == origin.port(defaultPort);
}

QCoro::Task<RemoteImageResult> loadRemoteImageData(Net::ServicesPtr net, QUrl url,
                                                   std::optional<RemoteImageAccess> access,
                                                   std::optional<std::string> note,
                                                   platform::CancellationToken cancellation) {
  const bool withToken = access && tokenMayGoTo(url, *access);
  const std::string key = keyOf(url, withToken ? access->token : std::string());
  if (auto cached = decodedImages().get(key)) co_return RemoteImageLoaded{std::move(*cached)};
  if (isMissing(key)) co_return RemoteImageMissing{};

  platform::UrlRequest request(url, platform::UrlCachePolicy::useProtocolCachePolicy, kRemoteImageTimeoutSeconds);
  if (withToken) {
    request.setHeader("Authorization", "Bearer " + access->token);
    // An answer meant for one account must not be served from, or left in, the cache every account shares.
    request.cachePolicy = platform::UrlCachePolicy::bypassCache;
  }

  Net::DataResult result;
  try {
    Net::CallOptions options;
    options.note = std::move(note);
    options.cancellation = cancellation;
    result = co_await Net::data(std::move(net), std::move(request), std::move(options));
  } catch (const platform::UrlError& error) {
    if (error.code() == platform::UrlErrorCode::cancelled) co_return RemoteImageFailed{};
    co_return RemoteImageFailed{error};
  } catch (const platform::CancellationError&) {
    co_return RemoteImageFailed{};
  }

  const platform::UrlResponse& response = result.response;
  if (!response.isHttp) co_return RemoteImageFailed{};
  const int status = response.statusCode;
  if (status >= 200 && status <= 299) {
    const QByteArray bytes = result.data;
    auto decode = [bytes] { return decodeImageData(bytes); };  // named: see ImageAttachment::attachments
    std::optional<DecodedImage> decoded = co_await platform::runOn(imageWorkExecutor(), std::move(decode));
    if (!decoded) co_return RemoteImageFailed{};
    decodedImages().insert(key, *decoded, remoteImageCost(*decoded, bytes.size()));
    setMissing(key, false);
    co_return RemoteImageLoaded{std::move(*decoded)};
  }
  if (status == 404 || status == 410) {
    setMissing(key, true);
    co_return RemoteImageMissing{};
  }
  co_return RemoteImageFailed{};
}

void evictRemoteImage(const QUrl& url) {
  // Every account's copy and mark.
  const std::string prefix = urlText(url) + "\n";
  decodedImages().removeIf([&](const std::string& key) { return key.starts_with(prefix); });
  {
    auto& missing = missingSet();
    std::lock_guard lock(missing.lock);
    for (auto it = missing.urls.lower_bound(prefix); it != missing.urls.end() && it->starts_with(prefix);) {
      it = missing.urls.erase(it);
    }
  }
  // The shared HTTP cache belongs to the main thread.
  if (platform::isMainThread()) {
    platform::UrlCache::removeCachedResponse(url);
  } else {
    platform::postToMain([url] { platform::UrlCache::removeCachedResponse(url); });
  }
}

void shrinkRemoteImageCache(bool critical) {
  auto& cache = decodedImages();
  if (critical) {
    cache.removeAll();
  } else {
    cache.trimTo(cache.totalCost() / 2);
  }
}

std::int64_t remoteImageCacheCost() { return decodedImages().totalCost(); }

}  // namespace orvek
