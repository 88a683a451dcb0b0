/*
 * Covers the way from raw image bytes to an attachment, the point size of decoded images, and the
 * cache that holds values within a cost limit. Most tests build their input in memory with the
 * image fixtures, so format, size, resolution and orientation are known exactly. The attachment
 * tests pass a byte limit to make, which decides between keeping the input bytes and re-encoding
 * them as JPEG. A very small limit is therefore used to force the re-encoding path.
 */
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QMimeData>
#include <QtGui/QColor>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "App/Composer/ImageAttachment.h"
#include "App/Networking/ImageCostCache.h"
#include "App/Networking/ImageData.h"
#include "App/Networking/RemoteImage.h"
#include "ImageFixtures.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace orvek {
namespace {


// Encodes directly through Qt, independently of ImageAttachment, to give reference bytes for a
// known quality.
QByteArray jpegQuality(const QImage& image, int quality) {
  QBuffer out;
  out.open(QIODevice::WriteOnly);
  QImageWriter writer(&out, "jpeg");
  writer.setQuality(quality);
  EXPECT_TRUE(writer.write(image));
  return out.data();
}

QImage decoded(const QByteArray& bytes) { return QImage::fromData(bytes); }

// A PNG whose header claims a width of 0.
QByteArray withZeroWidth(QByteArray png) {
  // A PNG starts with an 8-byte signature, then the 4-byte length and 4-byte type of its header
  // chunk, so the width is in bytes 16 to 19. The signature stays intact, and the data is still
  // recognised as PNG.
  for (int i = 16; i < 20; ++i) png[i] = 0;
  return png;
}

ImageAttachment attachmentOf(const QByteArray& bytes, std::int64_t limit = ImageAttachment::kNoLimit) {
  auto made = ImageAttachment::make(bytes, limit);
  // On an error the failure is recorded and a default attachment returned, so the calling test
  // goes on with empty data instead of stopping here.
  if (auto* error = std::get_if<ImageAttachmentError>(&made)) {
    ADD_FAILURE() << error->message;
    return {};
  }
  return std::get<ImageAttachment>(std::move(made));
}

TEST(ImageAttachmentTest, SmallPngAndJpegGoUnchangedEverythingElseBecomesJpeg) {
  // Noise hardly compresses, so the PNG size follows from the pixels: 500 x 500 x 3 bytes is
  // 750,000, and 650 x 650 x 3 is 1,267,500. The two images thus fall on either side of the limit,
  // which the assertions below confirm.
  const QByteArray smallPng = imagefixtures::encoded(imagefixtures::noise(500, 500), "png");    // ~750 kB
  const QByteArray largePng = imagefixtures::encoded(imagefixtures::noise(650, 650), "png");    // ~1.27 MB
  const QByteArray jpeg = imagefixtures::encoded(imagefixtures::noise(300, 200), "jpeg");
  const QByteArray bmp = imagefixtures::encoded(imagefixtures::noise(64, 48), "bmp");
  ASSERT_LT(smallPng.size(), 1'000'000);
  ASSERT_GT(largePng.size(), 1'000'000);

  struct Case {
    const char* name;
    QByteArray bytes;
    std::int64_t limit;
    bool unchanged;
    std::string ext;
    QSize pixels;
  };
  // The limit decides whether a PNG or JPEG is kept as it is; it does not bound the result. With a
  // limit of 10 the JPEG is encoded again and still accepted, though it is far larger than 10
  // bytes. BMP is converted even without a limit.
  const Case cases[] = {
      {"png within the limit", smallPng, 1'000'000, true, "png", {500, 500}},
      {"png over the limit", largePng, 1'000'000, false, "jpg", {650, 650}},
      {"png without a limit", largePng, ImageAttachment::kNoLimit, true, "png", {650, 650}},
      {"jpeg within the limit", jpeg, 1'000'000, true, "jpg", {300, 200}},
      {"jpeg over the limit", jpeg, 10, false, "jpg", {300, 200}},
      {"bmp always", bmp, ImageAttachment::kNoLimit, false, "jpg", {64, 48}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageAttachment a = attachmentOf(c.bytes, c.limit);
    EXPECT_FALSE(a.id.isNull());
    EXPECT_EQ(a.ext, c.ext);
    // One comparison checks both directions: unchanged cases must match byte for byte, and the
    // others must differ.
    EXPECT_EQ(a.data == c.bytes, c.unchanged);
    if (!c.unchanged) {
      EXPECT_EQ(imagefixtures::formatOf(a.data), "jpeg");
    }
    EXPECT_EQ(decoded(a.data).size(), c.pixels);
    ASSERT_TRUE(a.thumbnail);
    EXPECT_LE(std::max(a.thumbnail->width(), a.thumbnail->height()), 300);
  }
  // Each call to make gives a new id, even for identical bytes, so the same picture can be
  // attached twice and told apart.
  EXPECT_NE(attachmentOf(jpeg).id, attachmentOf(jpeg).id);
}

TEST(ImageAttachmentTest, ReEncodingWritesQuality85) {
  // BMP is lossless and RGB32 has no alpha, so make starts from the same pixels as the reference
  // encoder and the outputs can be compared byte for byte.
  const QImage image = imagefixtures::noise(64, 48).convertToFormat(QImage::Format_RGB32);
  const ImageAttachment a = attachmentOf(imagefixtures::encoded(image, "bmp"));
  EXPECT_EQ(a.data, jpegQuality(image, 85));
  // Shows that the comparison above does react to the quality setting.
  EXPECT_NE(a.data, jpegQuality(image, 100));
}

TEST(ImageAttachmentTest, LargeImagesAreBoundedAndThumbnailsSmall) {
  QImage photo(4000, 3000, QImage::Format_RGB32);
  photo.fill(QColor(20, 120, 220));
  // The limit of 100 bytes forces re-encoding, and that is where the image is scaled down; a JPEG
  // within its limit would be kept with its bytes unchanged.
  const ImageAttachment a = attachmentOf(imagefixtures::encoded(photo, "jpeg"), 100);
  EXPECT_EQ(a.ext, "jpg");
  EXPECT_EQ(decoded(a.data).size(), QSize(2560, 1920));
  ASSERT_TRUE(a.thumbnail);
  EXPECT_EQ(a.thumbnail->size(), QSize(300, 225));
}

TEST(ImageAttachmentTest, RecordedOrientationIsAppliedToTheJpegAndTheThumbnail) {
  // 40 x 20 pixels: left half red, right half blue; the file says "rotate 90 degrees clockwise to show".
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(Qt::blue);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) image.setPixel(x, y, qRgb(255, 0, 0));
  }
  const QByteArray rotated = imagefixtures::withExif(imagefixtures::encoded(image, "jpeg"), imagefixtures::ExifFields{.orientation = 6});
  const ImageAttachment a = attachmentOf(rotated, 10);
  const QImage upright = decoded(a.data);
  // The quarter turn swaps the sides, 40x20 to 20x40. The encoded pixels must already be upright,
  // because the check would otherwise depend on the reader applying the orientation.
  ASSERT_EQ(upright.size(), QSize(20, 40));
  EXPECT_GT(qRed(upright.pixel(10, 5)), 200);   // the left half is now on top
  EXPECT_GT(qBlue(upright.pixel(10, 35)), 200);
  ASSERT_TRUE(a.thumbnail);
  EXPECT_EQ(a.thumbnail->size(), QSize(20, 40));
}

TEST(ImageAttachmentTest, UnusableBytesGiveAClearErrorAndNoAttachment) {
  struct Case {
    const char* name;
    QByteArray bytes;
    ImageAttachmentError::Reason reason;
    const char* inMessage;
  };
  // The reason separates two situations: notAnImage for bytes of no known format, including empty
  // input, and unreadable for a recognised format whose content fails. In the second, the message
  // must name the format.
  std::vector<Case> cases = {
      {"text", QByteArray("hello, not an image"), ImageAttachmentError::Reason::notAnImage, "not an image"},
      {"empty", QByteArray(), ImageAttachmentError::Reason::notAnImage, "not an image"},
      {"png with a broken header", withZeroWidth(imagefixtures::encoded(imagefixtures::noise(50, 50), "png")), ImageAttachmentError::Reason::unreadable,
       "PNG"},
  };
  // HEIF files are read through libheif: one that holds nothing but its file-type box cannot be read.
  cases.push_back({"heic", imagefixtures::heifHeader("heic"), ImageAttachmentError::Reason::unreadable, "HEIC"});
  // The main brand here is not a HEIF one, so recognition has to look through the compatible
  // brands too.
  cases.push_back({"heif listed as compatible", imagefixtures::heifHeader("isom", "mif1"),
                   ImageAttachmentError::Reason::unreadable, "HEIC"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = ImageAttachment::make(c.bytes, 1'000'000);
    ASSERT_TRUE(std::holds_alternative<ImageAttachmentError>(made));
    const auto& error = std::get<ImageAttachmentError>(made);
    EXPECT_EQ(error.reason, c.reason);
    EXPECT_NE(error.message.find(c.inMessage), std::string::npos) << error.message;
    // The call without a limit must refuse the same bytes, with an empty result instead of an
    // error.
    EXPECT_FALSE(ImageAttachment::fromImageData(c.bytes));
  }
}

TEST(ImageAttachmentTest, ListsKeepTheUsableBuffersInInputOrder) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  const QByteArray first = imagefixtures::encoded(imagefixtures::noise(10, 10), "png");
  const QByteArray third = imagefixtures::encoded(imagefixtures::noise(12, 8), "jpeg");
  // The unusable middle entry is dropped without failing the whole list. Both others are within
  // the limit and so come back byte for byte, which lets the comparisons below prove the order.
  const auto made = vs.run(ImageAttachment::attachments({first, QByteArray("broken"), third}, 1'000'000));
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].data, first);
  EXPECT_EQ(made[1].data, third);
}

TEST(ImageFileTest, TakesTheFirstImageFormatOrABitmapAsPng) {
  QMimeData withBytes;
  withBytes.setText("caption");
  // These bytes are not a real JPEG: they must be handed over as they are, without being decoded
  // or checked.
  withBytes.setData("image/jpeg", "JPEGBYTES");
  ASSERT_TRUE(ImageFile::fromMimeData(withBytes));
  EXPECT_EQ(ImageFile::fromMimeData(withBytes)->data, QByteArray("JPEGBYTES"));

  QMimeData bitmapOnly;
  // A bare bitmap has no encoded bytes to pass on, so it is encoded as PNG.
  bitmapOnly.setImageData(imagefixtures::noise(5, 4));
  const auto file = ImageFile::fromMimeData(bitmapOnly);
  ASSERT_TRUE(file);
  EXPECT_EQ(QImage::fromData(file->data, "PNG").size(), QSize(5, 4));

  QMimeData textOnly;
  textOnly.setText("no image");
  EXPECT_FALSE(ImageFile::fromMimeData(textOnly));
}

// MARK: - Decoding

TEST(ImageDecodeTest, PointSizeFollowsTheRecordedResolution) {
  const QImage bitmap = imagefixtures::noise(200, 100);
  struct Case {
    const char* name;
    QByteArray bytes;
    QSizeF points;
  };
  // Points are pixels x 72 / dpi, for each axis on its own: 200 pixels at 144 dpi give 100 points,
  // and at 300 dpi 48. A density of 100 per cm is 254 dpi. When the resolution is absent, zero or
  // merely an aspect ratio, 72 dpi applies and points equal pixels. In the Exif case the JFIF
  // header holds just a ratio, so the Exif value decides.
  const Case cases[] = {
      {"jpeg at 144 dpi", imagefixtures::withJfifDensity(imagefixtures::encoded(bitmap, "jpeg"), 1, 144, 144), {100, 50}},
      {"jpeg at 72 x 144 dpi", imagefixtures::withJfifDensity(imagefixtures::encoded(bitmap, "jpeg"), 1, 72, 144), {200, 50}},
      {"jpeg in dots per cm", imagefixtures::withJfifDensity(imagefixtures::encoded(bitmap, "jpeg"), 2, 100, 100), {200 * 72 / 254.0, 100 * 72 / 254.0}},
      {"jpeg with 0 dpi", imagefixtures::withJfifDensity(imagefixtures::encoded(bitmap, "jpeg"), 1, 0, 0), {200, 100}},
      {"jpeg with an aspect ratio only", imagefixtures::withJfifDensity(imagefixtures::encoded(bitmap, "jpeg"), 0, 1, 1), {200, 100}},
      {"jpeg with exif resolution",
       imagefixtures::withExif(imagefixtures::withJfifDensity(imagefixtures::encoded(bitmap, "jpeg"), 0, 1, 1), imagefixtures::ExifFields{.resolution = 300}), {48, 24}},
      {"png without pHYs", imagefixtures::withoutPngChunk(imagefixtures::encoded(bitmap, "png"), "pHYs"), {200, 100}},
      {"png at 72 dpi", imagefixtures::encoded(imagefixtures::withDpi(bitmap, 72), "png"), {200, 100}},
      {"png at 144 dpi", imagefixtures::encoded(imagefixtures::withDpi(bitmap, 144), "png"), {100, 50}},
      {"bmp", imagefixtures::encoded(bitmap, "bmp"), {200, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decodeImageData(c.bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->image.size(), QSize(200, 100));
    // PNG stores whole pixels per metre, so 144 dpi is saved as 5669 and reads back as about
    // 143.99. The tolerance absorbs that rounding.
    EXPECT_NEAR(image->pointSize.width(), c.points.width(), 0.05);
    EXPECT_NEAR(image->pointSize.height(), c.points.height(), 0.05);
  }
  EXPECT_FALSE(decodeImageData(QByteArray("<html>not found</html>")));
  EXPECT_FALSE(decodeImageData(QByteArray()));
}

TEST(ImageDecodeTest, CacheCostIsTheLargerOfPointAreaAndEncodedSize) {
  const auto image = decodeImageData(imagefixtures::withJfifDensity(imagefixtures::encoded(imagefixtures::noise(200, 100), "jpeg"), 1, 144, 144));
  ASSERT_TRUE(image);
  // At 144 dpi the image measures 100 x 50 points, and at 4 per square point that costs 20,000. An
  // encoded size of 19,999 is below this and is ignored, while 25,000 takes over.
  EXPECT_EQ(remoteImageCost(*image, 19'999), 20'000);
  EXPECT_EQ(remoteImageCost(*image, 25'000), 25'000);
  // The bitmap is null, so the cost must come from the point size alone: 10.5 x 3 x 4 = 126, with
  // the fraction kept until after the multiplication.
  const DecodedImage fractional{QImage(), QSizeF(10.5, 3)};
  EXPECT_EQ(remoteImageCost(fractional, 0), 126);
}

TEST(ImageDecodeTest, RecordedResolutionRejectsMalformedHeaders) {
  const QByteArray jpeg = imagefixtures::withJfifDensity(imagefixtures::encoded(imagefixtures::noise(8, 8), "jpeg"), 1, 144, 144);
  const QByteArray png = imagefixtures::encoded(imagefixtures::withDpi(imagefixtures::noise(8, 8), 144), "png");
  // The explicit lengths keep the zero bytes inside the literals. The literal is split before
  // "Exif" because E is a hex digit and would otherwise be read as part of the escape before it.
  std::vector<QByteArray> broken = {
      QByteArray(), QByteArray("\xFF\xD8\xFF", 3), jpeg.left(10), png.left(20), png.left(8),
      QByteArray("\x89PNG\r\n\x1a\n\xff\xff\xff\xff" "pHYs", 16),
      QByteArray("\xFF\xD8\xFF\xE1\x00\x10" "Exif\0\0MM\0*\xff\xff\xff\xff", 20),
  };
  for (const auto& bytes : broken) EXPECT_FALSE(recordedResolution(bytes)) << bytes.toHex().toStdString();
  // The intact JPEG must still give a result; otherwise a function that rejected everything would
  // pass the loop above.
  ASSERT_TRUE(recordedResolution(jpeg));
  EXPECT_EQ(*recordedResolution(jpeg), (RecordedResolution{144, 144}));
}

// MARK: - Cost-bounded cache

TEST(CostLruCacheTest, EvictsTheLeastRecentlyUsedToStayWithinTheCost) {
  CostLruCache<std::string, int> cache(100);
  cache.insert("a", 1, 40);
  cache.insert("b", 2, 40);
  // A read counts as a use. Without this one, a would be the oldest entry and would be evicted in
  // place of b.
  EXPECT_EQ(cache.get("a"), 1);  // a is now the most recent
  cache.insert("c", 3, 40);      // 120 > 100: b goes
  EXPECT_EQ(cache.get("b"), std::nullopt);
  EXPECT_EQ(cache.get("a"), 1);
  EXPECT_EQ(cache.get("c"), 3);
  EXPECT_EQ(cache.totalCost(), 80);

  cache.insert("huge", 4, 101);  // costs more than the whole limit: not kept, nothing evicted
  EXPECT_EQ(cache.get("huge"), std::nullopt);
  EXPECT_EQ(cache.count(), 2u);

  // The old cost of a is taken off first: 80 - 40 + 61 = 101, still over 100. Replacing also makes
  // a the most recent, although c was read after it, so c is evicted and 61 remains.
  cache.insert("a", 10, 61);  // replacing counts the new cost only; c (least recent) goes
  EXPECT_EQ(cache.get("a"), 10);
  EXPECT_EQ(cache.get("c"), std::nullopt);
  EXPECT_EQ(cache.totalCost(), 61);

  cache.insert("z", 0, -5);  // a negative cost counts as 0
  EXPECT_EQ(cache.totalCost(), 61);
  cache.remove("a");
  EXPECT_EQ(cache.totalCost(), 0);
  // The entry left is z: it costs nothing but is still stored and counted.
  EXPECT_EQ(cache.count(), 1u);
}

}  // namespace
}  // namespace orvek
