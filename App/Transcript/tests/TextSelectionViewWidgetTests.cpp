/*
 * Drives a text selection over a column of text blocks with synthetic mouse and key events, and
 * checks the selected text, the clipboard, the scroll position and when the selection is dropped.
 * The fixture builds a window of text pieces in a scroll area, with a selection overlay that
 * shares one selection object, one set of event monitors and a virtual clock with the tests. A
 * test calls make() first, sends events to the pieces or the overlay, and reads the outcome from
 * the selection. Effects that arrive through queued work are read after settle(), and timed ones
 * after the clock is advanced by hand. The last test needs no window: it checks the overlay's
 * static functions on plain numbers.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtGui/QClipboard>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <memory>
#include <vector>

#include "App/Look/AppStyle.h"
#include "App/Transcript/SelectableTextFragment.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/TextSelectionView.h"
#include "Platform/VirtualScheduler.h"
#include "Platform/Widgets/AppEventMonitors.h"

using namespace orvek;

namespace {

using orvek::SelectableTextFragment;
using orvek::SelectableTextView;
using orvek::TextSelection;
using orvek::TextSelectionView;
using SelectionPosition = orvek::SelectableTextLayout::Position;

// Fixed pitch is what lets at() turn a character offset into a distance by multiplying one glyph's
// width. The area is given this font and at() measures with it, so the two must stay the same.
QFont selectionMonoFont() {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  f.setPixelSize(12);
  return f;
}

// Writes below ORVEK_BINARY_DIR, or below the working directory when that is unset. The result of
// the save is not checked, so a picture that can't be written does not fail a test.
void saveSelectionPicture(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("ORVEK_BINARY_DIR", ".") + "/ui-pictures";
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + name + ".png");
}

// A scroll area that counts the scrolls made on the user's behalf.
class TranscriptLikeScroll : public QScrollArea, public orvek::UserScrollInput {
 public:
  TranscriptLikeScroll() {
    // The signal comes only when the value really changes, so setting the bar to where it already
    // stands counts as no scroll.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
      ++scrolls;
      if (depth > 0) ++scrollsAsUser;
    });
  }
  // A depth rather than a flag, so nested begin and end calls work, and a depth of 0 afterwards
  // shows that every begin had its end.
  void beginUserScroll() override { ++depth; }
  void endUserScroll() override { --depth; }
  int depth = 0;
  int scrolls = 0;
  int scrollsAsUser = 0;
};

// A window with a scrolling bubble of text blocks, a button inside the bubble and one outside.
class SelectionFixture : public ::testing::Test {
 protected:
  // Call once, before anything else in a test: the widget pointers are null until then, and pieces
  // are appended, not replaced. `firstLinks` applies to the first text only.
  void make(const std::vector<QString>& texts, std::vector<SelectableTextFragment::Link> firstLinks = {}) {
    window = std::make_unique<QWidget>();
    window->resize(420, 320);
    auto* outer = new QVBoxLayout(window.get());
    scroll = new TranscriptLikeScroll;
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(220);
    outer->addWidget(scroll);
    outside = new QPushButton("Elsewhere");
    outside->setObjectName("outside");
    outer->addWidget(outside);
    outer->addStretch(1);
    area = new QWidget;
    area->setFont(selectionMonoFont());
    auto* layout = new QVBoxLayout(area);
    layout->setSpacing(8);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto* piece = new SelectableTextView(area);
      // Each fragment but the last carries the blank line that separates it from the next in
      // selected text, as in "beta\n\ngamma delta". A test that changes a piece's text attaches a
      // new fragment with the same separator.
      auto fragment = SelectableTextFragment::plain(texts[i], i + 1 == texts.size() ? "" : "\n\n");
      if (i == 0 && !firstLinks.empty()) {
        std::vector<SelectableTextView::Span> spans;
        // The same ranges go to the view, as spans, and to the fragment, so both agree on where
        // the links are.
        for (const auto& l : firstLinks) spans.push_back({int(l.start), int(l.length), 0, l.url});
        piece->setStyledText(texts[i], spans);
        fragment.links = firstLinks;
      } else {
        piece->setText(texts[i]);
      }
      SelectableTextFragment::attach(piece, fragment);
      layout->addWidget(piece);
      pieces.push_back(piece);
    }
    inside = new QPushButton("Copy code", area);
    inside->setObjectName("inside");
    layout->addWidget(inside, 0, Qt::AlignLeft);
    layout->addStretch(1);
    scroll->setWidget(area);
    overlay = new TextSelectionView(area, selection, monitors, vs);
    window->show();
    // A widget has keyboard focus only in the active window; without this the check that the
    // overlay took the focus could not hold.
    QApplication::setActiveWindow(window.get());
    settle();
  }

  // Alternates Qt's events with the scheduler's work because either may queue more of the other.
  // Three rounds are the limit: a longer chain of hand-overs would be left unfinished.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      QApplication::processEvents();
      vs.pump();
    }
  }

  // A point in piece i at character `offset` of its first line (left half of the glyph).
  QPoint at(std::size_t i, int offset, int line = 0) const {
    // The extra pixel keeps the point inside the glyph, left of its middle, so it stands for the
    // place before that character: offset 6 of "alpha beta" is just before the "b". The point is
    // in the piece's own coordinates, and `line` changes only its height.
    const qreal w = QFontMetricsF(selectionMonoFont()).horizontalAdvance(QLatin1Char('x'));
    const QTextLine l = pieces[i]->textLayout().lineAt(line);
    return QPoint(static_cast<int>(offset * w + 1), static_cast<int>(l.y() + l.height() / 2));
  }

  QString clipboardAfterCopy() {
    settle();
    return QGuiApplication::clipboard()->text();
  }

  // Members are destroyed in reverse order, so the window and the widgets in it go before the
  // selection, the monitors and the scheduler declared above it. The raw pointers below are to
  // widgets that the window's tree owns.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  platform::AppEventMonitors monitors;
  TextSelection selection;
  std::unique_ptr<QWidget> window;
  TranscriptLikeScroll* scroll = nullptr;
  QWidget* area = nullptr;
  QPushButton* outside = nullptr;
  QPushButton* inside = nullptr;
  std::vector<SelectableTextView*> pieces;
  TextSelectionView* overlay = nullptr;
};

TEST_F(SelectionFixture, DragAcrossBlocksAndCopy) {
  make({"alpha beta", "gamma delta", "epsilon"});
  // From after the six characters of "alpha " to after the three of "eps"; the block between is
  // taken whole.
  QTest::mousePress(pieces[0], Qt::LeftButton, {}, at(0, 6));
  EXPECT_TRUE(selection.isTracking.peek());
  QTest::mouseMove(pieces[2], at(2, 3));
  QTest::mouseRelease(pieces[2], Qt::LeftButton, {}, at(2, 3));
  EXPECT_FALSE(selection.isTracking.peek());
  ASSERT_TRUE(selection.hasSelection());
  EXPECT_EQ(*selection.selectedText(), "beta\n\ngamma delta\n\neps");
  settle();
  EXPECT_TRUE(overlay->hasFocus());
  EXPECT_TRUE(selection.isEmphasized.peek());
  EXPECT_TRUE(overlay->copyAction()->isEnabled());

  // Emptied first, so text left from an earlier copy can't satisfy the check.
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(overlay, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboardAfterCopy(), "beta\n\ngamma delta\n\neps");

  // The highlight is drawn where the selected text is, in light and in dark.
  for (const auto& palette : {orvek::lightPalette(), orvek::darkPalette()}) {
    QApplication::setPalette(palette);
    settle();
    const QImage image = window->grab().toImage();
    const QPoint selected = pieces[1]->mapTo(window.get(), at(1, 2));
    const QPoint unselected = pieces[2]->mapTo(window.get(), at(2, 5));
    // Compares a point in the selected "gamma" with one past the selected "eps", four pixels
    // higher. It asks only that they differ, not for a certain colour.
    EXPECT_NE(image.pixelColor(selected).rgb(), image.pixelColor(unselected + QPoint(0, -4)).rgb());
    saveSelectionPicture(window.get(), orvek::paletteIsDark(palette) ? "text-selection-dark" : "text-selection-light");
  }
  // The palette belongs to the application and would otherwise stay dark for the tests that
  // follow.
  QApplication::setPalette(orvek::lightPalette());
}

// An area nobody selects in lays none of its text out for a selection: shown, painted and changed, it reads no
// layout until a press comes.
TEST_F(SelectionFixture, AnAreaLaysItsTextOutForASelectionOnlyWhenOneBegins) {
  make({"alpha beta", "gamma delta"});
  pieces[1]->setText("gamma delta epsilon");
  SelectableTextFragment::attach(pieces[1], SelectableTextFragment::plain("gamma delta epsilon", ""));
  window->repaint();
  settle();
  EXPECT_EQ(overlay->rebuildCount(), 0);
  QTest::mousePress(pieces[0], Qt::LeftButton, {}, at(0, 6));
  QTest::mouseMove(pieces[1], at(1, 5));
  QTest::mouseRelease(pieces[1], Qt::LeftButton, {}, at(1, 5));
  ASSERT_TRUE(selection.hasSelection());
  EXPECT_EQ(*selection.selectedText(), "beta\n\ngamma");
  // One rebuild serves the whole press, move and release, and it read the changed text.
  EXPECT_EQ(overlay->rebuildCount(), 1);
}

TEST_F(SelectionFixture, DoubleTripleAndShiftClicks) {
  make({"one two three\nfour five", "six seven"});
  // Offset 5 is the "w" of "two", which spans 4 to 7.
  QTest::mouseDClick(pieces[0], Qt::LeftButton, {}, at(0, 5));
  QTest::mouseRelease(pieces[0], Qt::LeftButton, {}, at(0, 5));
  EXPECT_EQ(*selection.selectedText(), "two");
  // Shift-click extends from the kept anchor to the exact place, not to a word's end.
  QTest::mouseClick(pieces[1], Qt::LeftButton, Qt::ShiftModifier, at(1, 5));
  EXPECT_EQ(*selection.selectedText(), "two three\nfour five\n\nsix s");

  // Three presses in quick succession select the paragraph without its line break.
  selection.clear();
  const QPoint p = at(0, 2);
  const QPointF global = pieces[0]->mapToGlobal(QPointF(p));
  for (int i = 0; i < 3; ++i) {
    // Built by hand to set the timestamps: the presses come at 100000, 100010 and 100020, so their
    // spacing doesn't depend on how fast the test runs. All three are plain presses, none a
    // double-click event, so the run has to be recognised from the presses themselves.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(p), global, Qt::LeftButton, Qt::LeftButton, {});
    press.setTimestamp(100000 + static_cast<quint64>(i) * 10);
    QApplication::sendEvent(pieces[0], &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(p), global, Qt::LeftButton, Qt::NoButton, {});
    release.setTimestamp(100000 + static_cast<quint64>(i) * 10 + 5);
    QApplication::sendEvent(pieces[0], &release);
  }
  EXPECT_EQ(*selection.selectedText(), "one two three");
}

TEST_F(SelectionFixture, DragAfterADoubleClickGrowsByWords) {
  make({"one two three four"});
  QTest::mouseDClick(pieces[0], Qt::LeftButton, {}, at(0, 9));  // "three"
  // "three" spans 8 to 13. When the drag passes to before it, the anchor moves to its far end, 13,
  // so the word first clicked stays selected.
  QTest::mouseMove(pieces[0], at(0, 1));                          // back into "one"
  EXPECT_EQ(selection.anchor.peek()->offset, 13);                  // the end of "three"
  EXPECT_EQ(selection.focus.peek()->offset, 0);                    // the start of "one"
  // Passing the word again puts the anchor back at 8, and the focus goes to the end of "four", 18.
  QTest::mouseMove(pieces[0], at(0, 15));                          // forward into "four"
  QTest::mouseRelease(pieces[0], Qt::LeftButton, {}, at(0, 15));
  EXPECT_EQ(*selection.selectedText(), "three four");
}

TEST_F(SelectionFixture, LinksExclusionsAndOutsideClicks) {
  // The link covers four characters from offset 4, "docs", so the click at 5 falls on it.
  make({"see docs now", "more text"}, {{4, 4, "https://example.com/docs"}});
  QString activated;
  QObject::connect(pieces[0], &SelectableTextView::linkActivated, [&](const QString& url) { activated = url; });
  QTest::mouseClick(pieces[0], Qt::LeftButton, {}, at(0, 5));
  EXPECT_EQ(activated, "https://example.com/docs");  // the link got the click
  EXPECT_FALSE(selection.anchor.peek());

  QTest::mousePress(pieces[1], Qt::LeftButton, {}, at(1, 0));
  QTest::mouseMove(pieces[1], at(1, 4));
  QTest::mouseRelease(pieces[1], Qt::LeftButton, {}, at(1, 4));
  EXPECT_EQ(*selection.selectedText(), "more");
  // Shift on a link extends over it, from the kept anchor at the start of "more".
  activated.clear();
  // The focus now lies before the anchor. The text still comes in reading order, from offset 6 to
  // the end of the first block, and the separator is left out because nothing of the second block
  // is selected.
  QTest::mouseClick(pieces[0], Qt::LeftButton, Qt::ShiftModifier, at(0, 6));
  EXPECT_TRUE(activated.isEmpty());
  EXPECT_EQ(*selection.selectedText(), "cs now");

  // A button inside the text keeps its click, which also clears the selection.
  int insideClicks = 0;
  QObject::connect(inside, &QPushButton::clicked, [&] { ++insideClicks; });
  QTest::mouseClick(inside, Qt::LeftButton);
  EXPECT_EQ(insideClicks, 1);
  EXPECT_FALSE(selection.hasSelection());

  // A Meta-click (the platform's control-click) is left alone and clears; a right click keeps the selection.
  overlay->selectAllText();
  QTest::mouseClick(pieces[1], Qt::RightButton, {}, at(1, 2));
  EXPECT_TRUE(selection.hasSelection());
  QTest::mouseClick(pieces[1], Qt::LeftButton, Qt::MetaModifier, at(1, 2));
  EXPECT_FALSE(selection.hasSelection());

  overlay->selectAllText();
  QTest::mouseClick(outside, Qt::LeftButton);
  EXPECT_FALSE(selection.hasSelection());
  settle();
  EXPECT_EQ(monitors.count(), 2u);  // the click monitor went with the selection

  // A button laid over the text (not inside its area) keeps its click and starts no selection.
  auto* over = new QPushButton("Upgrade", window.get());
  // A child of the window, not of the area, yet placed exactly over the first piece: position
  // alone would take the click for one on the text.
  over->setGeometry(QRect(pieces[0]->mapTo(window.get(), QPoint(0, 0)), QSize(120, 30)));
  over->show();
  over->raise();
  int overClicks = 0;
  QObject::connect(over, &QPushButton::clicked, [&] { ++overClicks; });
  QTest::mouseClick(over, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(overClicks, 1);
  EXPECT_FALSE(selection.hasSelection());
  EXPECT_FALSE(selection.isTracking.peek());
}

TEST_F(SelectionFixture, KeysSelectAllEscapeAndTyping) {
  make({"first block", "second block"});
  // A plain click sets a place but no range, so there is nothing to copy yet.
  QTest::mouseClick(pieces[0], Qt::LeftButton, {}, at(0, 1));
  EXPECT_FALSE(selection.hasSelection());
  EXPECT_FALSE(overlay->copyAction()->isEnabled());
  QTest::keyClick(overlay, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(*selection.selectedText(), "first block\n\nsecond block");
  settle();
  EXPECT_TRUE(overlay->copyAction()->isEnabled());

  QStringList typed;
  selection.onType = [&](const QString& text) {
    typed << text;
    return true;
  };
  // Only the key that makes a printable character reaches onType; Return and the arrow leave the
  // list at "x".
  QTest::keyClick(overlay, Qt::Key_X);
  QTest::keyClick(overlay, Qt::Key_Return);
  QTest::keyClick(overlay, Qt::Key_Left);
  EXPECT_EQ(typed, QStringList{"x"});

  QTest::keyClick(overlay, Qt::Key_Escape);
  EXPECT_FALSE(selection.hasSelection());
  // Without a selection Escape goes on to the parents.
  bool parentSawEscape = false;
  // Added after the first Escape, which cleared the selection, so it sees only the second. It must
  // be removed before the test ends, since it holds a reference to a local variable.
  const auto token = monitors.add({QEvent::KeyPress}, [&](QObject* watched, QEvent* e) {
    if (watched == area && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) parentSawEscape = true;
  });
  QTest::keyClick(overlay, Qt::Key_Escape);
  EXPECT_TRUE(parentSawEscape);
  monitors.remove(token);
}

TEST_F(SelectionFixture, AutoscrollOnTheVirtualClock) {
  std::vector<QString> blocks;
  for (int i = 0; i < 40; ++i) blocks.push_back(QStringLiteral("block number %1").arg(i));
  make(blocks);
  ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
  QTest::mousePress(pieces[2], Qt::LeftButton, {}, at(2, 1));
  // Drag below the visible part of the scroll area and hold still.
  const QPoint below = scroll->mapTo(window.get(), QPoint(20, scroll->height() + 30));
  QTest::mouseMove(window.get(), below);
  const int afterMove = scroll->verticalScrollBar()->value();
  EXPECT_GT(afterMove, 0);
  vs.advance(platform::seconds(0.09));
  EXPECT_EQ(scroll->verticalScrollBar()->value(), afterMove);  // nothing before 0.1 s
  // 0.09 + 0.02 = 0.11 s since the move, just past the first tick; the 0.05 s after that is enough
  // for another.
  vs.advance(platform::seconds(0.02));
  const int afterFirstTick = scroll->verticalScrollBar()->value();
  EXPECT_GT(afterFirstTick, afterMove);
  vs.advance(platform::seconds(0.05));
  EXPECT_GT(scroll->verticalScrollBar()->value(), afterFirstTick);
  EXPECT_EQ(scroll->scrolls, scroll->scrollsAsUser);  // every step counted as the user's
  EXPECT_EQ(scroll->depth, 0);
  const auto focus = selection.focus.peek();
  ASSERT_TRUE(focus);
  // The drag began in block 2 and the pointer is still, so a later block here means the focus
  // follows the text scrolled under it.
  EXPECT_GT(focus->fragment, 2);
  QTest::mouseRelease(window.get(), Qt::LeftButton, {}, below);
  EXPECT_FALSE(selection.isTracking.peek());
  const int stopped = scroll->verticalScrollBar()->value();
  // Time enough for more ticks, had the release not stopped them.
  vs.advance(platform::seconds(0.2));
  EXPECT_EQ(scroll->verticalScrollBar()->value(), stopped);
}

TEST_F(SelectionFixture, SelectionSurvivesARelayoutUnlessTextBeforeItsEndChanged) {
  make({"alpha", "beta", "gamma"});
  overlay->selectAllText();
  // From "lpha" in the first block to "be" in the second. The third block lies after the end, so
  // changing it keeps the selection; changing the first one drops it.
  selection.setSelection(SelectionPosition{0, 1, 0}, SelectionPosition{1, 2, 0});
  window->resize(300, 320);
  pieces[2]->setText("gamma changed");
  SelectableTextFragment::attach(pieces[2], SelectableTextFragment::plain("gamma changed", ""));
  settle();
  EXPECT_TRUE(selection.hasSelection());
  pieces[0]->setText("alpha!");
  SelectableTextFragment::attach(pieces[0], SelectableTextFragment::plain("alpha!", "\n\n"));
  settle();
  EXPECT_FALSE(selection.hasSelection());
}

TEST_F(SelectionFixture, HidingTheAreaClearsTheSelection) {
  make({"alpha", "beta"});
  overlay->selectAllText();
  EXPECT_TRUE(selection.hasSelection());
  area->hide();
  // Checked without settle(): the selection must be gone by the time hide() returns.
  EXPECT_FALSE(selection.hasSelection());
}

TEST(TextSelectionViewPlan, CursorRegionsCutLinksOutOfLineBands) {
  using Piece = TextSelectionView::CursorPiece;
  const QRectF bounds(0, 0, 100, 50);
  // The first line's band is widened to the full 0 to 100 and cut by the link at 20 to 30, which
  // takes the line's whole height, 10, instead of its own 8. That leaves 0 to 20, the link, and 30
  // to 100. The second line has no link and stays one piece; the link at y 30 meets no line and
  // gives none.
  const auto plan = TextSelectionView::cursorRectPlan({QRectF(10, 0, 50, 10), QRectF(10, 10, 30, 10)},
                                                      {QRectF(20, 1, 10, 8), QRectF(5, 30, 10, 10)}, bounds);
  const std::vector<Piece> expected = {{QRectF(0, 0, 20, 10), false},
                                       {QRectF(20, 0, 10, 10), true},
                                       {QRectF(30, 0, 70, 10), false},
                                       {QRectF(0, 10, 100, 10), false}};
  EXPECT_EQ(plan, expected);
  EXPECT_EQ(TextSelectionView::granularity(0), TextSelectionView::Granularity::character);
  EXPECT_EQ(TextSelectionView::granularity(2), TextSelectionView::Granularity::word);
  EXPECT_EQ(TextSelectionView::granularity(5), TextSelectionView::Granularity::paragraph);
}

}  // namespace
