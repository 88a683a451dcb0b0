// The app's terminal view against real programs: a fixture VM's terminal whose transport is a local shell on a
// pseudo-terminal (the test's own, in place of the terminal host), driven through the real window with vim, less
// and top, a window resize while each runs, mouse selection, copy and paste. After each step the grid the view
// shows must be what the emulator core holds, at the size the view has, and the program must see that size.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QWheelEvent>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include "App/Fixtures/FixtureBackend.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/UITestFixtureTerminalBackend.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/AppStyle.h"
#include "App/Look/StatusGlyph.h"
#include "App/Tabs/Tab.h"
#include "App/Root/ContentView.h"
#include "App/Services/AppServices.h"
#include "App/Shell/Windows.h"
#include "App/Terminal/TerminalSessionPane.h"
#include "App/Terminal/TerminalView.h"
#include "App/TerminalCore/TerminalViewModel.h"
#include "App/TerminalScreen/VMTerminalView.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/Detail/VMDetailView.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "LocalShellTerminalSupport.h"
#include "TerminalScreenUITestSupport.h"
#include "Platform/Cancellation.h"
#include "TestSupport/TempDir.h"

namespace {

using orvek::uitest::UITestDriver;

// One row of a grid as text, without trailing blanks; a wide character once.
std::vector<std::string> realRows(const orvek::TerminalScreenState& state) {
  std::vector<std::string> out;
  for (const auto& row : state.cells) {
    std::string line;
    for (const auto& cell : row) {
      if (cell.width != 0) line += cell.character.empty() ? std::string(" ") : cell.character;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(std::move(line));
  }
  return out;
}

std::string joinedRows(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& row : rows) out += row + "\n";
  return out;
}

class TerminalRealProgramsUITest : public terminalui::TerminalScreenUITestBase {
 protected:
  // The shell runs in real time; the virtual clock moves a millisecond per turn while it works.
  static bool waitReal(UITestDriver& app, const std::function<bool()>& condition, double virtualSeconds = 20) {
    return app.waitUntil(condition, platform::seconds(virtualSeconds), platform::seconds(0.001));
  }
  // What the session's emulator holds in its viewport now.
  orvek::TerminalScreenState coreContents(UITestDriver& app, const std::shared_ptr<orvek::TerminalViewModel>& model) {
    std::optional<orvek::TerminalScreenState> held;
    auto driver = model->driver();
    auto task = platform::TaskHandle<>::start([driver, &held]() -> QCoro::Task<> {
      held = co_await driver->viewportContents();
    });
    (void)app.waitUntil([&] { return held.has_value(); }, platform::seconds(5), platform::seconds(0.001));
    return held.value_or(orvek::TerminalScreenState{});
  }

  // Waits until the program has drawn what `drawn` looks for and the view settled on it: the view's grid has the
  // size the view offers, the pseudo-terminal has that size, and every row and the cursor are what the core holds.
  ::testing::AssertionResult settledOn(UITestDriver& app, const std::function<bool(const std::vector<std::string>&)>& drawn,
                                       const char* what) {
    std::string last;
    for (int attempt = 0; attempt < 400; ++attempt) {
      auto* view = activeView(app);
      auto* s = screen(app);
      auto tab = s ? s->sessions().activeTab() : nullptr;
      auto shell = tab ? std::dynamic_pointer_cast<terminalui::LocalShellTerminalBackend>(tab->viewModel->connection())
                       : nullptr;
      if (view && shell) {
        const auto& shown = view->screenState();
        const auto rows = realRows(shown);
        const auto grid = view->gridSize();
        const auto core = coreContents(app, tab->viewModel);
        const auto coreRows = realRows(core);
        const bool sized = shown.cols == grid.first && shown.rows == grid.second &&
                           static_cast<int>(rows.size()) == grid.second && shell->windowSize() == grid;
        // Every cell as the core holds it: character, width, colours and style.
        const bool sameCells = shown.cells == core.cells;
        if (sized && drawn(rows) && rows == coreRows && sameCells && shown.cursor == core.cursor) {
          return ::testing::AssertionSuccess();
        }
        std::string firstDifference;
        for (std::size_t r = 0; r < std::min(shown.cells.size(), core.cells.size()) && firstDifference.empty(); ++r) {
          for (std::size_t c = 0; c < std::min(shown.cells[r].size(), core.cells[r].size()); ++c) {
            if (!(shown.cells[r][c] == core.cells[r][c])) {
              firstDifference = "cells differ first at row " + std::to_string(r) + ", column " + std::to_string(c);
              break;
            }
          }
        }
        last = firstDifference + "\nview " + std::to_string(grid.first) + "x" + std::to_string(grid.second) + ", snapshot " +
               std::to_string(shown.cols) + "x" + std::to_string(shown.rows) + ", pty " +
               std::to_string(shell->windowSize().first) + "x" + std::to_string(shell->windowSize().second) +
               ", last input " +
               QByteArray::fromStdString(shell->input().substr(shell->input().size() - std::min<std::size_t>(
                                                                      shell->input().size(), 60)))
                   .toPercentEncoding(" $")
                   .toStdString() +
               ", open " +
               (shell->isOpen() ? "yes" : "no") + "\n-- view --\n" + joinedRows(rows) + "-- core --\n" + joinedRows(coreRows);
      }
      (void)app.waitUntil([] { return false; }, platform::seconds(0.05), platform::seconds(0.001));
    }
    return ::testing::AssertionFailure() << what << ": the view never settled on it\n" << last;
  }

  void type(orvek::TerminalView* view, const QString& text) {
    view->setFocus();
    QTest::keyClicks(view, text);
    QTest::keyClick(view, Qt::Key_Return);
  }

  // Resizes the window and lets the view, the session and the program follow.
  void resizeWindow(UITestDriver& app, QSize size) {
    app.window().resize(size);
    app.settle();
  }

  // The VM's terminals talk to a local bash (prompt "pty$ ") in the test's home folder instead of the fixture's
  // fake shell; the fixture's terminal host lists their sessions.
  void useLocalShell() {
    ASSERT_TRUE(orvek::uitest::appServices().fixture.fixtureBackend);
    terminalui::useLocalShellTerminals(terminalui::localBash(home_.path()));
  }

  // A window of `size` with a terminal tab on the alpha VM running the local shell, once the shell's prompt shows;
  // null (with the failure said) otherwise.
  orvek::TerminalView* openLocalShellTerminal(UITestDriver& app, QSize size) {
    if (!app.waitUntil([&] { return ready(app); }, platform::seconds(60))) {
      ADD_FAILURE() << "the window never got ready";
      return nullptr;
    }
    resizeWindow(app, size);
    useLocalShell();
    if (HasFatalFailure()) return nullptr;
    tabs()->openTerminal(orvek::uitest::fixtureEnv().alphaVMName(), std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt);
    if (!waitReal(app, [&] { return activeView(app) != nullptr; })) {
      ADD_FAILURE() << "no terminal view";
      return nullptr;
    }
    const auto prompt = settledOn(
        app, [](const auto& rows) { return std::find(rows.begin(), rows.end(), "pty$") != rows.end(); },
        "the shell's prompt");
    if (!prompt) {
      ADD_FAILURE() << prompt.message();
      return nullptr;
    }
    return activeView(app);
  }

  orvek::uitest::FixtureLaunch launch_;
  testsupport::TempDir home_;
};

TEST_F(TerminalRealProgramsUITest, VimLessAndTopFollowTheViewThroughResizesSelectionAndPaste) {
  for (const char* program : {"/usr/bin/vim", "/usr/bin/less", "/usr/bin/top"}) {
    ASSERT_TRUE(std::filesystem::exists(program)) << program << " is missing: scripts/install-deps.sh installs it";
  }
  // The transports made, kept past the app (which may still ask for one while it closes).
  std::vector<std::weak_ptr<terminalui::LocalShellTerminalBackend>> made;
  UITestDriver app;
  ASSERT_TRUE(app.waitUntil([&] { return ready(app); }, platform::seconds(60)));
  resizeWindow(app, QSize(1280, 800));

  // The VM's terminals talk to a local shell instead of the fixture's fake one.
  ASSERT_TRUE(orvek::uitest::appServices().fixture.fixtureBackend);
  terminalui::useLocalShellTerminals(terminalui::localBash(home_.path()), &made);

  const std::string vm = orvek::uitest::fixtureEnv().alphaVMName();
  tabs()->openTerminal(vm, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(waitReal(app, [&] { return activeView(app) != nullptr; }));
  orvek::TerminalView* view = activeView(app);
  auto lastRowWith = [](const std::vector<std::string>& rows, const std::string& text) {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
      if (it->find(text) != std::string::npos) return true;
    }
    return false;
  };
  auto prompt = [](const std::vector<std::string>& rows) {
    return std::any_of(rows.begin(), rows.end(), [](const std::string& r) { return r == "pty$"; });
  };
  ASSERT_TRUE(settledOn(app, prompt, "the shell's prompt"));
  ASSERT_EQ(made.size(), 1u);
  auto shell = made.front().lock();
  ASSERT_TRUE(shell);

  // The shell reads the size the view offers.
  type(view, QStringLiteral("stty size"));
  const auto grid = view->gridSize();
  const std::string size = std::to_string(grid.second) + " " + std::to_string(grid.first);
  ASSERT_TRUE(settledOn(app, [&](const auto& rows) { return lastRowWith(rows, size) && rows.back().empty(); },
                        "stty size"));

  // ---- vim: a file, a resize while it runs, the size it reads, its screen restored on quitting ----
  home_.writeFile("notes.txt", "alpha one\nbeta two\ngamma three\n");
  type(view, QStringLiteral("echo before-vim"));
  ASSERT_TRUE(settledOn(app, [&](const auto& rows) { return lastRowWith(rows, "before-vim") && rows.back().empty() &&
                                                           std::find(rows.begin(), rows.end(), "before-vim") != rows.end(); },
                        "echo before-vim"));
  type(view, QStringLiteral("vim -u NONE -i NONE -N notes.txt"));
  auto vimDrawn = [](const std::vector<std::string>& rows) {
    if (rows.size() < 6 || rows[0] != "alpha one" || rows[1] != "beta two" || rows[2] != "gamma three") return false;
    // Every row below the file up to the command line is an empty-line marker: vim knows the row count.
    for (std::size_t r = 3; r + 1 < rows.size(); ++r) {
      if (rows[r] != "~") return false;
    }
    return true;
  };
  ASSERT_TRUE(settledOn(app, vimDrawn, "vim at 1280x800"));
  pictures(app, "terminal-vim-1280x800");
  for (const QSize windowSize : {QSize(900, 700), QSize(1920, 1080)}) {
    const std::string named = std::to_string(windowSize.width()) + "x" + std::to_string(windowSize.height());
    resizeWindow(app, windowSize);
    ASSERT_TRUE(settledOn(app, vimDrawn, ("vim after a resize to " + named).c_str()));
    type(view, QStringLiteral(":echo &columns . 'x' . &lines"));
    const auto now = view->gridSize();
    const std::string reported = std::to_string(now.first) + "x" + std::to_string(now.second);
    ASSERT_TRUE(settledOn(app, [&](const auto& rows) { return vimDrawn(rows) && rows.back() == reported; },
                          ("vim's own size at " + named).c_str()));
    pictures(app, "terminal-vim-" + named);
  }
  // Chat in front and the terminal again: vim is still running in the same session, its screen as it was.
  auto pickMode = [&](orvek::VMMode mode) {
    const QString name = QString::fromLatin1(orvek::VMDetailView::modeObjectName(mode));
    for (auto* detail : app.window().findChildren<orvek::VMDetailView*>()) {
      if (!detail->isVisible()) continue;
      if (auto* button = detail->findChild<QWidget*>(name); button && button->isVisible()) {
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
      }
    }
    return false;
  };
  const pid_t vimShell = shell->pid();
  ASSERT_TRUE(pickMode(orvek::VMMode::chat));
  ASSERT_TRUE(waitReal(app, [&] { return !view->isVisible(); }));
  app.settle();
  ASSERT_TRUE(pickMode(orvek::VMMode::terminal));
  ASSERT_TRUE(waitReal(app, [&] { return activeView(app) == view && view->isVisible(); }));
  ASSERT_TRUE(settledOn(app, [&](const auto& rows) { return vimDrawn(rows); }, "vim after chat and back"));
  EXPECT_EQ(made.size(), 1u);
  EXPECT_EQ(shell->pid(), vimShell);
  pictures(app, "terminal-vim-after-chat");
  type(view, QStringLiteral(":q!"));
  ASSERT_TRUE(settledOn(app,
                        [&](const auto& rows) {
                          return lastRowWith(rows, "pty$ echo before-vim") && rows.back().empty() && prompt(rows);
                        },
                        "the shell's screen back after vim"));

  // ---- less: pages of numbers at two sizes, a drag selection and a triple click, copied ----
  home_.writeFile("numbers.txt", [] {
    std::string text;
    for (int i = 1; i <= 400; ++i) text += std::to_string(i) + "\n";
    return text;
  }());
  resizeWindow(app, QSize(900, 700));
  type(view, QStringLiteral("less numbers.txt"));
  auto lessDrawn = [](const std::vector<std::string>& rows) {
    if (rows.size() < 3) return false;
    for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
      if (rows[r] != std::to_string(r + 1)) return false;
    }
    return rows.back().rfind("numbers.txt", 0) == 0 || rows.back() == ":";
  };
  ASSERT_TRUE(settledOn(app, lessDrawn, "less at 900x700"));
  pictures(app, "terminal-less-900x700");
  resizeWindow(app, QSize(1920, 1080));
  ASSERT_TRUE(settledOn(app, lessDrawn, "less after growing the window"));
  pictures(app, "terminal-less-1920x1080");

  // A drag through the window, as the pointer delivers it, from the first row to the third.
  const QSizeF cell = view->cellSize();
  QWindow* handle = app.window().windowHandle();
  auto inWindow = [&](double x, double y) {
    return view->mapTo(&app.window(), QPoint(static_cast<int>((x + 0.5) * cell.width()),
                                             static_cast<int>((y + 0.5) * cell.height())));
  };
  QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, inWindow(0, 0));
  QTest::mouseMove(handle, inWindow(1, 1));
  QTest::mouseMove(handle, inWindow(2, 2));
  QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, inWindow(2, 2));
  app.settle();
  ASSERT_EQ(view->selectedText(), std::optional<std::string>("1\n2\n3"));
  pictures(app, "terminal-less-selection");
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(waitReal(app, [&] { return QGuiApplication::clipboard()->text() == QStringLiteral("1\n2\n3"); }))
      << QGuiApplication::clipboard()->text().toStdString();
  QTest::keyClick(view, Qt::Key_Q);
  ASSERT_TRUE(settledOn(app, [&](const auto& rows) { return lastRowWith(rows, "pty$ less numbers.txt") && prompt(rows); },
                        "the shell's screen back after less"));

  // ---- paste: what was copied from less goes into vim, which writes it to disk ----
  type(view, QStringLiteral("vim -u NONE -i NONE -N pasted.txt"));
  ASSERT_TRUE(settledOn(app, [](const auto& rows) { return rows.size() > 3 && rows[0].empty() && rows[1] == "~"; },
                        "vim on a new file"));
  QTest::keyClick(view, Qt::Key_I);
  QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::keyClick(view, Qt::Key_Escape);
  ASSERT_TRUE(settledOn(app, [](const auto& rows) { return rows.size() > 4 && rows[0] == "1" && rows[1] == "2" &&
                                                           rows[2] == "3" && rows[3] == "~"; },
                        "the pasted lines in vim"));
  type(view, QStringLiteral(":wq"));
  ASSERT_TRUE(waitReal(app, [&] { return home_.readFile("pasted.txt") == std::optional<std::string>("1\n2\n3\n"); }))
      << home_.readFile("pasted.txt").value_or("(no file)");
  // Vim drops what is typed while it ends: the next command waits for the shell.
  ASSERT_TRUE(settledOn(app,
                        [&](const auto& rows) {
                          return lastRowWith(rows, "pty$ vim -u NONE -i NONE -N pasted.txt") && prompt(rows);
                        },
                        "the shell's screen back after the paste"));

  // ---- top: its header at two sizes; a double click selects a word of it ----
  resizeWindow(app, QSize(1920, 1080));
  type(view, QStringLiteral("top -d 5"));
  auto topDrawn = [](const std::vector<std::string>& rows) {
    if (rows.empty() || rows[0].rfind("top - ", 0) != 0) return false;
    return std::any_of(rows.begin(), rows.end(), [](const std::string& r) { return r.find("PID") != std::string::npos; });
  };
  ASSERT_TRUE(settledOn(app, topDrawn, "top at 1920x1080"));
  pictures(app, "terminal-top-1920x1080");
  resizeWindow(app, QSize(900, 700));
  ASSERT_TRUE(settledOn(app, topDrawn, "top after shrinking the window"));
  pictures(app, "terminal-top-900x700");
  QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier,
                     QPoint(static_cast<int>(1.5 * cell.width()), static_cast<int>(0.5 * cell.height())));
  EXPECT_EQ(view->selectedText(), std::optional<std::string>("top"));
  QTest::keyClick(view, Qt::Key_Q);
  // top leaves its last screen in place (it draws on the main screen); the shell's prompt follows it.
  ASSERT_TRUE(settledOn(app, [&](const auto& rows) { return !rows.empty() && rows.back() == "pty$"; },
                        "the shell's prompt after top"));

  // Three presses on a word of the shell's output, as a mouse sends them (the second arrives as a double click):
  // the word, then its row.
  type(view, QStringLiteral("echo one two three"));
  std::vector<std::string> shown;
  ASSERT_TRUE(settledOn(app,
                        [&](const auto& rows) {
                          shown = rows;
                          return lastRowWith(rows, "pty$ echo one two three") && prompt(rows);
                        },
                        "the echoed words"));
  const auto outputRow = std::find(shown.begin(), shown.end(), "one two three");
  ASSERT_NE(outputRow, shown.end());
  {
    const QPointF two(5.5 * cell.width(), (static_cast<double>(outputRow - shown.begin()) + 0.5) * cell.height());
    const quint64 start = 10'000'000;
    auto send = [&](QEvent::Type type, quint64 time) {
      QMouseEvent event(type, two, view->mapToGlobal(two), Qt::LeftButton,
                        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      event.setTimestamp(time);
      QApplication::sendEvent(view, &event);
    };
    send(QEvent::MouseButtonPress, start);
    send(QEvent::MouseButtonRelease, start + 40);
    send(QEvent::MouseButtonDblClick, start + 80);
    send(QEvent::MouseButtonRelease, start + 120);
    EXPECT_EQ(view->selectedText(), std::optional<std::string>("two"));
    send(QEvent::MouseButtonPress, start + 160);
    send(QEvent::MouseButtonRelease, start + 200);
    EXPECT_EQ(view->selectedText(), std::optional<std::string>("one two three"));
  }

  // Everything the view sized reached the pseudo-terminal, the last size last.
  ASSERT_FALSE(shell->resizes().empty());
  EXPECT_EQ(shell->resizes().back(), view->gridSize());
}

// A long line a real program printed, read in the window narrowed and then widened: whole and in order each time,
// the prompt after it on a row of its own.
TEST_F(TerminalRealProgramsUITest, ALongLineReadsWholeInTheGridAfterNarrowingAndWidening) {
  UITestDriver app;
  orvek::TerminalView* view = openLocalShellTerminal(app, QSize(1280, 800));
  ASSERT_NE(view, nullptr);

  std::string expected;
  for (int i = 1; i <= 150; ++i) expected += (i > 1 ? "," : "") + std::to_string(i);
  ASSERT_GT(expected.size(), 2u * static_cast<std::size_t>(view->gridSize().first));
  // The line between the command's row and the next prompt, joined.
  auto lineReadsWhole = [&](const std::vector<std::string>& rows) {
    const auto command = std::find(rows.begin(), rows.end(), "pty$ seq -s, 1 150");
    if (command == rows.end()) return false;
    const auto next = std::find_if(command + 1, rows.end(), [](const std::string& r) { return r.starts_with("pty$"); });
    if (next == rows.end()) return false;
    std::string line;
    for (auto it = command + 1; it != next; ++it) {
      if (it + 1 != next && it->size() != static_cast<std::size_t>(view->gridSize().first)) return false;
      line += *it;
    }
    return line == expected;
  };
  type(view, QStringLiteral("seq -s, 1 150"));
  ASSERT_TRUE(settledOn(app, lineReadsWhole, "the line at 1280x800"));
  for (const QSize windowSize : {QSize(900, 700), QSize(1920, 1080)}) {
    const std::string named = std::to_string(windowSize.width()) + "x" + std::to_string(windowSize.height());
    resizeWindow(app, windowSize);
    ASSERT_TRUE(settledOn(app, lineReadsWhole, ("the line after a resize to " + named).c_str()));
    pictures(app, "terminal-rewrapped-" + named);
  }

  // Pushed into the scrollback by more output, wrapped anew there by a narrower window, and scrolled back to.
  type(view, QStringLiteral("seq 1 100"));
  ASSERT_TRUE(settledOn(app, [](const auto& rows) { return std::find(rows.begin(), rows.end(), "100") != rows.end(); },
                        "seq 1 100"));
  resizeWindow(app, QSize(900, 700));
  ASSERT_TRUE(settledOn(app, [](const auto& rows) { return std::find(rows.begin(), rows.end(), "100") != rows.end(); },
                        "seq 1 100 at 900x700"));
  ASSERT_GT(view->screenState().scrollbar.offset, 0u) << "the line never went into the scrollback";
  const QPoint inside = view->rect().center();
  for (int step = 0; step < 400 && view->screenState().scrollbar.offset > 0; ++step) {
    QWheelEvent wheel(inside, view->mapToGlobal(QPointF(inside)), QPoint(0, 120), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    app.settle();
  }
  ASSERT_EQ(view->screenState().scrollbar.offset, 0u);
  ASSERT_TRUE(settledOn(app, lineReadsWhole, "the line in the scrollback at 900x700"));
  pictures(app, "terminal-rewrapped-scrollback-900x700");
}

// A program in a terminal tab reports what it is doing: the tab's chip shows it as the status glyph at the end of its
// marks, with the report's line in the chip's tooltip, follows the next report and shows nothing once the program
// clears it, in the window at both sizes.
TEST_F(TerminalRealProgramsUITest, AProgramsReportedStatusShowsOnItsTerminalTabsChip) {
  UITestDriver app;
  orvek::TerminalView* view = openLocalShellTerminal(app, QSize(1920, 1080));
  ASSERT_NE(view, nullptr);
  const auto tab = tabs()->selectedTab();
  ASSERT_TRUE(tab && tab->kind == orvek::TabKind::terminal);
  const QString chipName = QString::fromStdString("mac-tab-" + orvek::tabIDString(tab->id));
  auto glyph = [&]() -> orvek::StatusGlyphView* {
    for (auto* chip : app.window().findChildren<QWidget*>(chipName)) {
      if (!chip->isVisible()) continue;
      if (auto* found = chip->findChild<orvek::StatusGlyphView*>(QStringLiteral("mac-tab-terminal-status"))) return found;
    }
    return nullptr;
  };
  auto chipToolTip = [&] {
    for (auto* chip : app.window().findChildren<QWidget*>(chipName)) {
      if (chip->isVisible()) return chip->toolTip().toStdString();
    }
    return std::string();
  };
  ASSERT_TRUE(waitReal(app, [&] { return glyph() != nullptr; }));
  EXPECT_FALSE(glyph()->isVisible()) << "a status shows before the program reported one";

  type(view, QStringLiteral("printf '\\033]7501;state=working:progress=40:app=make\\007'"));
  ASSERT_TRUE(waitReal(app, [&] { return glyph()->isVisible() && glyph()->glyph() == orvek::StatusMark::Glyph::ring; }))
      << "the chip shows no status after the program reported one";
  EXPECT_NE(chipToolTip().find("make: Working 40%"), std::string::npos) << chipToolTip();
  for (const QSize windowSize : {QSize(1920, 1080), QSize(900, 700)}) {
    resizeWindow(app, windowSize);
    ASSERT_TRUE(waitReal(app, [&] { return glyph()->isVisible(); }));
    const QRect shown(glyph()->mapTo(&app.window(), QPoint(0, 0)), glyph()->size());
    EXPECT_TRUE(app.window().rect().contains(shown)) << "the status glyph is outside the window";
    pictures(app, "terminal-tab-status-" + std::to_string(windowSize.width()) + "x" +
                      std::to_string(windowSize.height()));
  }

  // Work with no progress told: the spinner.
  type(view, QStringLiteral("printf '\\033]7501;state=working:app=make\\007'"));
  ASSERT_TRUE(waitReal(app, [&] { return glyph()->glyph() == orvek::StatusMark::Glyph::spinner; }))
      << "the glyph did not follow the next report";
  type(view, QStringLiteral("printf '\\033]7501;state=clear\\007'"));
  EXPECT_TRUE(waitReal(app, [&] { return !glyph()->isVisible(); })) << "the status stays after the program cleared it";
}

// The shell's lines behind a full-screen program while the window is narrowed and widened again: once the program
// leaves the alternate screen, the typed line and its output read whole at the window's width, as they do after the
// same resizes without the alternate screen.
TEST_F(TerminalRealProgramsUITest, TheShellsLinesComeBackWholeAfterResizesWhileTheAlternateScreenShows) {
  UITestDriver app;
  orvek::TerminalView* view = openLocalShellTerminal(app, QSize(1440, 860));
  ASSERT_NE(view, nullptr);

  // Words without blanks, so that each row the line fills ends with one of its characters.
  std::string words;
  for (int i = 1; i <= 40; ++i) words += (i < 10 ? "w00" : "w0") + std::to_string(i) + ",";
  words += "END";
  // The command, its output and the next command read whole and in order, each row but a line's last one full.
  const std::string command = "pty$ echo " + words;
  auto readsWhole = [&](const std::vector<std::string>& rows) {
    const auto width = static_cast<std::size_t>(view->gridSize().first);
    const auto first = std::find_if(rows.begin(), rows.end(), [](const std::string& r) { return r.starts_with("pty$ echo"); });
    if (first == rows.end() || width >= words.size()) return false;
    std::string text;
    std::size_t full = 0;
    for (auto it = first; it != rows.end() && (it == first || !it->starts_with("pty$")); ++it) {
      text += *it;
      if (it->size() == width) ++full;
    }
    const std::size_t lineRows = (command.size() + width - 1) / width + (words.size() + width - 1) / width;
    return text == command + words && full == lineRows - 2;
  };
  type(view, QString::fromStdString("echo " + words));
  ASSERT_TRUE(settledOn(app, readsWhole, "the line at 1440x860"));
  const auto wide = view->gridSize().first;

  // A full-screen program's screen (as vim or less switch to it), the window narrowed and widened meanwhile.
  type(view, QStringLiteral("printf '\\e[?1049h'; read -r; printf '\\e[?1049l'"));
  auto onTheAlternateScreen = [&](const std::vector<std::string>& rows) {
    return std::none_of(rows.begin(), rows.end(), [](const std::string& r) { return r.find("w001") != std::string::npos; });
  };
  ASSERT_TRUE(settledOn(app, onTheAlternateScreen, "the alternate screen"));
  for (const QSize windowSize : {QSize(1000, 860), QSize(1440, 860)}) {
    resizeWindow(app, windowSize);
    ASSERT_TRUE(settledOn(app, onTheAlternateScreen, ("the alternate screen at " + std::to_string(windowSize.width())).c_str()));
    if (windowSize.width() == 1000) {
      ASSERT_LT(static_cast<std::size_t>(view->gridSize().first), words.size() / 2) << "the window never narrowed the grid enough";
    }
  }
  ASSERT_EQ(view->gridSize().first, wide);
  QTest::keyClick(view, Qt::Key_Return);
  ASSERT_TRUE(settledOn(app,
                        [&](const auto& rows) {
                          const auto program = std::find_if(rows.begin(), rows.end(), [](const std::string& r) {
                            return r.starts_with("pty$ printf");
                          });
                          return readsWhole(rows) && program != rows.end() && program + 1 != rows.end() &&
                                 program[1] == "pty$";
                        },
                        "the shell's lines after the alternate screen"));
  pictures(app, "terminal-after-alternate-screen-resized");

  // Without the alternate screen the same resizes wrap the lines anew, and widened they read as before.
  for (const QSize windowSize : {QSize(1000, 860), QSize(1440, 860)}) {
    resizeWindow(app, windowSize);
    ASSERT_TRUE(settledOn(app, readsWhole, ("the line at " + std::to_string(windowSize.width())).c_str()));
  }
}

}  // namespace

// A thumbs-up with a skin tone, printed by the shell: the terminal draws it as one picture in the emoji's cell, not
// a thumbs-up and a brown square, and what follows stands where the shell counted it.
TEST_F(TerminalRealProgramsUITest, AnEmojiWithASkinToneIsOnePicture) {
  UITestDriver app;
  orvek::TerminalView* view = openLocalShellTerminal(app, QSize(900, 700));
  ASSERT_NE(view, nullptr);
  type(view, QStringLiteral("printf '\\360\\237\\221\\215\\360\\237\\217\\275 ok\\n'"));
  const std::string joined = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
  const auto shown = [&] {
    for (const auto& row : view->screenState().cells) {
      for (std::size_t col = 0; col + 5 < row.size(); ++col) {
        if (row[col].character == joined && row[col + 5].character == "o") return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(settledOn(app, [&](const auto&) { return shown(); }, "the toned thumbs-up in one cell"));
  for (const auto& row : view->screenState().cells) {
    for (const auto& cell : row) EXPECT_NE(cell.character, "\xF0\x9F\x8F\xBD") << "the tone drawn in a cell of its own";
  }
  pictures(app, "terminal-emoji-skin-tone-900x700");
}

// The shell prints emoji sequences joined by zero-width joiners (a family of three, a rainbow flag): each is one
// picture, not its parts side by side, and the text after it stands where the shell put it.
TEST_F(TerminalRealProgramsUITest, AnEmojiSequenceJoinedByJoinersIsOnePicture) {
  UITestDriver app;
  orvek::TerminalView* view = openLocalShellTerminal(app, QSize(900, 700));
  ASSERT_NE(view, nullptr);
  // 👨‍👩‍👧 and 🏳️‍🌈, as octal escapes so that the typed command is plain ASCII.
  type(view, QStringLiteral("printf '\\360\\237\\221\\250\\342\\200\\215\\360\\237\\221\\251\\342\\200\\215"
                            "\\360\\237\\221\\247 ok \\360\\237\\217\\263\\357\\270\\217\\342\\200\\215"
                            "\\360\\237\\214\\210 ok\\n'"));
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string flag = "\xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88";
  const auto shown = [&] {
    for (const auto& row : view->screenState().cells) {
      for (std::size_t col = 0; col + 7 < row.size(); ++col) {
        if (row[col].character == family && row[col + 7].character == "o") return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(settledOn(app, [&](const auto&) { return shown(); }, "the family in one cell, \"ok\" after its six columns"));
  bool flagShown = false;
  for (const auto& row : view->screenState().cells) {
    for (const auto& cell : row) {
      flagShown = flagShown || cell.character == flag;
      EXPECT_NE(cell.character, "\xF0\x9F\x91\xA9\xE2\x80\x8D") << "the family's parts drawn side by side";
      EXPECT_NE(cell.character, "\xF0\x9F\x8C\x88") << "the rainbow drawn beside its flag";
    }
  }
  EXPECT_TRUE(flagShown) << "the rainbow flag is not one picture";
  pictures(app, "terminal-emoji-joined-sequences-900x700");
}
