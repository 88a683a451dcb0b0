// The terminal grid view: real key events through its session pane into a session whose transport records what it
// is sent, selection text, wheel steps, grid size, font size and the repaint strips of new snapshots; the session
// pane's faces, its Jump to bottom button and its announcements.
#include <gtest/gtest.h>

#include <cmath>

#include <QtGui/QInputMethodEvent>
#include <QtGui/QStyleHints>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QWheelEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "App/Terminal/TerminalSessionPane.h"
#include "App/Terminal/TerminalView.h"
#include "App/TerminalCore/TerminalAppearance.h"
#include "App/TerminalCore/TerminalSessionTab.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Pump.h"
#include "TestSupport/ScratchDefaults.h"

using namespace orvek;

namespace {

// A transport that records every text the session sends and delivers what the test says.
class RecordingBackend : public TerminalBackend {
 public:
  OutputHandler onOutput;
  DisconnectHandler onDisconnect;
  std::vector<std::string> sent;

  void setOnOutput(OutputHandler h) override { onOutput = std::move(h); }
  void setOnDisconnect(DisconnectHandler h) override { onDisconnect = std::move(h); }
  void connect() override {}
  void close() override {
    onOutput = nullptr;
    onDisconnect = nullptr;
  }
  void send(const std::string& text) override { sent.push_back(text); }
  void resize(std::uint16_t, std::uint16_t) override {}
  QCoro::Task<bool> ping(platform::Duration) override { co_return true; }
  std::string joined() const {
    std::string out;
    for (const auto& s : sent) out += s;
    return out;
  }
};

// Every connection the session opens is a recording transport, kept in `backends`.
void recordConnections(TerminalSessionTab& tab, std::vector<std::shared_ptr<RecordingBackend>>& backends) {
  tab.viewModel->makeBackend = [&backends](const std::string&, const std::string&, TerminalViewModel::AuthProvider,
                                           std::optional<TerminalGrid>) {
    backends.push_back(std::make_shared<RecordingBackend>());
    return std::shared_ptr<TerminalBackend>(backends.back());
  };
}

TerminalCell cellOf(std::string character, int width = 1) {
  TerminalCell cell;
  cell.character = std::move(character);
  cell.width = width;
  return cell;
}

// A row of one-cell characters; "W" stands for a wide character over two cells.
std::vector<TerminalCell> rowOf(const std::string& text) {
  std::vector<TerminalCell> row;
  for (char c : text) {
    if (c == 'W') {
      row.push_back(cellOf("\u754c", 2));
      row.push_back(cellOf("", 0));
    } else {
      row.push_back(cellOf(std::string(1, c)));
    }
  }
  return row;
}

TerminalScreenState screenOf(const std::vector<std::string>& rows, std::uint64_t seq = 1) {
  TerminalScreenState s;
  for (const auto& r : rows) s.cells.push_back(rowOf(r));
  s.rows = static_cast<int>(rows.size());
  s.cols = rows.empty() ? 0 : static_cast<int>(s.cells.front().size());
  s.seq = seq;
  return s;
}

// A session pane over a session whose connections record what they are sent, on the virtual clock.
class TerminalPaneTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  std::shared_ptr<TerminalSessionTab> tab = TerminalSessionTab::create("mac-1");
  std::vector<std::shared_ptr<RecordingBackend>> backends;
  std::unique_ptr<TerminalSessionPane> pane;

  void TearDown() override {
    pane.reset();
    tab->viewModel->disconnect();
    vs.runUntilIdle();
  }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      vs.runUntilIdle();
      vs.advance(0.02);
      vs.runUntilIdle();
      testsupport::pumpPending();
    }
  }
};

class TerminalPaneKeysTest : public TerminalPaneTest {
 protected:
  void SetUp() override {
    recordConnections(*tab, backends);
    pane = std::make_unique<TerminalSessionPane>(platform::AppContext{}, "dev", nullptr, tab, [] {});
    pane->resize(640, 400);
    pane->setMayConnect(true);
    pane->show();
    settle();
    ASSERT_FALSE(backends.empty());
    backends.back()->onOutput("$ ");
    settle();
    ASSERT_EQ(pane->face(), TerminalSessionPane::Face::terminal);
    view()->setFocus();
  }
  TerminalView* view() { return pane->terminalView(); }
  RecordingBackend& backend() { return *backends.back(); }
};

TEST_F(TerminalPaneKeysTest, KeysBecomeTheBytesAShellExpects) {
  struct Case {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", "\x7f"},
      {"backspace with shift", Qt::Key_Backspace, Qt::ShiftModifier, "", "\x7f"},
      {"return", Qt::Key_Return, Qt::NoModifier, "\r", "\r"},
      {"keypad enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", "\r"},
      {"ctrl+c", Qt::Key_C, Qt::ControlModifier, "\x03", "\x03"},
      {"ctrl+[", Qt::Key_BracketLeft, Qt::ControlModifier, "\x1b", "\x1b"},
      {"ctrl+]", Qt::Key_BracketRight, Qt::ControlModifier, "\x1d", "\x1d"},
      {"alt+b", Qt::Key_B, Qt::AltModifier, "b", "\x1b" "b"},
      {"alt+left", Qt::Key_Left, Qt::AltModifier, "", "\x1b[1;3D"},
      {"shift+tab", Qt::Key_Backtab, Qt::ShiftModifier, "", "\x1b[Z"},
      {"tab", Qt::Key_Tab, Qt::NoModifier, "\t", "\t"},
      {"home", Qt::Key_Home, Qt::NoModifier, "", "\x1b[H"},
      {"page up", Qt::Key_PageUp, Qt::NoModifier, "", "\x1b[5~"},
      {"forward delete", Qt::Key_Delete, Qt::NoModifier, "", "\x1b[3~"},
      {"f5", Qt::Key_F5, Qt::NoModifier, "", "\x1b[15~"},
      {"altgr text", Qt::Key_Q, Qt::GroupSwitchModifier, "@", "@"},
      {"plain text", Qt::Key_A, Qt::NoModifier, "a", "a"},
      // A character beyond the Basic Multilingual Plane is two UTF-16 units; the key carries it whole.
      {"emoji", Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\xF0\x9F\x91\x8D"), "\xF0\x9F\x91\x8D"},
      {"a symbol inside the plane", Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("\xE2\x9C\x85"), "\xE2\x9C\x85"},
      {"ctrl+1 has no control byte: its text", Qt::Key_1, Qt::ControlModifier, "1", "1"},
      {"ctrl+shift+c copies, sends nothing", Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "", ""},
      {"ctrl+shift+a selects, sends nothing", Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, "", ""},
  };
  for (const auto& c : cases) {
    backend().sent.clear();
    // A selection never turns Ctrl+C into a copy.
    view()->selectAllCells();
    QTest::sendKeyEvent(QTest::Click, view(), c.key, c.text, c.modifiers);
    settle();
    EXPECT_EQ(backend().joined(), c.expected) << c.name;
  }
}

TEST_F(TerminalPaneKeysTest, ClipboardChordsCopyPasteAndSelectAll) {
  backend().onOutput("\r\nhello   \r\nworld");
  settle();
  QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(view()->selectionAnchor().has_value());
  EXPECT_EQ(*view()->selectionAnchor(), (TerminalView::GridPoint{0, 0}));
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  settle();  // the clipboard is written a main-queue turn later
  ASSERT_FALSE(QGuiApplication::clipboard()->text().isEmpty());
  EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("$\nhello\nworld"));

  QGuiApplication::clipboard()->setText("pasted");
  backend().sent.clear();
  QTest::keyClick(view(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  settle();
  EXPECT_EQ(backend().joined(), "pasted");
}

TEST_F(TerminalPaneKeysTest, FastTypingKeysAndPastesLeaveInTheOrderMade) {
  QGuiApplication::clipboard()->setText("P");
  backend().sent.clear();
  QTest::keyClick(view(), Qt::Key_A, Qt::NoModifier);
  QTest::keyClick(view(), Qt::Key_Left, Qt::NoModifier);
  QTest::keyClick(view(), Qt::Key_B, Qt::NoModifier);
  QTest::keyClick(view(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(view(), Qt::Key_C, Qt::NoModifier);
  settle();
  EXPECT_EQ(backend().sent, (std::vector<std::string>{"a", "\x1b[D", "b", "P", "c"}));
}

TEST_F(TerminalPaneKeysTest, TheTerminalWinsCtrlAndAltKeysOverShortcuts) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool takes;
  };
  const std::vector<Case> cases = {
      {Qt::Key_BracketLeft, Qt::ControlModifier, true}, {Qt::Key_BracketRight, Qt::ControlModifier, true},
      {Qt::Key_W, Qt::ControlModifier, true},           {Qt::Key_B, Qt::AltModifier, true},
      {Qt::Key_Left, Qt::AltModifier, true},            {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, true},
      {Qt::Key_1, Qt::ControlModifier, false},          {Qt::Key_Tab, Qt::ControlModifier, false},
      {Qt::Key_Q, Qt::GroupSwitchModifier, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalView::takesShortcutKey(c.key, c.modifiers), c.takes) << c.key << " " << c.modifiers;
    QKeyEvent override(QEvent::ShortcutOverride, c.key, c.modifiers);
    override.ignore();
    QApplication::sendEvent(view(), &override);
    EXPECT_EQ(override.isAccepted(), c.takes) << c.key;
  }
}

// ---- The view alone ----

class TerminalViewTest : public ::testing::Test {
 protected:
  testsupport::ScratchDefaults scratch;
  platform::NotificationCenter center;
  platform::AppContext app{[this] {
    platform::AppContext::Services s;
    s.standardDefaults = &scratch.defaults();
    s.notificationCenter = &center;
    return s;
  }()};

  // Drags a selection from one cell to another, at the cells' centres.
  static void drag(TerminalView& view, TerminalView::GridPoint from, TerminalView::GridPoint to) {
    const QSizeF cell = view.cellSize();
    auto centre = [&](TerminalView::GridPoint p) {
      return QPoint(static_cast<int>((p.x + 0.5) * cell.width()), static_cast<int>((p.y + 0.5) * cell.height()));
    };
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, centre(from));
    QMouseEvent move(QEvent::MouseMove, QPointF(centre(to)), QPointF(view.mapToGlobal(centre(to))), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, centre(to));
  }
};

TEST_F(TerminalViewTest, SelectionTextTable) {
  TerminalView view(app);
  view.resize(400, 200);
  view.show();
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    TerminalView::GridPoint from;
    TerminalView::GridPoint to;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"forward in one row", {"hello world"}, {0, 0}, {4, 0}, "hello"},
      {"backwards gives the same", {"hello world"}, {4, 0}, {0, 0}, "hello"},
      {"two rows, trailing blanks dropped", {"ab  cd  ", "ef      "}, {0, 0}, {7, 1}, "ab  cd\nef"},
      {"bottom right to top left", {"ab  cd  ", "ef      "}, {7, 1}, {0, 0}, "ab  cd\nef"},
      {"a wide character is copied once", {"aWb"}, {0, 0}, {3, 0}, "a\u754cb"},
      {"only blanks", {"     "}, {0, 0}, {4, 0}, std::nullopt},
  };
  std::uint64_t seq = 1;
  for (const auto& c : cases) {
    view.setScreenState(screenOf(c.rows, ++seq));
    drag(view, c.from, c.to);
    EXPECT_EQ(view.selectedText(), c.expected) << c.name;
  }
  // A plain click selects nothing to copy; a full-redraw snapshot clears the selection.
  drag(view, {2, 0}, {2, 0});
  EXPECT_EQ(*view.selectionAnchor(), *view.selectionFocus());
  auto full = screenOf({"abc"}, ++seq);
  full.needsFullRedraw = true;
  view.setScreenState(full);
  EXPECT_FALSE(view.selectionAnchor().has_value());
  // So does a snapshot with another number of rows; one with the same rows keeps it.
  drag(view, {0, 0}, {2, 0});
  view.setScreenState(screenOf({"abd"}, ++seq));
  EXPECT_TRUE(view.selectionAnchor().has_value());
  view.setScreenState(screenOf({"abd", "e"}, ++seq));
  EXPECT_FALSE(view.selectionAnchor().has_value());
}

TEST_F(TerminalViewTest, DoubleClickSelectsAWordAndATripleClickTheRow) {
  TerminalView view(app);
  view.resize(600, 200);
  view.show();
  const QSizeF cell = view.cellSize();
  auto centre = [&](int x, int y) {
    return QPointF((x + 0.5) * cell.width(), (y + 0.5) * cell.height());
  };
  auto send = [&](QEvent::Type type, QPointF at, quint64 time) {
    QMouseEvent event(type, at, view.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    event.setTimestamp(time);
    QApplication::sendEvent(&view, &event);
  };
  // Press, release, then the second press arrives as a double click.
  auto doubleClick = [&](QPointF at, quint64 time) {
    send(QEvent::MouseButtonPress, at, time);
    send(QEvent::MouseButtonRelease, at, time + 10);
    send(QEvent::MouseButtonDblClick, at, time + 20);
    send(QEvent::MouseButtonRelease, at, time + 30);
  };
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    int x, y;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a path is one word", {"$ cat ~/notes/a-b_c.txt now"}, 10, 0, "~/notes/a-b_c.txt"},
      {"an address with its query", {"see http://h.test/p?q=1&r=2 ok"}, 12, 0, "http://h.test/p?q=1&r=2"},
      {"brackets and quotes end a word", {"f(\"arg\")"}, 4, 0, "arg"},
      {"the first word of a row", {"hello world"}, 0, 0, "hello"},
      {"the last word of a row", {"hello world"}, 10, 0, "world"},
      {"a wide character and its right half", {"aW b"}, 2, 0, "a\u754c"},
      {"a blank selects itself: nothing to copy", {"ab  cd"}, 2, 0, std::nullopt},
  };
  std::uint64_t seq = 1;
  quint64 time = 1000;
  for (const auto& c : cases) {
    view.setScreenState(screenOf(c.rows, ++seq));
    time += 5000;
    doubleClick(centre(c.x, c.y), time);
    EXPECT_EQ(view.selectedText(), c.expected) << c.name;
  }
  // A third press soon after the double click takes the row; a press later, or on another row, starts afresh.
  view.setScreenState(screenOf({"first row here   ", "second row"}, ++seq));
  const auto interval = static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
  time += 5000;
  doubleClick(centre(6, 0), time);
  EXPECT_EQ(view.selectedText(), "row");
  send(QEvent::MouseButtonPress, centre(6, 0), time + 40);
  send(QEvent::MouseButtonRelease, centre(6, 0), time + 50);
  EXPECT_EQ(view.selectedText(), "first row here");
  time += 5000;
  doubleClick(centre(6, 0), time);
  send(QEvent::MouseButtonPress, centre(6, 0), time + 30 + interval + 1);
  EXPECT_EQ(*view.selectionAnchor(), *view.selectionFocus());
  time += 5000;
  doubleClick(centre(6, 0), time);
  send(QEvent::MouseButtonPress, centre(3, 1), time + 40);
  EXPECT_EQ(*view.selectionAnchor(), *view.selectionFocus());
  // What a double click selected is what Ctrl+Shift+C copies.
  time += 5000;
  doubleClick(centre(1, 1), time);
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(testsupport::pumpUntil([] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "second");
}

TEST_F(TerminalViewTest, APasteGoesToOnPasteElseToOnInputAndNothingForAnEmptyClipboard) {
  TerminalView view(app);
  std::vector<std::string> inputs;
  view.onInput = [&](const std::string& text) { inputs.push_back(text); };
  QGuiApplication::clipboard()->setText("ls -la");
  view.pasteClipboard();
  EXPECT_EQ(inputs, std::vector<std::string>{"ls -la"});
  std::vector<std::string> pastes;
  view.onPaste = [&](const std::string& text) { pastes.push_back(text); };
  view.pasteClipboard();
  QGuiApplication::clipboard()->clear();
  view.pasteClipboard();
  EXPECT_EQ(pastes, std::vector<std::string>{"ls -la"});
  EXPECT_EQ(inputs.size(), 1u);
}

// What an input method composes (a compose sequence, a dead key, another script's text) is typed when it commits;
// nothing is typed while it only composes.
TEST_F(TerminalViewTest, TextAnInputMethodCommitsIsTypedAndItsCompositionIsNot) {
  TerminalView view(app);
  std::vector<std::string> inputs;
  view.onInput = [&](const std::string& text) { inputs.push_back(text); };
  EXPECT_TRUE(view.testAttribute(Qt::WA_InputMethodEnabled));
  EXPECT_TRUE(view.inputMethodQuery(Qt::ImEnabled).toBool());
  QInputMethodEvent composing(QStringLiteral("\u00B4"), {});
  QCoreApplication::sendEvent(&view, &composing);
  EXPECT_TRUE(inputs.empty());
  QInputMethodEvent committed;
  committed.setCommitString(QStringLiteral("\u00E9\u65E5"));
  QCoreApplication::sendEvent(&view, &committed);
  EXPECT_EQ(inputs, std::vector<std::string>{"\xC3\xA9\xE6\x97\xA5"});
  EXPECT_TRUE(view.inputMethodQuery(Qt::ImCursorRectangle).toRect().isValid());
}

TEST_F(TerminalViewTest, WheelStepsBecomeWholeLines) {
  struct Step {
    QPoint pixel;
    QPoint angle;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> expected;
  };
  // Cell heights are whole points; 10 steps of a tenth (rounded down) stay below one cell.
  const int H = static_cast<int>(TerminalView(app).cellSize().height());
  const int tenth = std::max(1, H / 10 - (H % 10 == 0 ? 1 : 0));
  std::vector<Step> justShort(10, Step{QPoint(0, tenth), QPoint()});
  std::vector<Step> crossing = justShort;
  crossing.push_back(Step{QPoint(0, H), QPoint()});
  const std::vector<Case> cases = {
      {"ten small touchpad steps short of a cell", justShort, {}},
      {"the step that crosses a cell scrolls a line", crossing, {-1}},
      {"three notches up", {{QPoint(), QPoint(0, 360)}}, {-3}},
      {"one notch down", {{QPoint(), QPoint(0, -120)}}, {1}},
      {"half a notch waits for the other half", {{QPoint(), QPoint(0, 60)}, {QPoint(), QPoint(0, 60)}}, {-1}},
  };
  for (const auto& c : cases) {
    TerminalView view(app);
    view.resize(400, 200);
    view.setScreenState(screenOf({"abc", "def"}));
    std::vector<int> scrolled;
    view.onScroll = [&](int lines, int, int) { scrolled.push_back(lines); };
    for (const auto& step : c.steps) {
      QWheelEvent event(QPointF(5, 5), QPointF(5, 5), step.pixel, step.angle, Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      QApplication::sendEvent(&view, &event);
    }
    EXPECT_EQ(scrolled, c.expected) << c.name;
  }
}

TEST_F(TerminalViewTest, GridSizeIsNeverZeroAndFollowsTheFontSize) {
  struct Case {
    std::optional<double> stored;
    double points;
  };
  for (const auto& c : std::vector<Case>{{30.0, 22}, {5.0, 9}, {std::nullopt, 13}, {0.0, 13}, {15.0, 15}}) {
    if (c.stored) {
      scratch.defaults().set(TerminalAppearanceSettings::kFontSizeKey, *c.stored);
    } else {
      scratch.defaults().removeObject(TerminalAppearanceSettings::kFontSizeKey);
    }
    TerminalView view(app);
    EXPECT_EQ(view.termFont().pointSizeF(), c.points);
  }

  scratch.defaults().removeObject(TerminalAppearanceSettings::kFontSizeKey);
  TerminalView view(app);
  std::vector<std::array<std::uint32_t, 4>> reports;
  view.onGridResize = [&](std::uint16_t cols, std::uint16_t rows, std::uint32_t w, std::uint32_t h) {
    reports.push_back({cols, rows, w, h});
  };
  const QSizeF cell = view.cellSize();
  ASSERT_GT(cell.width(), 0);
  view.resize(static_cast<int>(cell.width() * 10.5), static_cast<int>(cell.height() * 4.5));
  view.show();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back()[0], 10u);
  EXPECT_EQ(reports.back()[1], 4u);
  const std::size_t before = reports.size();
  view.resize(static_cast<int>(cell.width() * 10.7), static_cast<int>(cell.height() * 4.5));  // same grid
  EXPECT_EQ(reports.size(), before);
  view.resize(2, 2);  // narrower than a cell
  EXPECT_EQ(view.gridSize(), (std::pair<int, int>{1, 1}));
  EXPECT_EQ(reports.back()[0], 1u);

  // A font-size change reaches every view and reports the grid again, even when the counts stay the same.
  const std::size_t beforeFont = reports.size();
  TerminalAppearanceSettings::setTerminalFontSize(13, scratch.defaults(), center);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return reports.size() > beforeFont; }));
  EXPECT_EQ(reports.back()[0], 1u);
  TerminalAppearanceSettings::setTerminalFontSize(20, scratch.defaults(), center);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return view.termFont().pointSizeF() == 20; }));
  EXPECT_GT(view.cellSize().height(), cell.height());
}

TEST_F(TerminalViewTest, NewSnapshotsRepaintOnlyThePlannedStrips) {
  TerminalView view(app);
  view.resize(400, 300);
  view.show();
  const double H = view.cellSize().height();
  view.setScreenState(screenOf({"a", "b", "c", "d", "e"}, 10));
  struct Case {
    const char* name;
    std::uint64_t seq;
    std::vector<int> dirty;
    bool full;
    std::vector<int> strips;
  };
  const std::vector<Case> cases = {
      {"next snapshot, two rows", 11, {1, 3}, false, {1, 3}},
      {"same snapshot again", 11, {1, 3}, false, {}},
      {"a skipped snapshot repaints all", 13, {2}, false, {-1}},
      {"asked for a full redraw", 14, {}, true, {-1}},
  };
  for (const auto& c : cases) {
    auto s = screenOf({"a", "b", "c", "d", "e"}, c.seq);
    s.dirtyRows = c.dirty;
    s.needsFullRedraw = c.full;
    view.setScreenState(s);
    std::vector<QRect> expected;
    for (int r : c.strips) {
      expected.push_back(r < 0 ? view.rect() : QRectF(0, r * H, view.width(), H).toAlignedRect());
    }
    EXPECT_EQ(view.lastInvalidation(), expected) << c.name;
  }
}

TEST_F(TerminalViewTest, PaintsFillsTextAndWideCharacters) {
  const QColor red(200, 30, 30);
  auto colour = [](const QColor& c) {
    return TerminalColor{static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                         static_cast<std::uint8_t>(c.blue())};
  };
  struct Case {
    const char* name;
    TerminalAppearance appearance;
    std::string row;
    bool inverse;
    std::optional<QColor> bg;
    int cellToLook;        // column whose pixels are counted
    QColor fill;                // the colour most of that cell shows
    std::optional<QColor> ink;  // a colour its glyph puts there; none: any other than the fill
  };
  const std::vector<Case> cases = {
      {"a blank cell: background only", TerminalAppearance::dark, " ", false, std::nullopt, 0, Qt::black,
       Qt::black},
      {"light: the default foreground is black", TerminalAppearance::light, "M", false, std::nullopt, 0, Qt::white,
       Qt::black},
      {"a background colour under the text", TerminalAppearance::dark, "M", false, red, 0, red, Qt::white},
      {"inverse without a background", TerminalAppearance::dark, "M", true, std::nullopt, 0, Qt::white, Qt::black},
      {"a wide character's right half keeps its glyph", TerminalAppearance::dark, "W", true, std::nullopt, 1,
       Qt::white, std::nullopt},
  };
  for (const auto& c : cases) {
    TerminalView view(app);
    view.setAppearance(c.appearance);
    const QSizeF cell = view.cellSize();
    view.resize(static_cast<int>(cell.width() * 4), static_cast<int>(cell.height() * 2));
    auto state = screenOf({c.row + "   "});
    if (c.row == "W") state.cells[0][0].character = "\U0001F600";  // a wide character the test fonts have
    for (auto& cl : state.cells[0]) {
      cl.fg = TerminalColor{255, 255, 255};
      cl.inverse = c.inverse && cl.character != " ";
      if (c.bg && cl.character != " ") cl.bg = colour(*c.bg);
    }
    state.cursor.visible = false;
    view.setScreenState(state);
    QImage image(view.size(), QImage::Format_RGB32);
    view.render(&image);
    int fill = 0;
    int ink = 0;
    const int x0 = static_cast<int>(c.cellToLook * cell.width());
    for (int y = 0; y < static_cast<int>(cell.height()); ++y) {
      for (int x = x0; x < x0 + static_cast<int>(cell.width()); ++x) {
        const QColor p = image.pixelColor(x, y);
        if (p == c.fill) ++fill;
        if (c.ink ? p == *c.ink : p != c.fill) ++ink;
      }
    }
    const int area = static_cast<int>(cell.width()) * static_cast<int>(cell.height());
    EXPECT_GT(fill, c.ink ? area / 2 : 0) << c.name;
    if (c.ink && c.fill == *c.ink) {
      EXPECT_EQ(fill, area) << c.name;
    } else {
      EXPECT_GT(ink, 0) << c.name;
    }
    // Cells past the text show the default background.
    EXPECT_EQ(image.pixelColor(static_cast<int>(cell.width() * 3.5), static_cast<int>(cell.height() / 2)),
              c.appearance == TerminalAppearance::light ? QColor(Qt::white) : QColor(Qt::black))
        << c.name;
  }
}

// Emoji as the core gives them: 😀 in its two columns, and 👍🏽 (a hand and a skin tone, two columns each) joined in
// its first cell with the tone's columns left empty. Each is drawn in colour, as the app's other text draws emoji,
// and the joined picture stands across the four columns the program counted, not in the first two with blanks after.
TEST_F(TerminalViewTest, EmojiAreDrawnInColourAcrossTheColumnsTheyTake) {
  TerminalView view(app);
  view.setAppearance(TerminalAppearance::dark);
  const QSizeF cell = view.cellSize();
  const double W = cell.width();
  view.resize(static_cast<int>(std::ceil(W * 10)), static_cast<int>(std::ceil(cell.height() * 2)));
  auto state = screenOf({"          "});
  auto& row = state.cells[0];
  row[0].character = "\U0001F600";
  row[0].width = 2;
  row[1].width = 0;
  row[2].character = "\U0001F44D\U0001F3FD";
  row[2].width = 2;
  for (int covered : {3, 4, 5}) row[static_cast<std::size_t>(covered)].width = 0;
  row[6].character = "x";
  for (auto& c : row) c.fg = TerminalColor{255, 255, 255};
  state.cursor.visible = false;
  view.setScreenState(state);
  QImage image(view.size(), QImage::Format_RGB32);
  view.render(&image);
  // The columns [from, to) of the first row: how many pixels show a strong colour, and where ink (anything not the
  // black background) begins and ends.
  struct Look {
    int coloured = 0;
    int left = -1;
    int right = -1;
  };
  const auto look = [&](int from, int to) {
    Look out;
    for (int x = static_cast<int>(from * W); x < static_cast<int>(to * W); ++x) {
      for (int y = 0; y < static_cast<int>(cell.height()); ++y) {
        const QColor p = image.pixelColor(x, y);
        if (p.hsvSaturation() > 100 && p.value() > 80) ++out.coloured;
        if (p != QColor(Qt::black)) {
          if (out.left < 0) out.left = x;
          out.right = x;
        }
      }
    }
    return out;
  };
  const int cellArea = static_cast<int>(W * cell.height());
  const Look grin = look(0, 2);
  EXPECT_GT(grin.coloured, cellArea / 4) << "😀 is drawn without colour";
  const Look thumb = look(2, 6);
  EXPECT_GT(thumb.coloured, cellArea / 4) << "👍🏽 is drawn without colour";
  ASSERT_GE(thumb.left, 0) << "👍🏽 is not drawn";
  // Centred in its four columns.
  const double middle = (thumb.left + thumb.right + 1) / 2.0;
  EXPECT_NEAR(middle, 4 * W, W / 2) << "👍🏽 drawn from " << thumb.left << " to " << thumb.right << " in columns 2-5 ("
                                     << 2 * W << " to " << 6 * W << ")";
}

TEST_F(TerminalViewTest, FocusOwnersFindTheirViewWithoutKeepingEitherAlive) {
  auto owner = std::make_shared<int>(1);
  auto view = std::make_unique<TerminalView>(app);
  view->setFocusOwner(owner);
  view->setFocusOwner(owner);  // a second registration changes nothing
  EXPECT_EQ(TerminalView::viewFor(owner.get()), view.get());
  auto other = std::make_unique<TerminalView>(app);
  other->setFocusOwner(owner);  // a new view of the same owner replaces the entry
  EXPECT_EQ(TerminalView::viewFor(owner.get()), other.get());
  other.reset();
  EXPECT_EQ(TerminalView::viewFor(owner.get()), nullptr);
}

}  // namespace

// ---- The session pane's faces ----

class TerminalPaneFacesTest : public TerminalPaneTest {
 protected:
  platform::NotificationCenter center;
  platform::AppContext app{[this] {
    platform::AppContext::Services s;
    s.scheduler = &vs;
    s.notificationCenter = &center;
    return s;
  }()};
  int newSessions = 0;
  int announcements = 0;
  platform::ScopedObserver announced;

  void SetUp() override {
    recordConnections(*tab, backends);
    announced = platform::ScopedObserver(
        center, center.addObserver(kTerminalSessionsChangedNotification, nullptr,
                                   platform::DeliveryQueue::postingThread, [this](const platform::Notification& n) {
                                     const auto it = n.userInfo.find("object");
                                     if (it != n.userInfo.end() && std::any_cast<std::string>(it->second) == "dev") {
                                       ++announcements;
                                     }
                                   }));
    pane = std::make_unique<TerminalSessionPane>(app, "dev", nullptr, tab, [this] { ++newSessions; });
    pane->resize(640, 400);
  }
  TerminalScreenState scrolled(std::uint64_t total, std::uint64_t offset, std::uint64_t len) {
    auto s = tab->viewModel->screenState.peek();
    s.scrollbar = TerminalScrollbar{total, offset, len};
    s.seq += 1;
    return s;
  }
};

TEST_F(TerminalPaneFacesTest, ConnectsOnlyOnceAllowedAndShowsEachFace) {
  // Shown before the screen's first pass: connecting, and no connection.
  pane->show();
  settle();
  EXPECT_EQ(pane->face(), TerminalSessionPane::Face::connecting);
  EXPECT_TRUE(backends.empty());
  pane->setMayConnect(true);
  pane->connectIfAllowed();
  settle();
  ASSERT_EQ(backends.size(), 1u);
  backends.back()->onOutput("$ ");
  settle();
  EXPECT_EQ(pane->face(), TerminalSessionPane::Face::terminal);
  EXPECT_EQ(announcements, 1);  // the first output: attached

  // The Jump to bottom button shows only while the viewport ends above the newest output.
  struct Case {
    std::uint64_t total, offset, len;
    bool shown;
  };
  for (const auto& c : std::vector<Case>{{200, 100, 24, true}, {200, 176, 24, false}, {24, 0, 24, false}}) {
    tab->viewModel->screenState.setAlways(scrolled(c.total, c.offset, c.len));
    settle();
    EXPECT_EQ(pane->jumpToBottomButton()->isVisible(), c.shown) << c.offset;
  }

  // A connection error shows its message; Retry connects again, connecting until the model says otherwise.
  tab->viewModel->tearDownConnection(true);
  tab->viewModel->connectionError.set(std::string("The VM is not reachable"));
  settle();
  EXPECT_EQ(pane->face(), TerminalSessionPane::Face::error);
  EXPECT_EQ(pane->findChild<QLabel*>("terminal-error-text")->text(), "The VM is not reachable");
  QTest::mouseClick(pane->retryButton(), Qt::LeftButton);
  vs.runUntilIdle();
  testsupport::pumpPending();
  EXPECT_EQ(backends.size(), 2u);
  EXPECT_EQ(pane->face(), tab->viewModel->isConnected.peek() ? TerminalSessionPane::Face::terminal
                                                             : TerminalSessionPane::Face::connecting);

  // The shell's end: the ended face, one more announcement, and its button asks for a new session.
  tab->viewModel->sessionEnded.set(true);
  settle();
  EXPECT_EQ(pane->face(), TerminalSessionPane::Face::ended);
  EXPECT_EQ(announcements, 2);
  auto* again = pane->findChild<QPushButton*>("terminal-new-session");
  ASSERT_NE(again, nullptr);
  QTest::mouseClick(again, Qt::LeftButton);
  EXPECT_EQ(newSessions, 1);
}

TEST_F(TerminalPaneFacesTest, TheBackdropFollowsTheAppearance) {
  for (auto [appearance, colour] : {std::pair{TerminalAppearance::light, QColor(Qt::white)},
                                    std::pair{TerminalAppearance::dark, QColor(Qt::black)}}) {
    pane->setAppearance(appearance);
    pane->show();
    settle();
    const QImage picture = pane->grab().toImage();
    EXPECT_EQ(picture.pixelColor(4, 4), colour);
    EXPECT_EQ(pane->terminalView()->appearance(), appearance);
  }
}
