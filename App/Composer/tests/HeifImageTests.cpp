/*
 * Checks that HEIC files decode to the right pixels and become JPEG attachments, and that damaged
 * bytes are refused. The tests read real files from the source tree and pass them either to the
 * decoders or to ImageAttachment::make. A shared colour probe then tells whether the result has
 * the right content and orientation at whatever size it came out. ORVEK_SOURCE_DIR must point at
 * the source root unless the tests run from there.
 */
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtGui/QImage>

#include <cstdlib>
#include <string>

#include "App/Networking/HeifImage.h"
#include "App/Composer/ImageAttachment.h"
#include "App/Networking/RemoteImage.h"
#include "ImageFixtures.h"

namespace {

// A HEIC file of the test resources (made with heif-enc from libheif-examples).
QByteArray heicResource(const char* name) {
  const char* root = std::getenv("ORVEK_SOURCE_DIR");
  QFile file(QString::fromLocal8Bit(root ? root : ".") + "/App/Networking/tests/resources/" + name);
  // A function that returns a value cannot use ASSERT, so a missing file is recorded as a failure
  // and an empty array is returned. Callers that need the bytes have to check for that themselves.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "missing test resource " << name << " (set ORVEK_SOURCE_DIR)";
  return file.readAll();
}

// quadrants-64x48.heic: red in the top left quarter, lime in the bottom left, blue in the right half.
void expectQuadrants(const QImage& image, const std::string& what) {
  SCOPED_TRACE(what);
  // ASSERT leaves this helper but not the test that called it, so the caller carries on after a
  // null image.
  ASSERT_FALSE(image.isNull());
  const int w = image.width();
  const int h = image.height();
  struct Probe {
    QPoint at;
    int red, green, blue;  // 1: this channel is high, 0: low
  };
  // The probes are fractions of the size, so they hit the same quarters at any scale: for 64x48
  // they are (8,6), (8,42) and (56,24). They stay away from the colour borders, where scaling and
  // JPEG compression blend neighbouring pixels.
  for (const Probe& p : {Probe{{w / 8, h / 8}, 1, 0, 0}, Probe{{w / 8, h * 7 / 8}, 0, 1, 0},
                         Probe{{w * 7 / 8, h / 2}, 0, 0, 1}}) {
    const QRgb c = image.pixel(p.at);
    // A threshold instead of exact values leaves room for the loss in HEIC and JPEG encoding.
    EXPECT_EQ(qRed(c) > 160, p.red == 1) << "red " << qRed(c) << " at " << p.at.x() << "," << p.at.y();
    EXPECT_EQ(qGreen(c) > 160, p.green == 1) << "green " << qGreen(c) << " at " << p.at.x() << "," << p.at.y();
    EXPECT_EQ(qBlue(c) > 160, p.blue == 1) << "blue " << qBlue(c) << " at " << p.at.x() << "," << p.at.y();
  }
}

}  // namespace

TEST(HeifImageTest, ARealHeicFileDecodesThroughTheImageLayer) {
  const QByteArray heic = heicResource("quadrants-64x48.heic");
  ASSERT_FALSE(heic.isEmpty());

  const auto decoded = orvek::decodeImageData(heic);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->image.size(), QSize(64, 48));
  EXPECT_EQ(decoded->pointSize, QSizeF(64, 48));  // no recorded resolution: 72 dots per inch
  expectQuadrants(decoded->image, "decoded");

  // The second argument bounds the longer side and the ratio is kept: 64x48 becomes 32x24.
  const QImage half = orvek::decodeHeifImage(heic, 32);
  EXPECT_EQ(half.size(), QSize(32, 24));
  expectQuadrants(half, "scaled to 32");
}

TEST(HeifImageTest, AHeicAttachmentIsAlwaysReencodedAsJpegWithinTheSizeLimits) {
  struct Case {
    const char* file;
    QSize jpegSize;
    QSize thumbnailSize;
  };
  // The small picture is under both bounds and is not enlarged. The large one is scaled by
  // 2560/4000 = 0.64 to 2560x1920, and its thumbnail by 300/4000 = 0.075 to 300x225.
  for (const Case& c : {Case{"quadrants-64x48.heic", {64, 48}, {64, 48}},
                        Case{"photo-4000x3000.heic", {2560, 1920}, {300, 225}}}) {
    SCOPED_TRACE(c.file);
    const QByteArray heic = heicResource(c.file);
    auto made = orvek::ImageAttachment::make(heic, 1'000'000);  // within the byte limit, and still re-encoded
    // The streamed message is evaluated only when the assertion fails, which is when the variant
    // holds the error, so the std::get cannot throw on success.
    ASSERT_TRUE(std::holds_alternative<orvek::ImageAttachment>(made))
        << std::get<orvek::ImageAttachmentError>(made).message;
    const auto& attachment = std::get<orvek::ImageAttachment>(made);
    EXPECT_EQ(attachment.ext, "jpg");
    ASSERT_GE(attachment.data.size(), 3);
    EXPECT_TRUE(attachment.data.startsWith("\xFF\xD8\xFF"));
    const QImage jpeg = QImage::fromData(attachment.data, "JPEG");
    EXPECT_EQ(jpeg.size(), c.jpegSize);
    expectQuadrants(jpeg, "attached JPEG");
    ASSERT_TRUE(attachment.thumbnail.has_value());
    EXPECT_EQ(attachment.thumbnail->size(), c.thumbnailSize);
  }
}

TEST(HeifImageTest, BrokenHeifBytesGiveNoImage) {
  const QByteArray heic = heicResource("quadrants-64x48.heic");
  // The first half still begins with the file-type box, so the bytes are recognised as HEIC but
  // cannot be decoded. That is why make reports unreadable below, with the format's name, and not
  // that the data is no image.
  const QByteArray truncated = heic.left(heic.size() / 2);
  const QByteArray png = orvek::imagefixtures::encoded(orvek::imagefixtures::noise(8, 8), "png");
  EXPECT_TRUE(orvek::decodeHeifImage(truncated).isNull());
  EXPECT_TRUE(orvek::decodeHeifImage(png).isNull());  // not HEIF at all
  EXPECT_TRUE(orvek::decodeHeifImage(QByteArray()).isNull());
  EXPECT_FALSE(orvek::decodeImageData(truncated).has_value());

  auto made = orvek::ImageAttachment::make(truncated, 1'000'000);
  ASSERT_TRUE(std::holds_alternative<orvek::ImageAttachmentError>(made));
  const auto& error = std::get<orvek::ImageAttachmentError>(made);
  EXPECT_EQ(error.reason, orvek::ImageAttachmentError::Reason::unreadable);
  EXPECT_NE(error.message.find("HEIC"), std::string::npos) << error.message;
}
