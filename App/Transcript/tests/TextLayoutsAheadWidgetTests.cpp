#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "App/Look/AppStyle.h"
#include "App/Look/Colors.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/TextLayoutsAhead.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Layouts.h"

using namespace orvek;

namespace {

// Every kind of piece a message draws: headings, styled paragraphs with links and code spans, scripts that shape
// apart (emoji, CJK, Arabic), a paragraph that wraps, lists, a quote, a table and fenced code.
std::string richMessage(const std::string& tag) {
  return "# Plan " + tag + "\n\n### Step " + tag +
         "\n\nThe deploy **reads** the *cache* at `start` " + tag +
         ", see [the docs](https://example.com/" + tag + ") 🎉 漢字 مرحبا.\n\n" +
         "This paragraph is long enough to wrap at the width of the message column, so its lines break " + tag +
         " between words and the height it asks for depends on the width it is given when it is measured.\n\n" +
         "- first item " + tag + "\n- second with `code`\n\n1. one " + tag + "\n2. two\n\n> Quoted " + tag +
         " text stays quiet.\n\n| Name | Value |\n|---|---|\n| cache " + tag + " | **warm** |\n| size | 42 |\n\n" +
         "```go\nfunc main() {\n\tfmt.Println(\"" + tag + "\")\n}\n```\n\nDone " + tag + ".";
}

class TextLayoutsAheadWidget : public ::testing::Test {
 protected:
  TextLayoutsAheadWidget() : before(QApplication::palette()) {
    QApplication::setPalette(lightPalette());
    ahead = TextLayoutsAhead::of(caches);
  }
  ~TextLayoutsAheadWidget() override { QApplication::setPalette(before); }

  // A window of the message column's width showing `text` under `key`, laid out and painted.
  struct Shown {
    std::unique_ptr<QWidget> window;
    FormattedTextView* view = nullptr;
  };
  Shown show(const std::string& text, const std::string& key, std::shared_ptr<TextLayoutsAhead> from,
             bool onScreen = true) {
    Shown shown;
    shown.window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(shown.window.get());
    shown.view = new FormattedTextView(text, key, AppFont::points(15), caches, shown.window.get(), nullptr,
                                       std::move(from));
    layout->addWidget(shown.view);
    layout->addStretch(1);
    shown.window->resize(520, 1100);
    if (!onScreen) return shown;
    shown.window->show();
    EXPECT_TRUE(testsupport::layoutsSettled(*shown.window));
    return shown;
  }

  // Parses and lays out the text on another thread, as the model's background formatting does for a message that
  // just arrived.
  void arrive(const std::string& text, const std::string& key) {
    std::thread worker([&] { caches.prewarmToShow(text, key); });
    worker.join();
  }

  static std::vector<SelectableTextView*> pieces(const Shown& shown) {
    std::vector<SelectableTextView*> out;
    for (auto* piece : shown.view->findChildren<SelectableTextView*>()) {
      if (piece->objectName() != "markdown-list-marker") out.push_back(piece);
    }
    return out;
  }
  static int laidOutAhead(const Shown& shown) {
    int count = 0;
    for (auto* piece : pieces(shown)) count += piece->laidOutAhead() ? 1 : 0;
    return count;
  }

  // The pieces of two views of one text draw alike: the same sizes, lines, links and pixels.
  static void expectSameDrawing(const Shown& a, const Shown& b) {
    const auto pa = pieces(a);
    const auto pb = pieces(b);
    ASSERT_EQ(pa.size(), pb.size());
    for (std::size_t i = 0; i < pa.size(); ++i) {
      SCOPED_TRACE(pa[i]->text().toStdString());
      EXPECT_EQ(pa[i]->text(), pb[i]->text());
      EXPECT_EQ(pa[i]->geometry(), pb[i]->geometry());
      EXPECT_EQ(pa[i]->sizeHint(), pb[i]->sizeHint());
      EXPECT_EQ(pa[i]->textLayout().lineCount(), pb[i]->textLayout().lineCount());
      for (int x = 0; x < pa[i]->width(); x += 37) {
        EXPECT_EQ(pa[i]->linkAt(QPointF(x, 8)), pb[i]->linkAt(QPointF(x, 8)));
      }
    }
    const QImage ia = a.view->grab().toImage();
    const QImage ib = b.view->grab().toImage();
    EXPECT_EQ(ia.size(), ib.size());
    EXPECT_TRUE(ia == ib) << "the pixels differ";
  }

  // Text drawn through an image matches text drawn in place but for rounding where translucent things overlap (the
  // fill behind a code span, glyphs of a joined script): no pixel is off by more than two levels in a channel.
  static void expectSamePixels(const QImage& a, const QImage& b) {
    ASSERT_EQ(a.size(), b.size());
    int off = 0;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        const QRgb p = a.pixel(x, y);
        const QRgb q = b.pixel(x, y);
        const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        off += d > 0 ? 1 : 0;
        worst = std::max(worst, d);
      }
    }
    EXPECT_LE(worst, 2) << off << " pixels differ";
  }

  QPalette before;
  platform::VirtualScheduler vs;
  MarkdownCaches caches{vs};
  std::shared_ptr<TextLayoutsAhead> ahead;
};

TEST_F(TextLayoutsAheadWidget, APieceLaidOutAheadDrawsAsOneLaidOutInTheFrame) {
  // A first message shows how pieces of each kind are drawn here; nothing was laid out ahead of it.
  caches.prewarm(richMessage("a"), "c:1:a");
  const Shown first = show(richMessage("a"), "c:1:a", ahead);
  EXPECT_EQ(laidOutAhead(first), 0);
  EXPECT_EQ(ahead->waiting(), 0u);

  const std::string text = richMessage("b");
  arrive(text, "c:2:b");
  EXPECT_GT(ahead->waiting(), 0u);
  const Shown next = show(text, "c:2:b", ahead);
  // Every piece of the new message took its layout; the list markers lay out their one character themselves.
  const auto shownPieces = pieces(next);
  ASSERT_GT(shownPieces.size(), 10u);
  for (auto* piece : shownPieces) EXPECT_TRUE(piece->laidOutAhead()) << piece->text().toStdString();
  EXPECT_EQ(ahead->waiting(), 0u);
  // The wrapping paragraph took the layout made at the width it wraps at.
  bool wrapped = false;
  for (auto* piece : shownPieces) wrapped |= piece->textLayout().lineCount() > 1 && piece->laidOutAhead();
  EXPECT_TRUE(wrapped);

  const Shown alone = show(text, "c:2:b", nullptr);
  EXPECT_EQ(laidOutAhead(alone), 0);
  expectSameDrawing(next, alone);
}

TEST_F(TextLayoutsAheadWidget, TheFirstPaintOfTextDrawnAheadGivesThePixelsOfTextDrawnInTheFrame) {
  if (!TextLayoutsAhead::drawsAlikeThroughImages()) GTEST_SKIP() << "text is drawn with subpixel antialiasing here";
  caches.prewarm(richMessage("a"), "c:1:a");
  { const Shown first = show(richMessage("a"), "c:1:a", ahead); }
  const std::string text = richMessage("b");
  arrive(text, "c:2:b");
  // Both windows are drawn for the first time by the grab.
  const Shown next = show(text, "c:2:b", ahead, false);
  const Shown alone = show(text, "c:2:b", nullptr, false);
  const QImage drawnAhead = next.window->grab().toImage();
  const QImage drawnHere = alone.window->grab().toImage();
  for (auto* piece : pieces(next)) EXPECT_TRUE(piece->drewAhead()) << piece->text().toStdString();
  for (auto* piece : pieces(alone)) EXPECT_FALSE(piece->drewAhead());
  expectSamePixels(drawnAhead, drawnHere);
  // Later paints draw the layout: the image went with the first.
  EXPECT_TRUE(next.window->grab().toImage() == drawnHere);

  // Text drawn in another colour than the piece has now is not copied.
  const std::string later = richMessage("c");
  arrive(later, "c:3:c");
  const Shown recoloured = show(later, "c:3:c", ahead, false);
  for (auto* piece : pieces(recoloured)) setTextRole(piece, ColorRole::link);
  const Shown reference = show(later, "c:3:c", nullptr, false);
  for (auto* piece : pieces(reference)) setTextRole(piece, ColorRole::link);
  const QImage a = recoloured.window->grab().toImage();
  const QImage b = reference.window->grab().toImage();
  for (auto* piece : pieces(recoloured)) EXPECT_FALSE(piece->drewAhead());
  EXPECT_TRUE(a == b) << "the pixels differ";
}

TEST_F(TextLayoutsAheadWidget, ALayoutMadeForAnotherLookIsNotTaken) {
  caches.prewarm(richMessage("a"), "c:1:a");
  { const Shown first = show(richMessage("a"), "c:1:a", ahead); }
  const std::string text = richMessage("b");
  arrive(text, "c:2:b");
  ASSERT_GT(ahead->waiting(), 0u);

  // The scheme changed between the layout and the frame: links take another colour, so nothing laid out in the old
  // one is taken, and the message draws as one laid out in the frame.
  QApplication::setPalette(darkPalette());
  const Shown dark = show(text, "c:2:b", ahead);
  EXPECT_EQ(laidOutAhead(dark), 0);
  const Shown alone = show(text, "c:2:b", nullptr);
  expectSameDrawing(dark, alone);

  // The next message is laid out in the new look, and taken.
  const std::string later = richMessage("c");
  arrive(later, "c:3:c");
  const Shown next = show(later, "c:3:c", ahead);
  EXPECT_EQ(laidOutAhead(next), static_cast<int>(pieces(next).size()));
}

TEST_F(TextLayoutsAheadWidget, NothingIsLaidOutAheadOfTheFirstShownPieceOfItsKind) {
  // No piece was shown yet: there is no font to lay out in.
  arrive(richMessage("a"), "c:1:a");
  EXPECT_EQ(ahead->waiting(), 0u);
  // Caches without a view layer's work ahead only parse.
  platform::VirtualScheduler other;
  MarkdownCaches plain{other};
  plain.prewarmToShow("Some *text*", "k:1");
  EXPECT_TRUE(plain.blocks.segmentStore.value("k:1").has_value());
  EXPECT_EQ(plain.showAhead(), nullptr);
}

TEST_F(TextLayoutsAheadWidget, LayoutsNobodyTookAreLetGoOldestFirst) {
  caches.prewarm("Seen once.", "c:0:s");
  { const Shown first = show("Seen once.", "c:0:s", ahead); }
  // By count: more one-piece messages than the store keeps.
  const std::size_t count = TextLayoutsAhead::kMaxPieces + 20;
  std::thread worker([&] {
    for (std::size_t i = 0; i < count; ++i) {
      caches.prewarmToShow("Message number " + std::to_string(i) + ".", "c:" + std::to_string(i + 1) + ":n");
    }
  });
  worker.join();
  EXPECT_LE(ahead->waiting(), TextLayoutsAhead::kMaxPieces);
  const Shown oldest = show("Message number 0.", "c:1:n", ahead);
  EXPECT_EQ(laidOutAhead(oldest), 0);
  const std::string last = "Message number " + std::to_string(count - 1) + ".";
  const Shown newest = show(last, "c:" + std::to_string(count) + ":n", ahead);
  EXPECT_EQ(laidOutAhead(newest), 1);

  // By characters: three long paragraphs hold more than the store keeps, so the first goes.
  auto paragraph = [](char c) { return std::string(TextLayoutsAhead::kMaxCharacters * 45 / 100, c) + "."; };
  std::thread longer([&] {
    for (char c = 'a'; c < 'd'; ++c) caches.prewarmToShow(paragraph(c), std::string("p:") + c);
  });
  longer.join();
  // (Such a paragraph wraps where no piece wrapped before, so only its unwrapped layout was made ahead.)
  const std::size_t takenBefore = ahead->taken();
  const Shown first = show(paragraph('a'), "p:a", ahead);
  EXPECT_EQ(ahead->taken(), takenBefore);
  const Shown third = show(paragraph('c'), "p:c", ahead);
  EXPECT_EQ(ahead->taken(), takenBefore + 1);
}

}  // namespace
