// The decoded remote images under memory pressure, read from a pressure file the test writes: a warning halves the
// image cache, a critical reading empties it, and a dropped image is fetched and decoded again on its next load.

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtGui/QImage>

#include "App/Networking/ClientIdentity.h"
#include "App/Networking/NetInspector.h"
#include "App/Networking/RemoteImage.h"
#include "App/Services/MemoryPressure.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace {

QByteArray pngOf(int width, int height, QRgb colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  image.save(&out, "PNG");
  return out.data();
}

constexpr const char* kCalm = "some avg10=0.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n";
constexpr const char* kShort = "some avg10=25.00 avg60=0 avg300=0 total=0\nfull avg10=2.00 avg60=0 avg300=0 total=0\n";
constexpr const char* kCritical = "some avg10=60.00 avg60=0 avg300=0 total=0\nfull avg10=30.00 avg60=0 avg300=0 total=0\n";

}  // namespace

TEST(ImageCacheRelief, APressureFileShrinksTheDecodedImagesAndCriticalEmptiesThem) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  testsupport::LoopbackHttpServer server;
  const auto net =
      orvek::Net::makeServices({}, std::make_shared<orvek::NetInspector>(), orvek::ClientIdentity::current());
  // Four images of one size, so of one cost each. Their answers are not kept by the HTTP cache, so a load the image
  // cache cannot answer reaches the server.
  const std::vector<std::string> paths = {"/a.png", "/b.png", "/c.png", "/d.png"};
  const std::string png = pngOf(100, 100, 0xff3366).toStdString();
  for (const auto& path : paths) server.route("GET", path, testsupport::HttpReply::text(200, png, "image/png"));
  auto load = [&](const std::string& path) {
    return testsupport::runTask(vs, orvek::loadRemoteImageData(net, server.url(path)));
  };
  auto requestsTo = [&](const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  };
  orvek::shrinkRemoteImageCache(true);  // from empty: images of earlier tests do not count
  ASSERT_TRUE(std::holds_alternative<orvek::RemoteImageLoaded>(load(paths[0])));
  const std::int64_t one = orvek::remoteImageCacheCost();
  ASSERT_GT(one, 0);
  for (const auto& path : paths) ASSERT_TRUE(std::holds_alternative<orvek::RemoteImageLoaded>(load(path))) << path;
  const std::int64_t full = orvek::remoteImageCacheCost();
  ASSERT_EQ(full, 4 * one);

  testsupport::TempDir dir;
  const auto file = dir.writeFile("memory", kCalm);
  orvek::MemoryPressure pressure(file, platform::seconds(5));
  auto relief = orvek::relieveRemoteImageCacheUnderPressure(pressure);
  vs.advance(5.0);
  EXPECT_EQ(orvek::remoteImageCacheCost(), full) << "no pressure, nothing dropped";

  // Short of memory: the two most recently used images stay.
  dir.writeFile("memory", kShort);
  vs.advance(5.0);
  vs.runUntilIdle();
  EXPECT_EQ(orvek::remoteImageCacheCost(), full / 2);
  ASSERT_TRUE(std::holds_alternative<orvek::RemoteImageLoaded>(load("/d.png")));
  ASSERT_TRUE(std::holds_alternative<orvek::RemoteImageLoaded>(load("/a.png")));
  EXPECT_EQ(requestsTo("/d.png"), 1u) << "kept: answered from the image cache";
  EXPECT_EQ(requestsTo("/a.png"), 2u) << "dropped: fetched and decoded again";

  // Critically short: nothing is kept.
  dir.writeFile("memory", kCritical);
  vs.advance(5.0);
  vs.runUntilIdle();
  EXPECT_EQ(orvek::remoteImageCacheCost(), 0);

  // Once the subscription is gone, pressure leaves the cache alone.
  ASSERT_TRUE(std::holds_alternative<orvek::RemoteImageLoaded>(load("/b.png")));
  relief.reset();
  dir.writeFile("memory", kCalm);
  vs.advance(5.0);
  pressure.trigger(orvek::MemoryPressure::Level::critical);
  vs.runUntilIdle();
  EXPECT_EQ(orvek::remoteImageCacheCost(), one);
  orvek::shrinkRemoteImageCache(true);
}
