#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/Clipboard.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace orvek {
namespace {

class ClipboardWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    QObject::connect(clipboard, &QClipboard::dataChanged, &receiver, [this] {
      const QMimeData* data = clipboard->mimeData();
      seen.push_back(data && !data->formats().isEmpty() ? clipboard->text().toStdString() : "<empty>");
    });
  }

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  QClipboard* clipboard = nullptr;
  QObject receiver;
  std::vector<std::string> seen;  // the clipboard's text at each change; "<empty>" when it holds nothing
};

TEST_F(ClipboardWriteTest, WritesRunLaterInRequestOrderEachAfterAClear) {
  clipboard->setText("from another app");
  seen.clear();

  copyToClipboard("first");
  copyToClipboard("second");
  EXPECT_EQ(clipboard->text().toStdString(), "from another app");  // the calls return before writing
  vs.pump();
  EXPECT_EQ(clipboard->text().toStdString(), "second");
  EXPECT_EQ(seen, (std::vector<std::string>{"<empty>", "first", "<empty>", "second"}));
}

TEST_F(ClipboardWriteTest, AnEmptyTextStillReplacesAnImageAndAnImageReplacesText) {
  QImage image(4, 3, QImage::Format_ARGB32);
  image.fill(Qt::red);
  copyObjectToClipboard(image);
  vs.pump();
  EXPECT_EQ(clipboard->image().size(), QSize(4, 3));
  EXPECT_FALSE(clipboard->mimeData()->hasText());

  seen.clear();
  copyToClipboard("");
  vs.pump();
  EXPECT_TRUE(clipboard->image().isNull());
  EXPECT_TRUE(clipboard->text().isEmpty());
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "<empty>");
}

TEST_F(ClipboardWriteTest, ReadsGiveOnlyWhatTheClipboardHolds) {
  copyToClipboard("some text");
  vs.pump();
  EXPECT_EQ(clipboardText(), std::optional<std::string>("some text"));
  EXPECT_EQ(clipboardImage(), std::nullopt);  // text only: no image

  QImage image(5, 2, QImage::Format_ARGB32);
  image.fill(Qt::blue);
  copyObjectToClipboard(image);
  vs.pump();
  ASSERT_TRUE(clipboardImage().has_value());
  EXPECT_EQ(clipboardImage()->size(), QSize(5, 2));
  EXPECT_EQ(clipboardText(), std::nullopt);  // an image only: no text

  clearClipboard();
  vs.pump();
  EXPECT_EQ(clipboardText(), std::nullopt);
  EXPECT_EQ(clipboardImage(), std::nullopt);
}

// An offer of another program. `vanishing`: that program has closed, and the first read of the offer replaces the
// clipboard's content, which deletes the offer (as the platform drops a dead owner's offer).
class OtherProgramOffer : public QMimeData {
 public:
  OtherProgramOffer(QStringList formats, bool vanishing) : formats_(std::move(formats)), vanishing_(vanishing) {}
  QStringList formats() const override { return formats_; }
  bool hasFormat(const QString& format) const override { return formats_.contains(format); }

 protected:
  QVariant retrieveData(const QString& format, QMetaType type) const override {
    if (vanishing_) {
      QGuiApplication::clipboard()->setMimeData(new QMimeData);
      return {};
    }
    return QMimeData::retrieveData(format, type);
  }

 private:
  QStringList formats_;
  bool vanishing_;
};

TEST(ClipboardSnapshotTest, CopiesWhatIsOfferedAndGivesNoneForAVanishedOrEmptyOffer) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  ASSERT_NE(clipboard, nullptr);
  struct Case {
    const char* name;
    std::function<QMimeData*()> offer;
    std::optional<std::string> text;
    bool image;
    int urls;
  };
  QImage pixel(3, 2, QImage::Format_ARGB32);
  pixel.fill(Qt::red);
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixel.save(&buffer, "PNG");
  }
  const std::vector<Case> cases = {
      {"gone at its first read", [] { return new OtherProgramOffer({"text/plain"}, true); }, std::nullopt, false, -1},
      {"gone, many formats", [] { return new OtherProgramOffer({"text/html", "image/png", "text/plain"}, true); },
       std::nullopt, false, -1},
      {"formats listed without data", [] { return new OtherProgramOffer({"text/plain", "image/png"}, false); },
       std::nullopt, false, -1},
      {"nothing at all", [] { return new QMimeData; }, std::nullopt, false, -1},
      {"text",
       [] {
         auto* m = new QMimeData;
         m->setText(QStringLiteral("t\u00e9xt"));
         return m;
       },
       "t\u00e9xt", false, 0},
      {"files",
       [] {
         auto* m = new QMimeData;
         m->setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl::fromLocalFile("/tmp/b c.png")});
         return m;
       },
       std::nullopt, false, 2},
      {"an image of this program", [pixel] {
         auto* m = new QMimeData;
         m->setImageData(pixel);
         return m;
       },
       std::nullopt, true, 0},
      {"PNG bytes of another program", [png] {
         auto* m = new QMimeData;
         m->setData("image/png", png);
         return m;
       },
       std::nullopt, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clipboard->setMimeData(c.offer());
    const auto copy = clipboardSnapshot();
    if (c.urls < 0) {
      EXPECT_EQ(copy, nullptr);
      continue;
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->hasText() && !copy->hasUrls() ? std::optional(copy->text().toStdString()) : std::nullopt, c.text);
    EXPECT_EQ(copy->hasImage(), c.image);
    if (c.image) {
      EXPECT_EQ(qvariant_cast<QImage>(copy->imageData()).size(), QSize(3, 2));
    }
    EXPECT_EQ(copy->urls().size(), c.urls);
    // The copy is the caller's: replacing the clipboard leaves it whole.
    clipboard->clear();
    EXPECT_EQ(copy->hasImage(), c.image);
  }
  EXPECT_EQ(snapshotMimeData(nullptr), nullptr);
}

}  // namespace
}  // namespace orvek
