#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>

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

}  // namespace
}  // namespace orvek
