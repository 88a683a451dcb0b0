// Painting rows from kept layouts: the shaped-text paint puts the same ink where the plain paint does, and the
// sidebar list never paints a kept layout of a row after its content was replaced.

#include <gtest/gtest.h>

#include <QtCore/QThreadPool>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>

#include "App/HomeFeed/FeedRowPainter.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/Look/AppStyle.h"
#include "App/Look/EmojiImages.h"
#include "AppCore/VMEmoji.h"
#include "FeedRowsTestSupport.h"
#include "Platform/Scheduler.h"

namespace orvek {
namespace {

using namespace feedrowstest;

// The rectangle of pixels that differ from the row background, and how many do.
struct RowInk {
  QRect bounds;
  int pixels = 0;
};

RowInk shapedPaintInk(const QImage& image, QRgb background) {
  RowInk ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) == background) continue;
      ink.bounds = ink.bounds.united(QRect(x, y, 1, 1));
      ++ink.pixels;
    }
  }
  return ink;
}

QImage shapedPaintImage(const FeedRowLayout& layout, const FeedRowStyle& style, FeedRowShapedTexts* shaped) {
  QImage image(static_cast<int>(layout.bounds.width()), static_cast<int>(layout.bounds.height()),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter p(&image);
  if (shaped) {
    FeedRowPainter::paint(p, layout, style, *shaped);
  } else {
    FeedRowPainter::paint(p, layout, style);
  }
  return image;
}

TEST(FeedRowShapedPaintTests, ShapedTextsPutTheInkWhereThePlainPaintDoes) {
  auto conv = recentConv("build-box", "c1", 100, std::string("Fix the release build before the long weekend starts"));
  conv.snippet = "Last words of the conversation, long enough to be cut at the row's end";
  auto vm = recentVM("build-box", 50);
  vm.comment = "The box that builds";
  const std::vector<std::pair<const char*, RecentFeedItem>> rows = {
      {"conversation", RecentFeedItem::conversation(conv)}, {"VM", RecentFeedItem::vm(vm)}};
  for (const auto& [name, item] : rows) {
    SCOPED_TRACE(name);
    FeedRow row;
    row.item = item;
    FeedRowStyle style;
    style.now = at(4000);
    const double width = 260;
    const auto layout = FeedRowPainter::layout(row, QRectF(0, 0, width, FeedRowPainter::height(row, width, style)), style);
    FeedRowShapedTexts shaped;
    const QImage plain = shapedPaintImage(layout, style, nullptr);
    const QImage fromShaped = shapedPaintImage(layout, style, &shaped);
    EXPECT_TRUE(shaped.ready);
    const QRgb background = plain.pixel(0, 0);
    const auto a = shapedPaintInk(plain, background);
    const auto b = shapedPaintInk(fromShaped, background);
    ASSERT_GT(a.pixels, 100);
    // The same texts in the same places: the inked area agrees to a pixel or two and its amount to a few percent.
    EXPECT_LE(std::abs(a.bounds.left() - b.bounds.left()), 2);
    EXPECT_LE(std::abs(a.bounds.top() - b.bounds.top()), 2);
    EXPECT_LE(std::abs(a.bounds.right() - b.bounds.right()), 2);
    EXPECT_LE(std::abs(a.bounds.bottom() - b.bounds.bottom()), 2);
    EXPECT_NEAR(b.pixels, a.pixels, a.pixels * 0.08);
    // A second paint from the same shaped texts draws the same picture.
    EXPECT_EQ(shapedPaintImage(layout, style, &shaped), fromShaped);
  }
}

TEST(FeedRowShapedPaintTests, EmojiAreDrawnFromTheSharedEmojiImages) {
  FeedRow row;
  row.item = RecentFeedItem::vm(recentVM("build-box", 50));
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    FeedRowStyle style;
    style.now = at(4000);
    style.palette = dark ? darkPalette() : lightPalette();
    const double width = 260;
    const auto layout =
        FeedRowPainter::layout(row, QRectF(0, 0, width, FeedRowPainter::height(row, width, style)), style);
    const FeedRowElement* emoji = nullptr;
    for (const auto& e : layout.elements) {
      if (e.kind == FeedRowElement::Kind::emoji) emoji = &e;
    }
    ASSERT_NE(emoji, nullptr);
    FeedRowShapedTexts shaped;
    const QImage painted = shapedPaintImage(layout, style, &shaped);
    // The row's emoji frame holds the shared pixmap of the emoji in that frame, pixel for pixel.
    QImage expected = painted.copy();
    {
      QPainter p(&expected);
      p.fillRect(emoji->rect, FeedRowPainter::rowBackground(style.palette, style.tinted));
      p.setOpacity(layout.opacity * emoji->opacity);
      p.drawPixmap(emoji->rect.topLeft(), EmojiImages::framed(QString::fromStdString(emoji->text), emoji->font,
                                                              style.palette.color(QPalette::Text), 1.0,
                                                              emoji->rect.size()));
    }
    // The top half: the connection dot may sit over the frame's lower corner.
    const QRect frame = emoji->rect.toAlignedRect();
    const QRect top(frame.left(), frame.top(), frame.width(), frame.height() / 2);
    EXPECT_EQ(painted.copy(top), expected.copy(top));
    EXPECT_GT(shapedPaintInk(painted.copy(top), painted.pixel(0, 0)).pixels, 20);
  }
}

TEST(FeedRowShapedPaintTests, PreparedVMEmojiAreOnlyLookedUpByTheRowsThatShowThem) {
  auto paintRowsDrawing = [](const QPalette& palette) {
    FeedRowStyle style;
    style.now = at(4000);
    style.palette = palette;
    const int before = EmojiImages::drawnCount();
    for (std::size_t i = 0; i < VMEmoji::kTableSize; i += 7) {
      auto vm = recentVM("box-" + std::to_string(i), 50);
      vm.emoji = std::string(VMEmoji::table()[i]);
      FeedRow row;
      row.item = RecentFeedItem::vm(vm);
      const auto layout =
          FeedRowPainter::layout(row, QRectF(0, 0, 260, FeedRowPainter::height(row, 260, style)), style);
      FeedRowShapedTexts shaped;
      shapedPaintImage(layout, style, &shaped);
    }
    return EmojiImages::drawnCount() - before;
  };
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const QPalette palette = dark ? darkPalette() : lightPalette();
    EmojiImages::forgetDrawn();
    for (const auto emoji : VMEmoji::table()) FeedRowPainter::prepareVMRowEmoji(std::string(emoji), palette, 1.0);
    EXPECT_EQ(paintRowsDrawing(palette), 0);
    // Prepared for one palette, rows of the other draw their emoji in its text colour.
    EXPECT_GT(paintRowsDrawing(dark ? lightPalette() : darkPalette()), 0);
  }
}

TEST(FeedRowShapedPaintTests, TheFirstRowsOfNewContentHaveTheirEmojiDrawnOffTheGUIThread) {
  // The first content a list gets (the launch's feed): its rows' emoji are drawn on the pool while the window lays
  // out and paints up to them, so its first picture draws none of them itself.
  EmojiImages::forgetDrawn();
  HomeFeedSidebarListView list(platform::Scheduler::real());
  list.resize(280, 400);
  list.setAttribute(Qt::WA_DontShowOnScreen);
  list.show();
  SidebarListInputs in;
  for (std::size_t i = 0; i < 6; ++i) {
    auto vm = recentVM("box-" + std::to_string(i), 50 + double(i));
    vm.emoji = std::string(VMEmoji::table()[i * 11]);
    in.items.push_back(RecentFeedItem::vm(vm));
  }
  list.setContent(buildSidebarList(std::move(in)));
  QThreadPool::globalInstance()->waitForDone();
  const int before = EmojiImages::drawnCount();
  const QImage painted = list.viewport()->grab().toImage();
  EXPECT_EQ(EmojiImages::drawnCount(), before);
  EXPECT_FALSE(painted.isNull());
}

TEST(FeedRowShapedPaintTests, ReplacedContentIsPaintedAnew) {
  HomeFeedSidebarListView list(platform::Scheduler::real());
  list.resize(280, 200);
  list.setAttribute(Qt::WA_DontShowOnScreen);
  list.show();
  auto contentOf = [](std::string title) {
    SidebarListInputs in;
    in.conversationsMode = true;
    in.items = {convItem("dev", "c1", 100, std::move(title))};
    return buildSidebarList(std::move(in));
  };
  list.setContent(contentOf("First title"));
  QApplication::processEvents();
  const QImage first = list.viewport()->grab().toImage();
  // The same row index, the same size and age: only the content differs.
  list.setContent(contentOf("Another title entirely"));
  QApplication::processEvents();
  const QImage second = list.viewport()->grab().toImage();
  EXPECT_NE(first, second);
  list.setContent(contentOf("First title"));
  QApplication::processEvents();
  EXPECT_EQ(list.viewport()->grab().toImage(), first);
}

}  // namespace
}  // namespace orvek
