#pragma once

// Images shown from the service or from a VM: tool screenshots, the image viewer, Markdown images, profile pictures.
//
//   auto result = co_await orvek::loadRemoteImageData(net, url,
//                                                     orvek::RemoteImageAccess{token, {serviceURL, agentURL}},
//                                                     "screenshot");
//   if (auto* shown = std::get_if<orvek::RemoteImageLoaded>(&result)) paint(shown->image);
//
// Decoded images stay in one process-wide cache bounded by cost (64 MiB; cost = the larger of width x height x 4 in
// points and the encoded size). URLs answered 404 or 410 are remembered for the life of the process and cost no
// further request until evictRemoteImage() forgets them. Decoding runs off the main thread.
//
// Credentials: the app token is attached only when the image URL has the scheme, host and port of one of the
// origins given with it (the account's service or agent), so a Markdown image pointing elsewhere never receives it.
// Answers fetched with a token bypass the shared HTTP cache: they are neither read from it nor stored in it.

#include <QCoroTask>
#include <QtCore/QByteArray>
#include <QtCore/QSizeF>
#include <QtCore/QUrl>
#include <QtGui/QImage>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "App/Networking/Net.h"
#include "Platform/Cancellation.h"
#include "Platform/Net/UrlError.h"

namespace orvek {

// A decoded bitmap and its size in points (pixels x 72 / the resolution the file records, 72 dpi when none).
struct DecodedImage {
  QImage image;
  QSizeF pointSize;
};

struct RemoteImageLoaded {
  DecodedImage image;
};
// The transfer's error, or none when the load was cancelled, the answer was not HTTP, the status was neither 2xx nor
// 404/410, or the bytes did not decode.
struct RemoteImageFailed {
  std::optional<platform::UrlError> error;
};
// The server answered 404 or 410, now or earlier.
struct RemoteImageMissing {};

using RemoteImageResult = std::variant<RemoteImageLoaded, RemoteImageFailed, RemoteImageMissing>;

// The app token and the origins it belongs to.
struct RemoteImageAccess {
  std::string token;
  std::vector<QUrl> origins;
};

inline constexpr double kRemoteImageTimeoutSeconds = 15;
inline constexpr std::int64_t kRemoteImageCacheCostLimit = 64 * 1024 * 1024;

// True when `url` has the scheme, host and port (default ports filled in) of `origin`.
bool isSameOrigin(const QUrl& url, const QUrl& origin);

// Loads an image (main thread) through the HTTP path's services `net`. `note` labels the exchange in the network
// inspector.
QCoro::Task<RemoteImageResult> loadRemoteImageData(Net::ServicesPtr net, QUrl url,
                                                   std::optional<RemoteImageAccess> access = std::nullopt,
                                                   std::optional<std::string> note = std::nullopt,
                                                   platform::CancellationToken cancellation = {});

// Forgets the URL: its decoded image, its missing mark and the shared HTTP cache's stored answer. Any thread.
void evictRemoteImage(const QUrl& url);

// Gives memory back when the system runs short of it: short of memory (a warning), the decoded images keep the most
// recently used half of their cost; critically short, none. Images on screen stay with their views, and the next
// load of a dropped one decodes it again. Any thread.
void shrinkRemoteImageCache(bool critical);
// The total cost of the decoded images held now. Any thread.
std::int64_t remoteImageCacheCost();

// Decodes the first image of the bytes; nothing when they are not an image. Any thread.
std::optional<DecodedImage> decodeImageData(const QByteArray& bytes);

// The cache cost of an image decoded from `encodedBytes` bytes.
std::int64_t remoteImageCost(const DecodedImage& image, std::int64_t encodedBytes);

}  // namespace orvek
