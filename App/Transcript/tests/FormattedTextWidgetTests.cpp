#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QScopeGuard>
#include <QtCore/QStringList>
#include <QtGui/QImage>
#include <QtGui/QResizeEvent>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "App/Look/AppStyle.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "App/Transcript/BoundedText.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/MarkdownTableView.h"
#include "App/Transcript/QueuedMessageRows.h"
#include "App/Transcript/SelectableTextFragment.h"
#include "App/Transcript/SelectableTextView.h"
#include "Platform/VirtualScheduler.h"
#include "App/Look/AppTextScaleRoot.h"
#include "TestSupport/ChildOfType.h"
#include "TestSupport/Pump.h"
#include "TestSupport/ScratchDefaults.h"

using namespace orvek;

namespace {

using orvek::AppFont;
using orvek::FormattedTextView;
using orvek::MarkdownCaches;
using orvek::SelectableTextFragment;

double tenPerCharacter(std::string_view text, bool) { return 10.0 * static_cast<double>(text.size()); }

// Saves a picture of the widget under the build folder, for looking at.
void savePicture(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("ORVEK_BINARY_DIR", ".") + "/screens";
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + name + ".png");
}

// The fragments of every text piece under the widget, in layout order.
// The pieces' texts in the order a selection reads them: a list item's marker, then its text.
std::vector<SelectableTextFragment> fragments(QWidget* root) {
  std::vector<SelectableTextFragment> out;
  for (orvek::SelectableTextView* label : root->findChildren<orvek::SelectableTextView*>()) {
    if (auto f = SelectableTextFragment::of(label)) {
      if (label->markerLayout()) out.push_back(label->markerFragment());
      out.push_back(*f);
    }
  }
  return out;
}

// Whether a list item draws glyph pixels of its marker in `want`, in the marker's place: a pixel the glyphs cover
// whole has the pen's colour and opacity.
bool drawsMarkerIn(orvek::SelectableTextView* item, const QColor& want) {
  QImage drawn(item->size(), QImage::Format_ARGB32_Premultiplied);
  drawn.fill(Qt::transparent);
  item->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
  const int markerWidth = orvek::SelectableTextView::markerIndent(item->marker(), item->font()) - orvek::Metrics::snug;
  auto near = [](int a, int b) { return std::abs(a - b) <= 2; };
  for (int y = 0; y < drawn.height(); ++y) {
    for (int x = 0; x < markerWidth; ++x) {
      const QColor c = drawn.pixelColor(x, y);
      if (c.alpha() == want.alpha() && near(c.red(), want.red()) && near(c.green(), want.green()) &&
          near(c.blue(), want.blue())) {
        return true;
      }
    }
  }
  return false;
}

// The text pieces' texts and their places in `view` laid out 500 wide, with its height at that width.
std::pair<std::vector<std::pair<QString, QRect>>, int> drawnPieces(FormattedTextView& view) {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const int height = view.heightForWidth(500);
  view.resize(500, height);
  view.layout()->activate();
  QCoreApplication::sendPostedEvents();
  std::vector<std::pair<QString, QRect>> out;
  for (const auto* piece : view.findChildren<SelectableTextView*>()) {
    if (piece->isVisibleTo(&view)) {
      out.emplace_back(piece->text(), QRect(piece->mapTo(&view, QPoint(0, 0)), piece->size()));
    }
  }
  return {out, height};
}

class FormattedTextWidget : public ::testing::Test {
 protected:
  FormattedTextWidget() : caches(vs, tenPerCharacter) { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

  // Lets the repair land and the view render again.
  void settle(FormattedTextView& view, int renders) {
    ASSERT_TRUE(vs.runUntil([&] { return view.renderCount() >= renders; }));
    vs.pump();
  }

  // What a streaming preview row draws with: these caches and this scheduler.
  TranscriptCardHost streamingHost() {
    TranscriptCardHost host;
    host.markdown = &caches;
    host.scheduler = &vs;
    return host;
  }
  // Gives the row `text` as the next streamed update, under a key of its own, and deletes what it took away.
  std::string stream(StreamingPreviewRow& row, const std::string& text) {
    const std::string key = MarkdownCaches::streamingKey("c1", ++streamed, static_cast<std::int64_t>(text.size()));
    caches.prewarm(text, key);
    row.setInputs({.isWorking = true, .text = text, .cacheKey = key});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return key;
  }

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  MarkdownCaches caches;
  int streamed = 0;
};

TEST_F(FormattedTextWidget, DrawsPlainTextOnAMissAndParsedTextAfterTheRepair) {
  const std::string text = "# Title\n\nSome *styled* text.";
  FormattedTextView view(text, std::string("c:1:29"), AppFont::body(), caches);
  EXPECT_EQ(view.renderCount(), 1);
  EXPECT_NE(view.findChild<QWidget*>("chunked-text"), nullptr);
  EXPECT_EQ(view.findChild<QWidget*>("markdown-heading"), nullptr);
  settle(view, 2);
  EXPECT_EQ(view.renderCount(), 2);
  EXPECT_NE(view.findChild<QWidget*>("markdown-heading"), nullptr);
  EXPECT_EQ(caches.audit->mainThreadMisses(), 0);  // the parse ran on the repair worker
  // No further renders: the repaired caches answer every look-up.
  vs.pump();
  EXPECT_EQ(view.renderCount(), 2);
}

// A repair that lands while the view is shown draws the parsed pieces into a shown view: they count in its height
// at once, before the event queue's next turn, so a row measured then is measured with them.
TEST_F(FormattedTextWidget, WhatARepairDrawsIntoAShownViewCountsInItsHeightAtOnce) {
  const std::string text = "# Title\n\nA paragraph of a few words.\n\n- one\n- two\n- three\n\n```\ncode\n```\n";
  QWidget window;
  auto* view = new FormattedTextView(text, std::nullopt, AppFont::body(), caches, &window);
  window.show();
  QCoreApplication::sendPostedEvents();
  ASSERT_TRUE(vs.runUntil([&] { return view->renderCount() >= 2; }));
  ASSERT_NE(view->findChild<QWidget*>("markdown-heading"), nullptr);
  const int measured = view->heightForWidth(500);
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
  EXPECT_EQ(measured, view->heightForWidth(500));
  EXPECT_GT(measured, 60);
}

TEST_F(FormattedTextWidget, PiecesCarryTheirJoiners) {
  const std::string text = "# Head\nA paragraph.\n\n- one\n- two";
  caches.prewarm(text);
  FormattedTextView view(text, std::nullopt, AppFont::body(), caches);
  std::vector<std::pair<QString, QString>> got;
  for (const auto& f : fragments(&view)) got.emplace_back(f.text, f.joiner);
  const std::vector<std::pair<QString, QString>> expected = {
      {"Head", "\n"}, {"A paragraph.", "\n\n"}, {"\u2022", " "}, {"one", "\n"}, {"\u2022", " "}, {"two", "\n\n"}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(view.renderCount(), 1);
}

// A list's row is its item, with its marker at the row's top left corner and every line of its text beside it, to
// the list's right edge; the rows stand 2 apart. An item that wraps keeps its marker by its first line, and each
// row's text starts after its own marker ("1." and "10." differ). The marker is drawn: ordered ones in the
// secondary text colour, bullets in the text's own.
TEST_F(FormattedTextWidget, ListMarkersStandBesideTheFirstLineOfTheirItems) {
  std::string text = "- short\n- an item long enough to wrap over several lines of this narrow column of text\n\n";
  for (int i = 1; i <= 10; ++i) text += std::to_string(i) + ". item " + std::to_string(i) + "\n";
  caches.prewarm(text);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new FormattedTextView(text, std::nullopt, AppFont::body(), caches, &window));
  layout->addStretch(1);
  window.resize(260, 600);
  window.show();
  QApplication::processEvents();
  int lists = 0;
  bool wrapped = false;
  for (const char* name : {"markdown-bullet-list", "markdown-ordered-list"}) {
    const bool ordered = std::string(name) == "markdown-ordered-list";
    auto* list = window.findChild<QWidget*>(name);
    ASSERT_NE(list, nullptr) << name;
    ++lists;
    const auto items = list->findChildren<orvek::SelectableTextView*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(items.size(), ordered ? 10 : 2) << name;
    int top = 0;
    int bottom = 0;
    std::vector<qreal> textStarts;
    for (int i = 0; i < items.size(); ++i) {
      auto* item = items[i];
      SCOPED_TRACE(item->text().toStdString());
      const QString marker = ordered ? QString::number(i + 1) + "." : QStringLiteral("\u2022");
      EXPECT_EQ(item->marker(), marker);
      EXPECT_EQ(item->pos(), QPoint(0, top));
      EXPECT_EQ(item->width(), list->width());
      EXPECT_EQ(item->height(), item->heightForWidth(item->width()));
      // The marker at the top left, each line of the text after it and the gap, the first one beside it.
      const auto markerLayout = item->markerLayout();
      ASSERT_NE(markerLayout, nullptr);
      EXPECT_EQ(markerLayout->position(), QPointF(0, 0));
      const int indent = orvek::SelectableTextView::markerIndent(marker, item->font());
      EXPECT_EQ(indent, static_cast<int>(std::ceil(markerLayout->lineAt(0).naturalTextWidth())) + orvek::Metrics::snug);
      const QTextLayout& lines = item->textLayout();
      ASSERT_GE(lines.lineCount(), 1);
      EXPECT_EQ(lines.lineAt(0).y(), markerLayout->lineAt(0).y());
      for (int l = 0; l < lines.lineCount(); ++l) {
        EXPECT_EQ(lines.lineAt(l).x(), indent);
        EXPECT_LE(lines.lineAt(l).x() + lines.lineAt(l).naturalTextWidth(), item->width() + 0.5);
      }
      wrapped |= lines.lineCount() > 1;
      textStarts.push_back(lines.lineAt(0).x());
      // What the user sees in the marker's place: glyph pixels in the marker's colour.
      EXPECT_TRUE(drawsMarkerIn(item, ordered ? orvek::color(orvek::ColorRole::secondaryText, item->palette())
                                              : item->palette().color(QPalette::WindowText)));
      bottom = item->y() + item->height();
      top = bottom + 2;
    }
    EXPECT_EQ(list->height(), bottom);
    if (ordered) {
      EXPECT_LT(textStarts.front(), textStarts.back());
    }
  }
  EXPECT_EQ(lists, 2);
  EXPECT_TRUE(wrapped);
}

// A press on a list item's marker is not a press on the link its text begins with.
TEST_F(FormattedTextWidget, AListMarkerIsNoPartOfTheLinkBesideIt) {
  const std::string text = "- [docs](https://docs.example) and more";
  caches.prewarm(text);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new FormattedTextView(text, std::nullopt, AppFont::body(), caches, &window));
  window.resize(400, 200);
  window.show();
  QApplication::processEvents();
  orvek::SelectableTextView* item = nullptr;
  for (auto* piece : window.findChildren<orvek::SelectableTextView*>()) {
    if (!piece->marker().isEmpty()) item = piece;
  }
  ASSERT_NE(item, nullptr);
  const QTextLine first = item->textLayout().lineAt(0);
  const qreal middle = first.y() + first.height() / 2;
  EXPECT_EQ(item->linkAt(QPointF(first.x() + 2, middle)), "https://docs.example");
  EXPECT_EQ(item->linkAt(QPointF(2, middle)), "");
  EXPECT_EQ(item->linkAt(QPointF(first.x() - 1, middle)), "");
}

// A reply streamed into the footer row: each update shows the grown text, drawn as a fresh view of that text would
// draw it, while the blocks already drawn above the open tail keep their widgets (and their layout).
TEST_F(FormattedTextWidget, AStreamedReplyKeepsTheBlocksAboveItsOpenTail) {
  TranscriptCardHost host;
  host.markdown = &caches;
  host.scheduler = &vs;
  StreamingPreviewRow row(host);
  row.resize(600, 400);
  row.show();
  auto show = [&](const std::string& text, int tick) {
    const std::string key = MarkdownCaches::streamingKey("c1", tick, static_cast<std::int64_t>(text.size()));
    caches.prewarm(text, key);  // as the model's background formatting does before it hands the text over
    row.setInputs({.isWorking = true, .text = text, .cacheKey = key});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // What a view built afresh for this text draws.
    FormattedTextView fresh(text, key, AppFont::points(15), caches);
    std::vector<std::pair<QString, QString>> want;
    for (const auto& f : fragments(&fresh)) want.emplace_back(f.text, f.joiner);
    std::vector<std::pair<QString, QString>> got;
    for (const auto& f : fragments(row.bubble())) got.emplace_back(f.text, f.joiner);
    EXPECT_EQ(got, want) << text;
  };
  const std::string head = "# Plan\n\nFirst I read the **cache** code.\n\n- one\n- two\n\n";
  show(head + "Then the te", 1);
  auto* heading = row.findChild<QWidget*>("markdown-heading");
  auto* list = row.findChild<QWidget*>("markdown-bullet-list");
  ASSERT_NE(heading, nullptr);
  ASSERT_NE(list, nullptr);
  const auto* view = row.bubble()->findChild<FormattedTextView*>();
  ASSERT_NE(view, nullptr);
  const int builds = view->blockBuilds();
  show(head + "Then the tests.\n\n```go\nfunc main() {}\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nDone", 2);
  EXPECT_EQ(row.findChild<QWidget*>("markdown-heading"), heading);
  EXPECT_EQ(row.findChild<QWidget*>("markdown-bullet-list"), list);
  EXPECT_EQ(row.bubble()->findChild<FormattedTextView*>(), view);
  // The grown paragraph, the code, the table and the new tail: four blocks built, the three above them kept.
  EXPECT_EQ(view->blockBuilds() - builds, 4);
  // A change above the tail (the agent's text was replaced) draws that block again and keeps the ones above it.
  show("# Plan\n\nFirst I read the store code.\n\n- one\n- two\n\nThen", 3);
  EXPECT_EQ(row.findChild<QWidget*>("markdown-heading"), heading);
  EXPECT_NE(row.findChild<QWidget*>("markdown-bullet-list"), list);
  EXPECT_EQ(row.findChildren<QWidget*>("markdown-bullet-list").size(), 1);
  // A shorter text drops the blocks it no longer holds.
  show("# Plan", 4);
  EXPECT_EQ(row.findChild<QWidget*>("markdown-heading"), heading);
  EXPECT_EQ(row.findChild<QWidget*>("markdown-bullet-list"), nullptr);
}

// A streamed reply of several fenced segments, with characters of more than one byte, combining marks, emoji and
// CRLF line ends next to line feeds, growing in its last segment and changing in an earlier one: each update draws
// what a fresh view draws, every segment from its parse (never the plain fallback), and a segment that did not
// change keeps its widgets.
TEST_F(FormattedTextWidget, AStreamedReplyOfManySegmentsDrawsEachFromItsParse) {
  StreamingPreviewRow row(streamingHost());
  row.resize(600, 400);
  row.show();
  auto show = [&](const std::string& text) {
    const std::string key = stream(row, text);
    FormattedTextView fresh(text, key, AppFont::points(15), caches);
    std::vector<std::pair<QString, QString>> want;
    for (const auto& f : fragments(&fresh)) want.emplace_back(f.text, f.joiner);
    std::vector<std::pair<QString, QString>> got;
    for (const auto& f : fragments(row.bubble())) got.emplace_back(f.text, f.joiner);
    EXPECT_EQ(got, want) << text;
    // The plain fallback would show the Markdown's marks.
    for (const auto& [piece, joiner] : got) {
      for (const char* mark : {"**", "- item", "|---", "```"}) EXPECT_FALSE(piece.contains(QString(mark))) << piece.toStdString();
    }
  };
  const std::string first = "Ünïcode **first** line \u2014 with a dash.\r\nsecond line e\u0301\n\n```\ncode\n```\n\n";
  std::string text = first + "Tail para";
  show(text);
  auto* code = row.findChild<QWidget*>("markdown-code-block");
  ASSERT_NE(code, nullptr);
  const std::vector<std::string> growth = {
      " grows \U0001F600\U0001F44D\U0001F3FD more\n",
      "\u0301 a combining mark after a line feed\r\n and a CRLF line\n\n- item \u00e9\n- item",
      " two\n\n```py\nprint(1)\n```\n\nafter the code \u00e9",
      "\n\u00e9\u0301 on a line of its own\n",
      "\n\n| a | \u00fc |\n|---|---|\n| 1 | 2 |\n",
  };
  for (const auto& more : growth) {
    text += more;
    show(text);
    EXPECT_EQ(row.findChild<QWidget*>("markdown-code-block"), code) << text;
  }
  // A change in the lines already counted of the last segment, then inside the first segment: each draws that
  // segment and what follows again, from their parses.
  text.replace(text.find("after the code"), 14, "after th\u00e9 code");
  show(text);
  text.replace(text.find("first"), 5, "1st \u00e4");
  show(text);
  // A shorter text whose last segment lost its line feeds.
  show(first + "Tail \u00e9");
}

// The open paragraph at a streamed reply's tail grows in its own text piece: the piece shows the grown text (with its
// styles and links) as a fresh view draws it, and is neither deleted nor made again, until the paragraph needs more
// than one piece.
TEST_F(FormattedTextWidget, AGrowingParagraphKeepsItsTextPiece) {
  StreamingPreviewRow row(streamingHost());
  row.resize(600, 400);
  row.show();
  auto show = [&](const std::string& text) {
    const std::string key = stream(row, text);
    FormattedTextView fresh(text, key, AppFont::points(15), caches);
    std::vector<std::pair<QString, QString>> want;
    for (const auto& f : fragments(&fresh)) want.emplace_back(f.text, f.joiner);
    std::vector<std::pair<QString, QString>> got;
    for (const auto& f : fragments(row.bubble())) got.emplace_back(f.text, f.joiner);
    EXPECT_EQ(got, want) << text;
    const auto paragraphs = row.findChildren<SelectableTextView*>("markdown-paragraph");
    return paragraphs.empty() ? nullptr : paragraphs.back();
  };
  const std::string head = "# Plan\n\nFirst paragraph.\n\n";
  QPointer<SelectableTextView> tail = show(head + "The te");
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(show(head + "The tests **pass** on [the site](https://example.com/a)"), tail);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->text(), QString("The tests pass on the site"));
  ASSERT_EQ(tail->spans().size(), 2u);
  EXPECT_EQ(tail->spans()[1].link, QString("https://example.com/a"));
  // A link that arrived with the grown text is reported when clicked.
  const auto* view = row.bubble()->findChild<FormattedTextView*>();
  ASSERT_NE(view, nullptr);
  QStringList clicked;
  QObject::connect(view, &FormattedTextView::linkActivated, [&](const QString& url) { clicked << url; });
  Q_EMIT tail->linkActivated("https://example.com/a");
  EXPECT_EQ(clicked, QStringList{"https://example.com/a"});
  // A paragraph too large for one piece (600 lines or more) is drawn in pieces again.
  std::string lines;
  for (int i = 0; i < 610; ++i) lines += "line " + std::to_string(i) + "\n";
  show(head + "The tests pass\n" + lines);
  EXPECT_TRUE(tail.isNull());
}

// A streamed reply whose open tail is a list item growing: the item's text piece takes the grown text in place (its
// marker stays), and the row draws the pieces, in the places, and the selection fragments of a view made afresh; an
// item added after it draws the rows from the one before anew.
TEST_F(FormattedTextWidget, AGrowingListItemKeepsItsTextPiece) {
  StreamingPreviewRow row(streamingHost());
  row.resize(600, 400);
  row.show();
  auto show = [&](const std::string& text) -> SelectableTextView* {
    const std::string key = stream(row, text);
    QWidget freshWindow;
    auto* fresh = new FormattedTextView(text, key, AppFont::points(15), caches, &freshWindow);
    freshWindow.show();
    auto* view = row.bubble()->findChild<FormattedTextView*>();
    EXPECT_NE(view, nullptr);
    if (!view) return nullptr;
    std::vector<std::pair<QString, QString>> want, got;
    for (const auto& f : fragments(fresh)) want.emplace_back(f.text, f.joiner);
    for (const auto& f : fragments(view)) got.emplace_back(f.text, f.joiner);
    EXPECT_EQ(got, want) << text;
    // The fresh view at the width the row gives its view.
    QCoreApplication::sendPostedEvents();
    fresh->resize(view->width(), fresh->heightForWidth(view->width()));
    fresh->layout()->activate();
    QCoreApplication::sendPostedEvents();
    const auto placed = [](FormattedTextView& v) {
      std::vector<std::pair<QString, QRect>> out;
      for (const auto* piece : v.findChildren<SelectableTextView*>()) {
        if (piece->isVisibleTo(&v)) out.emplace_back(piece->text(), QRect(piece->mapTo(&v, QPoint(0, 0)), piece->size()));
      }
      return out;
    };
    EXPECT_EQ(placed(*view), placed(*fresh)) << text;
    QWidget* list = view->findChild<QWidget*>("markdown-bullet-list");
    if (!list) list = view->findChild<QWidget*>("markdown-ordered-list");
    if (!list) return nullptr;
    const auto items = list->findChildren<SelectableTextView*>(QString(), Qt::FindDirectChildrenOnly);
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      if ((*it)->objectName() != "markdown-list-marker") return *it;
    }
    return nullptr;
  };
  const std::string head = "# Plan\n\nFirst I read the code.\n\n";
  QPointer<SelectableTextView> tail = show(head + "- one\n- tw");
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(show(head + "- one\n- two grows"), tail);
  EXPECT_EQ(show(head + "- one\n- two grows **bold** on [the site](https://example.com/a)"), tail);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->text(), QString("two grows bold on the site"));
  ASSERT_EQ(tail->spans().size(), 2u);
  EXPECT_EQ(tail->spans()[1].link, QString("https://example.com/a"));
  // A new item: the rows from the one before it are drawn anew (its joiner no longer ends the list).
  QPointer<SelectableTextView> third = show(head + "- one\n- two grows\n- thr");
  EXPECT_TRUE(tail.isNull());
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(show(head + "- one\n- two grows\n- three, and a line long enough to wrap at this width, or nearly"), third);
  // An ordered list keeps its numbers as its last item grows.
  QPointer<SelectableTextView> second = show(head + "1. first\n2. sec");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(show(head + "1. first\n2. second one"), second);
}

// A link definition that arrives late in a streamed reply turns a reference above into a link: the paragraph that
// uses it is drawn again, in its place and in the order a selection reads, while the paragraphs between keep their
// pieces.
TEST_F(FormattedTextWidget, ALateLinkDefinitionRedrawsOnlyTheParagraphsThatUseIt) {
  StreamingPreviewRow row(streamingHost());
  row.resize(600, 400);
  row.show();
  auto show = [&](const std::string& text) {
    const std::string key = stream(row, text);
    FormattedTextView fresh(text, key, AppFont::points(15), caches);
    std::vector<std::pair<QString, QString>> want;
    for (const auto& f : fragments(&fresh)) want.emplace_back(f.text, f.joiner);
    std::vector<std::pair<QString, QString>> got;
    for (const auto& f : fragments(row.bubble())) got.emplace_back(f.text, f.joiner);
    EXPECT_EQ(got, want) << text;
    std::vector<QPointer<SelectableTextView>> out;
    for (auto* p : row.findChildren<SelectableTextView*>("markdown-paragraph")) out.emplace_back(p);
    return out;
  };
  const std::string text = "See [the guide][g] first.\n\nMiddle one.\n\nMiddle two.\n\nTail";
  const auto before = show(text);
  ASSERT_EQ(before.size(), 4u);
  const auto after = show(text + "\n\n[g]: https://example.com/guide\n\nMore");
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[2], before[2]);
  ASSERT_NE(after[0], nullptr);
  ASSERT_EQ(after[0]->spans().size(), 1u);
  EXPECT_EQ(after[0]->spans()[0].link, QString("https://example.com/guide"));
}

// A streamed reply growing at its open tail: the paragraphs above it are not painted again, only the piece that
// changed.
TEST_F(FormattedTextWidget, AGrowingTailPaintsOnlyThePieceThatChanged) {
  StreamingPreviewRow row(streamingHost());
  row.resize(600, 400);
  row.show();
  auto show = [&](const std::string& text) {
    stream(row, text);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  };
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      paints += event->type() == QEvent::Paint ? 1 : 0;
      return false;
    }
  };
  std::string text = "First paragraph, settled.\n\nSecond one, settled too.\n\nThe tail";
  show(text);
  const auto pieces = row.findChildren<SelectableTextView*>("markdown-paragraph");
  ASSERT_EQ(pieces.size(), 3u);
  QPointer<SelectableTextView> first = pieces[0];
  PaintCounter counter;
  first->installEventFilter(&counter);
  for (const char* more : {" grows", " word", " by word."}) {
    text += more;
    show(text);
  }
  ASSERT_TRUE(first) << "the settled paragraph kept its piece";
  EXPECT_EQ(counter.paints, 0) << "a paragraph above the tail was painted again";
  const auto now = row.findChildren<SelectableTextView*>("markdown-paragraph");
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[2]->text(), QString("The tail grows word by word."));
}

// A long text shown in one view as it grows, changes above its tail and shrinks: after every step the view draws
// the same pieces, in the same places, as a view made afresh for that text.
TEST_F(FormattedTextWidget, ALongTextKeepsDrawingWhatAFreshViewDraws) {
  auto paragraphs = [](int count, int changed = -1) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += i == changed ? "A changed paragraph, long enough to wrap onto a second line at this width." :
                             "Paragraph " + std::to_string(i) + " says a few words.";
      text += i % 9 == 4 ? "\n\n- one\n- two\n\n" : "\n\n";
    }
    return text;
  };
  const std::vector<std::pair<const char*, std::string>> steps = {
      {"forty paragraphs", paragraphs(40)},
      {"grown to seventy", paragraphs(70)},
      {"a change in the tenth", paragraphs(70, 10)},
      {"a change in the fortieth", paragraphs(70, 40)},
      {"shrunk to thirty-three", paragraphs(33)},
      {"grown to sixty-four", paragraphs(64)},
  };
  // Both views inside windows, as views are shown in rows.
  QWidget window;
  auto* view = new FormattedTextView(paragraphs(1), std::nullopt, AppFont::body(), caches, &window);
  window.show();
  for (const auto& [name, text] : steps) {
    caches.prewarm(text);
    view->setText(text, std::nullopt);
    QWidget freshWindow;
    auto* fresh = new FormattedTextView(text, std::nullopt, AppFont::body(), caches, &freshWindow);
    freshWindow.show();
    const auto got = drawnPieces(*view);
    const auto want = drawnPieces(*fresh);
    EXPECT_EQ(got.first, want.first) << name;
    EXPECT_EQ(got.second, want.second) << name;
    EXPECT_FALSE(got.first.empty()) << name;
  }
}

// The widths each text piece under a widget was given (its resize events), piece by piece.
struct PieceWidths : QObject {
  std::map<const QObject*, std::vector<int>> seen;
  PieceWidths() { QCoreApplication::instance()->installEventFilter(this); }
  ~PieceWidths() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize && qobject_cast<SelectableTextView*>(watched)) {
      seen[watched].push_back(static_cast<QResizeEvent*>(event)->size().width());
    }
    return false;
  }
};

// A text shown the first time, and the pieces a shown text adds as it grows (in new groups of pieces, in lists), are
// placed at their column's width only: none is given a new widget's width first, at which its layout would lay its
// text out before laying it out again at its column's. The text draws what a fresh view draws.
TEST_F(FormattedTextWidget, APieceOnItsWayToTheScreenIsGivenNoWidthButItsColumns) {
  const auto reply = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += "Paragraph " + std::to_string(i) + " has enough words in it to wrap onto a second line at this width.";
      text += i % 5 == 2 ? "\n\n- an item long enough to wrap beside its marker at the width of this list\n- two\n\n"
                         : "\n\n";
    }
    return text;
  };
  PieceWidths widths;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  window.resize(520, 400);
  const std::string first = reply(20);
  caches.prewarm(first);
  auto* view = new FormattedTextView(first, std::nullopt, AppFont::body(), caches, &window);
  layout->addWidget(view);
  layout->addStretch();
  window.show();
  QCoreApplication::sendPostedEvents();
  const std::string grown = reply(90);
  caches.prewarm(grown);
  view->setText(grown, std::nullopt);
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
  ASSERT_GT(view->findChildren<QWidget*>("formatted-text-group").size(), 2);
  int pieces = 0;
  for (const SelectableTextView* piece : view->findChildren<SelectableTextView*>()) {
    if (!piece->isVisible()) continue;
    ++pieces;
    const auto& given = widths.seen[piece];
    for (const int width : given) {
      EXPECT_EQ(width, piece->width()) << piece->text().toStdString() << " was given another width first";
    }
  }
  EXPECT_GT(pieces, 100);
  // What a fresh view of the whole text draws at that width.
  QWidget freshWindow;
  auto* freshLayout = new QVBoxLayout(&freshWindow);
  freshWindow.resize(520, 400);
  auto* fresh = new FormattedTextView(grown, std::nullopt, AppFont::body(), caches, &freshWindow);
  freshLayout->addWidget(fresh);
  freshLayout->addStretch();
  freshWindow.show();
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
  const auto placed = [](const FormattedTextView& v) {
    std::vector<std::pair<QString, QRect>> out;
    for (const auto* piece : v.findChildren<SelectableTextView*>()) {
      if (piece->isVisible()) out.emplace_back(piece->text(), QRect(piece->mapTo(&v, QPoint(0, 0)), piece->size()));
    }
    return out;
  };
  EXPECT_EQ(placed(*view), placed(*fresh));
}

// Built ahead of need under a deadline that has passed, a long text makes one piece a render and leaves stand-ins
// for the rest: each later render under such a deadline makes one more, and once none is left the view draws what a
// view built at once draws. Without a deadline the rest is made in one go, and a new text shown meanwhile draws whole.
TEST_F(FormattedTextWidget, UnderAPassedDeadlineATextIsMadeAPieceARenderAndEndsAsAFreshViewDraws) {
  auto paragraphs = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += "Paragraph " + std::to_string(i) + " says a few words, enough of them to wrap at this width.";
      text += i % 9 == 4 ? "\n\n- one\n- two\n\n" : i % 13 == 7 ? "\n\n```\ncode\n```\n\n" : "\n\n";
    }
    return text;
  };
  const std::string text = paragraphs(40);
  caches.prewarm(text);
  QWidget freshWindow;
  auto* fresh = new FormattedTextView(text, std::nullopt, AppFont::body(), caches, &freshWindow);
  freshWindow.show();
  const auto want = drawnPieces(*fresh);
  ASSERT_EQ(fresh->unbuiltPieces(), 0);
  ASSERT_GT(want.first.size(), 40u);

  // Made in a hidden window, as a row built ahead is.
  QWidget window;
  FormattedTextView* view = nullptr;
  {
    const FormattedTextView::BuildDeadline passed{QDeadlineTimer(0)};
    view = new FormattedTextView(text, std::nullopt, AppFont::body(), caches, &window);
  }
  const int left = view->unbuiltPieces();
  EXPECT_GT(left, 30);
  EXPECT_LE(view->findChildren<SelectableTextView*>().size(), 2u) << "more than the first piece was made";
  // A list is made a row a render: the text's four lists of two items take a render more each.
  int renders = 0;
  while (view->unbuiltPieces() > 0 && renders < 200) {
    const int before = view->unbuiltPieces();
    const auto made = view->findChildren<SelectableTextView*>().size();
    const FormattedTextView::BuildDeadline passed{QDeadlineTimer(0)};
    const bool done = view->buildUnbuiltPieces();
    EXPECT_EQ(done, view->unbuiltPieces() == 0);
    EXPECT_GE(view->unbuiltPieces(), before - 1) << "more than one piece a render";
    EXPECT_GT(view->findChildren<SelectableTextView*>().size(), made) << "a render made nothing";
    ++renders;
  }
  EXPECT_EQ(renders, left + 4);
  window.show();
  const auto got = drawnPieces(*view);
  EXPECT_EQ(got.first, want.first);
  EXPECT_EQ(got.second, want.second);

  // Without a deadline the rest is made at once.
  QWidget other;
  FormattedTextView* atOnce = nullptr;
  {
    const FormattedTextView::BuildDeadline passed{QDeadlineTimer(0)};
    atOnce = new FormattedTextView(text, std::nullopt, AppFont::body(), caches, &other);
  }
  ASSERT_GT(atOnce->unbuiltPieces(), 0);
  EXPECT_TRUE(atOnce->buildUnbuiltPieces());
  other.show();
  EXPECT_EQ(drawnPieces(*atOnce).first, want.first);

  // A text that grew, shown while stand-ins are left (a streamed update), is drawn whole.
  QWidget streamed;
  FormattedTextView* growing = nullptr;
  {
    const FormattedTextView::BuildDeadline passed{QDeadlineTimer(0)};
    growing = new FormattedTextView(text, std::nullopt, AppFont::body(), caches, &streamed);
  }
  const std::string longer = paragraphs(44);
  caches.prewarm(longer);
  growing->setText(longer, std::nullopt);
  EXPECT_EQ(growing->unbuiltPieces(), 0);
  streamed.show();
  QWidget longerWindow;
  auto* longerFresh = new FormattedTextView(longer, std::nullopt, AppFont::body(), caches, &longerWindow);
  longerWindow.show();
  EXPECT_EQ(drawnPieces(*growing).first, drawnPieces(*longerFresh).first);
}

// A window with a view of `text` in a column, at one width (the view made under a passed deadline when `ahead`, its
// pieces past the first left as stand-ins); not shown yet.
struct ViewInAColumn {
  QWidget window;
  FormattedTextView* view = nullptr;
  ViewInAColumn(const std::string& text, MarkdownCaches& caches, bool ahead = false) {
    window.setFixedWidth(520);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(10, 10, 10, 10);
    std::optional<FormattedTextView::BuildDeadline> passed;
    if (ahead) passed.emplace(QDeadlineTimer(0));
    view = new FormattedTextView(text, std::nullopt, AppFont::body(), caches, &window);
    passed.reset();
    column->addWidget(view);
    column->addStretch();
    window.resize(520, 4000);
  }
  // What the view draws once the events the last change posted are delivered.
  QImage picture() {
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return view->grab().toImage();
  }
};

// Whether two views draw the same, at the same size, pixel for pixel.
::testing::AssertionResult drawsAlike(ViewInAColumn& got, ViewInAColumn& want) {
  if (got.view->size() != want.view->size()) {
    return ::testing::AssertionFailure() << "at " << got.view->width() << " x " << got.view->height() << ", not "
                                         << want.view->width() << " x " << want.view->height();
  }
  if (got.picture() != want.picture()) return ::testing::AssertionFailure() << "the pictures differ";
  return ::testing::AssertionSuccess();
}

// The rest of a text made in one render while the view is shown (a row shown off the visible area, or in view, whose
// rounds finish it): the pieces and list rows it shows are laid out with their groups, the view and the window's
// layout once, not again for each one shown, and the view ends drawing what a view built whole draws, pixel for pixel.
TEST_F(FormattedTextWidget, PiecesMadeIntoAShownViewAreLaidOutOnceAndDrawAsAViewBuiltWhole) {
  std::string text;
  for (int i = 0; i < 70; ++i) {
    text += "Paragraph " + std::to_string(i) + " says a few words, enough of them to wrap at this width.";
    text += i % 6 == 2 ? "\n\n- one\n- two\n- three\n\n" : i % 13 == 7 ? "\n\n```\ncode\n```\n\n" : "\n\n";
  }
  caches.prewarm(text);
  using Shown = ViewInAColumn;
  Shown whole(text, caches, false);
  whole.window.show();
  ASSERT_EQ(whole.view->unbuiltPieces(), 0);

  Shown ahead(text, caches, true);
  ahead.window.show();
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
  ASSERT_TRUE(ahead.view->isVisible());
  ASSERT_GT(ahead.view->unbuiltPieces(), 60);
  // How often the view and its groups were laid out at a new size while the rest was made.
  struct Resizes : QObject {
    QWidget* view;
    int ofView = 0;
    std::map<QObject*, int> ofGroups;
    explicit Resizes(QWidget* v) : view(v) { QCoreApplication::instance()->installEventFilter(this); }
    ~Resizes() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() != QEvent::Resize) return false;
      if (watched == view) ++ofView;
      if (watched->objectName() == "formatted-text-group" && watched->parent() == view) ++ofGroups[watched];
      return false;
    }
  };
  {
    Resizes resizes(ahead.view);
    EXPECT_TRUE(ahead.view->buildUnbuiltPieces());
    EXPECT_LE(resizes.ofView, 1) << "the view was laid out again for each piece shown";
    ASSERT_FALSE(resizes.ofGroups.empty());
    for (const auto& [group, count] : resizes.ofGroups) EXPECT_LE(count, 1) << "a group was laid out " << count << " times";
  }
  EXPECT_TRUE(drawsAlike(ahead, whole)) << "the view made in rounds draws otherwise than one built whole";
}

// Another text set in a shown view under a passed deadline (a long reply's parse that landed while the row is shown,
// its pieces made over later rounds): the stand-ins it leaves in groups already shown are placed with the pieces
// around them as the render ends, each group's layout working again, one piece under the other; once the rest is
// made the view draws what a view built whole with that text draws, pixel for pixel.
TEST_F(FormattedTextWidget, ATextSetInAShownViewUnderADeadlineLeavesItsStandInsPlacedAndEndsDrawingAsOneBuiltWhole) {
  std::string before;
  for (int i = 0; i < 40; ++i) before += "Line " + std::to_string(i) + " of the text first shown.\n\n";
  std::string after;
  for (int i = 0; i < 70; ++i) {
    after += "Paragraph " + std::to_string(i) + " says a few words, enough of them to wrap at this width.";
    after += i % 6 == 2 ? "\n\n- one\n- two\n- three\n\n" : i % 13 == 7 ? "\n\n```\ncode\n```\n\n" : "\n\n";
  }
  caches.prewarm(before);
  caches.prewarm(after);
  ViewInAColumn whole(after, caches);
  whole.window.show();
  ASSERT_EQ(whole.view->unbuiltPieces(), 0);
  ViewInAColumn changed(before, caches);
  changed.window.show();
  ASSERT_EQ(changed.view->unbuiltPieces(), 0);
  ASSERT_TRUE(changed.view->isVisible());
  {
    const FormattedTextView::BuildDeadline passed(QDeadlineTimer(0));
    changed.view->setText(after, std::nullopt);
  }
  ASSERT_EQ(changed.view->text(), after);
  ASSERT_GT(changed.view->unbuiltPieces(), 60);
  int standIns = 0;
  for (QWidget* group : changed.view->findChildren<QWidget*>("formatted-text-group", Qt::FindDirectChildrenOnly)) {
    if (!group->isVisible()) continue;
    ASSERT_TRUE(group->layout() && group->layout()->isEnabled()) << "a group's layout was left held";
    std::vector<QWidget*> pieces;
    for (QWidget* piece : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!piece->isVisible()) continue;
      pieces.push_back(piece);
      if (piece->objectName() == "formatted-text-unbuilt") ++standIns;
      EXPECT_TRUE(group->rect().contains(piece->geometry()) || piece->height() == 0)
          << piece->objectName().toStdString() << " at " << piece->y() << " outside its group of " << group->height();
    }
    std::sort(pieces.begin(), pieces.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      EXPECT_GE(pieces[i]->y(), pieces[i - 1]->y() + pieces[i - 1]->height())
          << pieces[i]->objectName().toStdString() << " overlaps " << pieces[i - 1]->objectName().toStdString();
    }
  }
  EXPECT_GT(standIns, 0) << "no stand-in was shown in a group";
  EXPECT_TRUE(changed.view->buildUnbuiltPieces());
  EXPECT_TRUE(drawsAlike(changed, whole)) << "the view whose text was set under a deadline draws otherwise than one built whole";
}

// A heading keeps a little more room above it than the gap between two pieces, first in its text or not; the pieces
// below it follow at the gap.
TEST_F(FormattedTextWidget, AHeadingHasMoreRoomAboveItThanTheGapBetweenPieces) {
  const std::string text = "# First\n\nA paragraph.\n\n## Second\n\nAnother paragraph.";
  caches.prewarm(text);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new FormattedTextView(text, std::nullopt, AppFont::body(), caches);
  layout->addWidget(view, 0, Qt::AlignTop);
  window.resize(400, 400);
  window.show();
  QApplication::processEvents();
  const auto headings = view->findChildren<QWidget*>("markdown-heading");
  const auto paragraphs = view->findChildren<QWidget*>("markdown-paragraph");
  ASSERT_EQ(headings.size(), 2);
  ASSERT_EQ(paragraphs.size(), 2);
  auto top = [&](QWidget* w) { return w->mapTo(view, QPoint(0, 0)).y(); };
  auto bottom = [&](QWidget* w) { return top(w) + w->height(); };
  const int gap = 4;  // between two pieces
  EXPECT_EQ(top(headings[0]), orvek::Metrics::tight);
  EXPECT_EQ(top(paragraphs[0]) - bottom(headings[0]), gap);
  EXPECT_EQ(top(headings[1]) - bottom(paragraphs[0]), gap + orvek::Metrics::tight);
  EXPECT_EQ(top(paragraphs[1]) - bottom(headings[1]), gap);
  EXPECT_EQ(view->heightForWidth(view->width()), bottom(paragraphs[1]));
}

TEST_F(FormattedTextWidget, HeadingSizesAndOrderedNumbers) {
  const std::string text = "# One\n##### Five\n\n5. a\n9. b";
  caches.prewarm(text);
  FormattedTextView view(text, std::nullopt, AppFont::body(), caches);
  const auto headings = view.findChildren<QWidget*>("markdown-heading");
  ASSERT_EQ(headings.size(), 2);
  EXPECT_EQ(headings[0]->font().pixelSize(), 22);
  EXPECT_EQ(headings[1]->font().pixelSize(), 16);
  EXPECT_EQ(headings[0]->font().weight(), QFont::DemiBold);
  std::vector<QString> markers;
  for (orvek::SelectableTextView* item : view.findChildren<orvek::SelectableTextView*>()) {
    if (!item->marker().isEmpty()) markers.push_back(item->marker());
  }
  EXPECT_EQ(markers, (std::vector<QString>{"1.", "2."}));
}

TEST_F(FormattedTextWidget, OnlySafeLinksAreLinks) {
  const std::string text = "[bad](javascript:alert(1)) [good](https://ok.example) <file:///etc/passwd>";
  caches.prewarm(text);
  FormattedTextView view(text, std::nullopt, AppFont::body(), caches);
  const auto f = fragments(&view);
  ASSERT_EQ(f.size(), 1u);
  ASSERT_EQ(f[0].links.size(), 1u);
  EXPECT_EQ(f[0].links[0].url, "https://ok.example");
  EXPECT_EQ(f[0].text, "bad good file:///etc/passwd");
}

TEST_F(FormattedTextWidget, LongCodeShowsAllInAMonospacedSheet) {
  QWidget window;
  orvek::MessageSheetPresenter presenter;
  orvek::FullTextSheets::install(&window, presenter);
  std::string code;
  for (int i = 0; i < 700; ++i) code += "line " + std::to_string(i) + "\n";
  const std::string text = "Intro\n```\n" + code + "```";
  caches.prewarm(text);
  auto* view = new FormattedTextView(text, std::nullopt, AppFont::body(), caches, &window);
  new QVBoxLayout(&window);
  window.layout()->addWidget(view);
  auto* button = view->findChild<orvek::ShowAllButton*>("show-all-text");
  ASSERT_NE(button, nullptr);
  // The head keeps the line feed of its 600th line, so the hidden rest is 100 lines and the head's last piece is
  // the empty line after that line feed.
  EXPECT_EQ(button->accessibleName(), "Show all: 100 more lines");
  auto* block = view->findChild<QWidget*>("markdown-code-block");
  ASSERT_NE(block, nullptr);
  const auto pieces = qobject_cast<orvek::ChunkedText*>(block)->pieces();
  EXPECT_EQ(pieces.size(), 61u);
  window.resize(480, 400);
  savePicture(&window, "formatted-text-long-code");

  button->click();
  vs.pump();
  auto* sheet = window.findChild<orvek::FullTextSheet*>("full-text-sheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->windowTitle(), "Code");
  EXPECT_EQ(sheet->textView()->toPlainText().toStdString(), code);
  EXPECT_EQ(sheet->textView()->lineWrapMode(), QPlainTextEdit::NoWrap);
  savePicture(sheet, "full-text-sheet");

  sheet->findChild<QPushButton*>("full-text-copy")->click();
  vs.pump();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), code);
  sheet->findChild<QPushButton*>("full-text-done")->click();
  vs.pump();
  EXPECT_FALSE(presenter.fullText.get().has_value());
}

TEST_F(FormattedTextWidget, TablePaddingJoinersAndWidths) {
  const MarkdownCaches& c = caches;
  (void)c;
  auto cell = [](const std::string& text, std::int64_t, const QString& joiner) {
    auto* label = new orvek::SelectableTextView;
    label->setText(QString::fromStdString(text));
    SelectableTextFragment::attach(label, SelectableTextFragment::plain(QString::fromStdString(text), joiner));
    return label;
  };
  int misses = 0;
  orvek::MarkdownTableView ragged({"a", "b"}, {{"1", "2", "3", "4"}}, "k", 0, cell, [&] { ++misses; }, caches, 1.5);
  EXPECT_EQ(misses, 1);
  EXPECT_EQ(ragged.columnCount(), 4u);
  EXPECT_EQ(ragged.columnWidths(), (std::vector<double>{90, 90, 90, 90}));
  ASSERT_EQ(ragged.cells().size(), 2u);
  EXPECT_EQ(ragged.cells()[0][3]->text(), "");

  orvek::MarkdownTableView small({"h1", "h2"}, {{"x", "y"}}, "k", 1, cell, [] {}, caches, 1.0);
  std::vector<QString> joiners;
  for (const auto& row : small.cells()) {
    for (orvek::SelectableTextView* l : row) joiners.push_back(SelectableTextFragment::of(l)->joiner);
  }
  EXPECT_EQ(joiners, (std::vector<QString>{"\t", "\n", "\t", "\n\n"}));

  orvek::MarkdownTableView headerOnly({"a", "b"}, {}, "k", 2, cell, [] {}, caches, 1.0);
  EXPECT_EQ(SelectableTextFragment::of(headerOnly.cells()[0][1])->joiner, "\n\n");
  EXPECT_EQ(headerOnly.findChildren<QWidget*>("markdown-table-divider").size(), 1);
}

TEST_F(FormattedTextWidget, WideTablesScrollSideways) {
  const std::string wide = "| " + std::string(40, 'a') + " | " + std::string(40, 'b') + " | " + std::string(40, 'c') +
                           " |\n|---|---|---|\n| 1 | 2 | 3 |";
  const std::string narrow = "| a | b |\n|---|---|\n| 1 | 2 |";
  for (const auto& [text, scrolls] : {std::pair{wide, true}, std::pair{narrow, false}}) {
    caches.prewarm(text);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new FormattedTextView(text, std::nullopt, AppFont::body(), caches, &window);
    layout->addWidget(view);
    window.resize(400, 300);
    window.show();
    QApplication::processEvents();
    auto* table = view->findChild<orvek::MarkdownTableView*>("markdown-table");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->scrollsSideways(), scrolls) << text;
    savePicture(&window, scrolls ? "markdown-table-wide" : "markdown-table-narrow");
  }
}

TEST_F(FormattedTextWidget, RichMessagePicture) {
  const std::string text =
      "## Release notes\n\nThe **parser** now keeps `code spans` and *emphasis*, see https://example.com/notes.\n\n"
      "> Quoted text stays quiet.\n\n- first item\n- second item with ~~old~~ new text\n\n1. one\n2. two\n\n---\n\n"
      "| Name | Size | Note |\n|---|---:|---|\n| alpha | 12 | fine |\n| beta | 7 | commit abc1234 |\n\n"
      "```cpp\nint main() { return 0; }\n```\nDone.";
  caches.prewarm(text);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new FormattedTextView(text, std::nullopt, AppFont::body(), caches, &window));
  layout->addStretch(1);
  window.resize(520, 640);
  window.show();
  QApplication::processEvents();
  savePicture(&window, "formatted-text-rich");
  EXPECT_NE(window.findChild<QWidget*>("markdown-blockquote"), nullptr);
  EXPECT_NE(window.findChild<QWidget*>("markdown-rule"), nullptr);
  EXPECT_NE(window.findChild<QWidget*>("markdown-code-block"), nullptr);
}

TEST_F(FormattedTextWidget, ASchemeSwitchRecoloursQuotesRulesAndTables) {
  const QPalette before = QApplication::palette();
  QApplication::setPalette(orvek::lightPalette());
  const std::string text = "> Quoted text stays quiet.\n\n1. one\n2. two\n\n---\n\n| a | b |\n|---|---|\n| 1 | 2 |";
  caches.prewarm(text);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new FormattedTextView(text, std::nullopt, AppFont::body(), caches, &window));
  layout->addStretch(1);
  window.resize(420, 360);
  window.show();
  QApplication::processEvents();

  auto* quote = window.findChild<QWidget*>("markdown-blockquote");
  orvek::SelectableTextView* marker = nullptr;
  for (auto* piece : window.findChildren<orvek::SelectableTextView*>()) {
    if (piece->marker() == "1.") marker = piece;
  }
  auto* rule = window.findChild<QWidget*>("markdown-rule");
  const auto dividers = window.findChildren<orvek::RoleFill*>("markdown-table-divider");
  ASSERT_NE(quote, nullptr);
  ASSERT_NE(marker, nullptr);
  ASSERT_NE(rule, nullptr);
  ASSERT_FALSE(dividers.empty());
  auto* quoteText = quote->findChild<orvek::SelectableTextView*>();
  auto* ruleLine = testsupport::childOfType<orvek::RoleFill>(rule);
  ASSERT_NE(quoteText, nullptr);
  ASSERT_NE(ruleLine, nullptr);
  // What the user sees: the header divider's drawn pixel, the quote's and the number's text colour, the rule's fill.
  auto dividerPixel = [&] {
    const QImage image = dividers.front()->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2).rgb();
  };
  auto withAlpha = [](QColor c, float alpha) {
    c.setAlphaF(alpha);
    return c;
  };
  for (const auto& palette : {orvek::lightPalette(), orvek::darkPalette()}) {
    QApplication::setPalette(palette);
    // The window hears of the change through its event queue, then passes it to its children.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return quoteText->palette().color(QPalette::WindowText) == palette.color(QPalette::PlaceholderText); }));
    SCOPED_TRACE(orvek::paletteIsDark(palette) ? "dark" : "light");
    EXPECT_EQ(quoteText->palette().color(QPalette::WindowText), palette.color(QPalette::PlaceholderText));
    EXPECT_TRUE(drawsMarkerIn(marker, palette.color(QPalette::PlaceholderText)));
    EXPECT_FALSE(drawsMarkerIn(marker, palette.color(QPalette::WindowText)));
    EXPECT_EQ(ruleLine->fillColor(), withAlpha(palette.color(QPalette::WindowText), 0.3f));
    // The quote's bar: the body text's colour at 0.4 over the window, at its leading edge, beside its text.
    const QImage quoteImage = quote->grab().toImage();
    const QColor barPixel = quoteImage.pixelColor(1, quoteImage.height() / 2);
    const QColor ink = palette.color(QPalette::WindowText);
    const QColor paper = palette.color(QPalette::Window);
    auto mixed = [](int over, int under) { return static_cast<int>(std::lround(over * 0.4 + under * 0.6)); };
    EXPECT_NEAR(barPixel.red(), mixed(ink.red(), paper.red()), 2);
    EXPECT_NEAR(barPixel.green(), mixed(ink.green(), paper.green()), 2);
    EXPECT_NEAR(barPixel.blue(), mixed(ink.blue(), paper.blue()), 2);
    EXPECT_GE(quoteText->x(), 3);
    EXPECT_EQ(dividerPixel(), palette.color(QPalette::Mid).rgb());
  }
  savePicture(&window, "formatted-text-dark");
  QApplication::setPalette(before);
}

// Each kind of block draws in its own font at the window's text scale, whatever font the view's parent has (a card
// sets its own on the view), and follows the scale when it changes.
TEST_F(FormattedTextWidget, EveryKindOfBlockDrawsInItsFontAtTheWindowsTextScale) {
  testsupport::ScratchDefaults scratch;
  scratch.defaults().set(orvek::kAppTextScaleKey, 1.5);
  const std::string text = "# Title\n\nA paragraph.\n\n- an item\n\n> a quote\n\n| h |\n|---|\n| c |\n\n```\ncode\n```";
  caches.prewarm(text);
  auto* view = new FormattedTextView(text, std::nullopt, AppFont::points(15), caches);
  orvek::setAppFont(view, AppFont::caption());
  QWidget window;
  new orvek::AppTextScaleRoot(&window, scratch.defaults());
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(view);
  window.resize(520, 600);
  window.show();
  QApplication::processEvents();
  auto pixels = [&](const QString& shown) {
    for (auto* piece : view->findChildren<orvek::SelectableTextView*>()) {
      if (piece->text().trimmed() == shown) return piece->font().pixelSize();
    }
    return -1;
  };
  struct Case {
    QString text;
    int atScale;  // pixels at 1.5
    int atOne;
  };
  const std::vector<Case> cases = {{"Title", 33, 22},  {"A paragraph.", 23, 15}, {"an item", 23, 15}, {"a quote", 23, 15},
                                   {"h", 21, 14},      {"c", 21, 14},            {"code", 20, 13}};
  // The list item's marker is drawn in the item's font too.
  auto markerPixels = [&] {
    for (auto* piece : view->findChildren<orvek::SelectableTextView*>()) {
      if (auto marker = piece->markerLayout()) return marker->font().pixelSize();
    }
    return -1;
  };
  for (const Case& c : cases) EXPECT_EQ(pixels(c.text), c.atScale) << c.text.toStdString();
  EXPECT_EQ(markerPixels(), 23);
  scratch.defaults().set(orvek::kAppTextScaleKey, 1.0);
  testsupport::pumpPending();
  vs.pump();
  QApplication::processEvents();
  for (const Case& c : cases) EXPECT_EQ(pixels(c.text), c.atOne) << c.text.toStdString();
  EXPECT_EQ(markerPixels(), 15);
}

TEST(FormattedTextImages, ReferencesComeFromProseOnly) {
  const auto refs = orvek::markdownImageReferences("![a](one.png)\n```\n![b](two.png)\n```\n");
  EXPECT_EQ(refs, (std::vector<std::pair<std::string, std::string>>{{"a", "one.png"}}));
}

TEST(FormattedTextBoundedText, ChunksAndSummaries) {
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += (i ? "\n" : "") + std::to_string(i);
  orvek::ChunkedText chunked(eleven, AppFont::body());
  ASSERT_EQ(chunked.pieces().size(), 2u);
  EXPECT_EQ(SelectableTextFragment::of(chunked.pieces()[0])->joiner, "\n");
  EXPECT_EQ(SelectableTextFragment::of(chunked.pieces()[1])->joiner, "\n\n");
  orvek::ShowAllButton button({"head", 1234, 90000}, "Message", false, [] { return std::string("all"); });
  EXPECT_EQ(button.accessibleName(), "Show all: 1,234 more lines");
  EXPECT_FALSE(button.showAll());  // no presenter above it
}

}  // namespace

// A long plain text (its parse still to come) and a long code block, made under a passed deadline as a row built
// ahead makes them, are made ten lines a render, the show-all button under them once the last lines are; they end
// drawing what views built whole draw, pixel for pixel, and a selection reads the same text in them.
TEST_F(FormattedTextWidget, LongPlainTextAndCodeAreMadeTenLinesARenderAndEndAsViewsBuiltWhole) {
  std::string lines;
  for (int i = 0; i < 700; ++i) lines += "Line " + std::to_string(i) + " of a long text, in a few words.\n";
  const std::string code = "Before the code.\n\n```\n" + lines + "```\n\nAfter the code.\n";
  caches.prewarm(code);
  for (const std::string& text : {lines, code}) {
    SCOPED_TRACE(text == code ? "code" : "plain text");
    // The repair's worker (one job at a time, in the order asked) held until the views are compared: the plain
    // text's parse does not land meanwhile.
    std::promise<void> release;
    caches.repair.enqueue("held", [held = release.get_future().share()] { held.wait(); });
    const auto released = qScopeGuard([&release] { release.set_value(); });
    ViewInAColumn whole(text, caches);
    whole.window.show();
    ASSERT_EQ(whole.view->unbuiltPieces(), 0);
    ViewInAColumn ahead(text, caches, true);
    ahead.window.show();
    for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents();
    ASSERT_GT(ahead.view->unbuiltPieces(), 0) << "the long text was made whole under a passed deadline";
    const auto made = [](FormattedTextView* view) { return view->findChildren<SelectableTextView*>().size(); };
    EXPECT_LE(made(ahead.view), 3u) << "more than a piece was made";
    int renders = 0;
    while (ahead.view->unbuiltPieces() > 0 && renders < 200) {
      const auto before = made(ahead.view);
      if (const auto* button = ahead.view->findChild<ShowAllButton*>(); button && button->isVisible()) {
        const auto* lines = qobject_cast<const ChunkedText*>(button->parentWidget());
        ASSERT_TRUE(lines);
        EXPECT_EQ(lines->piecesLeft(), 0u) << "the show-all button stands above lines still to make";
      }
      const FormattedTextView::BuildDeadline passed{QDeadlineTimer(0)};
      ahead.view->buildUnbuiltPieces();
      EXPECT_GT(made(ahead.view), before) << "a render made nothing";
      EXPECT_LE(made(ahead.view), before + 2) << "more than ten lines in a render";
      ++renders;
    }
    EXPECT_EQ(ahead.view->unbuiltPieces(), 0);
    EXPECT_GE(renders, 50);
    auto* button = ahead.view->findChild<ShowAllButton*>();
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->isVisible());
    EXPECT_TRUE(drawsAlike(ahead, whole)) << "the view made in renders draws otherwise than one built whole";
    const auto texts = [](FormattedTextView* view) {
      QStringList out;
      for (const auto* piece : view->findChildren<SelectableTextView*>()) out << piece->text();
      return out;
    };
    EXPECT_EQ(texts(ahead.view), texts(whole.view));
  }
}

// The texts inside an owner given a landing budget draw a parse that lands in part (the first piece, with a budget
// of none) and leave stand-ins for the owner to make; a text elsewhere draws it whole. Once made, the first draws
// what the second does.
TEST_F(FormattedTextWidget, AParseThatLandsIsDrawnInPartOnlyInsideAnOwnerWithALandingBudget) {
  std::string text;
  for (int i = 0; i < 60; ++i) {
    text += "Paragraph " + std::to_string(i) + " says a few words, enough of them to wrap at this width.";
    text += i % 6 == 2 ? "\n\n- one\n- two\n\n" : "\n\n";
  }
  // The repair's worker held until both views asked for the parse: it lands for both.
  std::promise<void> release;
  caches.repair.enqueue("held", [held = release.get_future().share()] { held.wait(); });
  auto released = qScopeGuard([&release] { release.set_value(); });
  ViewInAColumn owned(text, caches);
  FormattedTextLandingBudget budget;
  budget.left = [] { return std::chrono::nanoseconds(0); };
  std::vector<std::chrono::nanoseconds> told;
  budget.spent = [&told](std::chrono::nanoseconds spent) { told.push_back(spent); };
  FormattedTextView::setLandingBudget(&owned.window, &budget);
  owned.window.show();
  ViewInAColumn elsewhere(text, caches);
  elsewhere.window.show();
  ASSERT_EQ(owned.view->unbuiltPieces(), 0);
  released.dismiss();
  release.set_value();
  settle(*owned.view, 2);
  settle(*elsewhere.view, 2);
  EXPECT_GT(owned.view->unbuiltPieces(), 50) << "the landing drew the whole parse";
  ASSERT_EQ(told.size(), 1u) << "the budget was not told what the landing took";
  EXPECT_GT(told.front().count(), 0);
  EXPECT_EQ(elsewhere.view->unbuiltPieces(), 0);
  EXPECT_GT(elsewhere.view->findChildren<SelectableTextView*>().size(), 60u) << "the parse did not land";
  for (int renders = 0; renders < 400 && owned.view->unbuiltPieces() > 0; ++renders) {
    const FormattedTextView::BuildDeadline passed{QDeadlineTimer(0)};
    owned.view->buildUnbuiltPieces();
  }
  EXPECT_EQ(owned.view->unbuiltPieces(), 0);
  EXPECT_TRUE(drawsAlike(owned, elsewhere));
}
