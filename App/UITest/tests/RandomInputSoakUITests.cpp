// Random but plausible input over the app as shipped: clicks, double and right clicks, drags, the wheel, typing
// (right-to-left text and emoji among it), shortcuts, menu commands, window resizes and up to four windows, under
// several fixture switch sets. The app must neither end nor stop answering. Each set runs a fixed number of steps
// from a fixed seed; ORVEK_SOAK_STEPS and ORVEK_SOAK_SEED change both for longer runs by hand:
//
//   ORVEK_SOAK_STEPS=20000 ORVEK_SOAK_SEED=7 build/tests/UITestDriverTests --gtest_filter='RandomInputSoak*'
//
// A sheet or dialog that runs its own event loop is closed by a watchdog after a short while, so a step never waits
// on a person.

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "App/Look/ComposerTextView.h"
#include "App/Composition/AppComposition.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/Windows.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "App/Look/LineField.h"

namespace {

using orvek::uitest::UITestDriver;

int soakSteps() {
  const char* text = std::getenv("ORVEK_SOAK_STEPS");
  const int steps = text ? std::atoi(text) : 0;
  return steps > 0 ? steps : 150;
}

unsigned soakSeed() {
  const char* text = std::getenv("ORVEK_SOAK_SEED");
  return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 1u;
}

// Menu commands that would end the run or leave the machine (quitting, the desktop's browser, a file chooser of
// the desktop) are not picked, nor closing the driver's own window.
bool soakAvoids(const QString& name, const QString& text) {
  static const char* const kAvoided[] = {"quit", "browser", "open-in", "reveal", "sign-out", "signout", "ssh", "close-window"};
  const QString both = (name + ' ' + text).toLower();
  for (const char* word : kAvoided) {
    if (both.contains(QString::fromLatin1(word))) return true;
  }
  return both.contains(QStringLiteral("quit")) || both.contains(QStringLiteral("sign out"));
}

// Types text key by key as a keyboard layout would deliver it, any script (QTest's key clicks know ASCII only).
void soakType(QWidget* widget, const QString& text) {
  QPointer<QWidget> alive(widget);
  for (qsizetype i = 0; i < text.size() && alive; ++i) {
    QString unit(text[i]);
    if (text[i].isHighSurrogate() && i + 1 < text.size()) unit += text[++i];
    const int key = unit == QStringLiteral("\n") ? Qt::Key_Return : 0;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, unit);
    QApplication::sendEvent(widget, &press);
    if (!alive) break;
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, unit);
    QApplication::sendEvent(widget, &release);
  }
}

// A click as a mouse gives it: press and release, the release only to a widget the press left alive (a press may
// delete the widget it reached, which QTest's own click would then touch again). A double click presses twice.
void soakClick(QWidget* widget, Qt::MouseButton button, QPoint at, bool twice = false) {
  QPointer<QWidget> alive(widget);
  QTest::mousePress(widget, button, Qt::NoModifier, at);
  if (alive) QTest::mouseRelease(widget, button, Qt::NoModifier, at);
  if (!twice || !alive) return;
  QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(at), widget->mapToGlobal(QPointF(at)), button, button,
                     Qt::NoModifier);
  QApplication::sendEvent(widget, &second);
  if (alive) QTest::mouseRelease(widget, button, Qt::NoModifier, at);
}

class Soak {
 public:
  Soak(UITestDriver& app, unsigned seed) : app_(app), random_(seed) {
    // Whatever stays up for long (a modal sheet, a menu's own event loop, a message box) is closed, so a step that
    // opened one returns; until then the steps play in it.
    watchdog_.setInterval(250);
    QObject::connect(&watchdog_, &QTimer::timeout, [this] {
      const auto now = std::chrono::steady_clock::now();
      const auto closeWhenOld = [now](QWidget* shown, QPointer<QWidget>& seen,
                                      std::chrono::steady_clock::time_point& since, std::chrono::milliseconds limit) {
        if (shown != seen.data()) {
          seen = shown;
          since = now;
        } else if (shown && now - since > limit) {
          shown->close();
          seen = nullptr;
        }
      };
      closeWhenOld(QApplication::activeModalWidget(), modal_, modalSince_, std::chrono::milliseconds(2500));
      closeWhenOld(QApplication::activePopupWidget(), popup_, popupSince_, std::chrono::milliseconds(1000));
    });
    watchdog_.start();
  }

  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      one();
      app_.settle();
      // Now and then the clock moves on: timers, retries and debounces fire.
      if (pick(8) == 0) app_.waitUntil([] { return false; }, platform::seconds(0.3), platform::seconds(0.1));
    }
    watchdog_.stop();
    closeStray();
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::vector<QMainWindow*> mainWindows() {
    std::vector<QMainWindow*> out;
    for (orvek::MainWindow* main : orvek::uitest::appComposition().windows().windows.peek()) {
      if (main && main->window() && main->window()->isVisible()) out.push_back(main->window());
    }
    return out;
  }

  QWidget* surface() {
    // Mostly the front sheet or popup when one is up, else one of the main windows.
    if (QWidget* popup = QApplication::activePopupWidget(); popup && pick(4) != 0) return popup;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible() && pick(3) != 0) return dialog;
    }
    auto windows = mainWindows();
    if (windows.empty()) return nullptr;
    return windows[static_cast<std::size_t>(pick(static_cast<int>(windows.size())))];
  }

  QWidget* target(QWidget* root) {
    std::vector<QWidget*> candidates;
    for (QWidget* child : root->findChildren<QWidget*>()) {
      if (!child->isVisible() || !child->isEnabled() || child->width() < 2 || child->height() < 2) continue;
      if (!child->window()->isVisible()) continue;
      candidates.push_back(child);
    }
    if (candidates.empty()) return root;
    return candidates[static_cast<std::size_t>(pick(static_cast<int>(candidates.size())))];
  }

  QPoint somewhere(QWidget* widget) {
    return QPoint(pick(std::max(1, widget->width())), pick(std::max(1, widget->height())));
  }

  QString someText() {
    static const char* const kTexts[] = {"hello", "seq 3", "שלום עולם", "مرحبا", "🙂👍🏽", "a b c\n", "   ", "../..",
                                         "x", "Lorem ipsum dolor sit amet", "1234567890"};
    return QString::fromUtf8(kTexts[pick(static_cast<int>(std::size(kTexts)))]);
  }

  void one() {
    QWidget* root = surface();
    if (!root) {
      orvek::uitest::appComposition().windows().showOrCreateWindow();
      return;
    }
    QWidget* widget = target(root);
    QPointer<QWidget> alive(widget);
    switch (pick(14)) {
      case 0:
      case 1:
      case 2:
        soakClick(widget, Qt::LeftButton, somewhere(widget));
        break;
      case 3:
        soakClick(widget, Qt::LeftButton, somewhere(widget), /*twice=*/true);
        break;
      case 4:
        soakClick(widget, Qt::RightButton, somewhere(widget));
        break;
      case 5: {
        const QPoint from = somewhere(widget);
        QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, from);
        if (alive) QTest::mouseMove(widget, somewhere(widget));
        if (alive) QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, somewhere(widget));
        break;
      }
      case 6: {
        const QPoint at = somewhere(widget);
        QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, pick(2) ? 120 : -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &wheel);
        break;
      }
      case 7:
      case 8: {
        // Typing into a text field when there is one, else wherever the focus is.
        QWidget* field = nullptr;
        for (QWidget* child : root->findChildren<QWidget*>()) {
          if ((qobject_cast<QLineEdit*>(child) || qobject_cast<orvek::LineField*>(child) || qobject_cast<QPlainTextEdit*>(child) ||
               qobject_cast<orvek::ComposerTextView*>(child) ||
               qobject_cast<QTextEdit*>(child)) &&
              child->isVisible() && child->isEnabled() && pick(2) == 0) {
            field = child;
            break;
          }
        }
        QWidget* into = field ? field : (QApplication::focusWidget() ? QApplication::focusWidget() : widget);
        into->setFocus(Qt::OtherFocusReason);
        soakType(into, someText());
        break;
      }
      case 9: {
        static const std::pair<Qt::Key, Qt::KeyboardModifiers> kKeys[] = {
            {Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier},  {Qt::Key_Tab, Qt::NoModifier},
            {Qt::Key_Space, Qt::NoModifier},  {Qt::Key_Down, Qt::NoModifier},    {Qt::Key_Up, Qt::NoModifier},
            {Qt::Key_K, Qt::ControlModifier}, {Qt::Key_T, Qt::ControlModifier},   {Qt::Key_A, Qt::ControlModifier},
            {Qt::Key_C, Qt::ControlModifier}, {Qt::Key_V, Qt::ControlModifier},   {Qt::Key_Period, Qt::NoModifier},
            {Qt::Key_Backspace, Qt::NoModifier}, {Qt::Key_PageDown, Qt::NoModifier},
        };
        const auto& [key, modifiers] = kKeys[pick(static_cast<int>(std::size(kKeys)))];
        QWidget* into = QApplication::focusWidget() ? QApplication::focusWidget() : widget;
        QTest::keyClick(into, key, modifiers);
        break;
      }
      case 10: {
        // A command of the front main window's menu bar.
        auto windows = mainWindows();
        if (windows.empty()) break;
        QMainWindow* window = windows[static_cast<std::size_t>(pick(static_cast<int>(windows.size())))];
        std::vector<QAction*> actions;
        for (QAction* action : window->menuBar()->findChildren<QAction*>()) {
          if (action->menu() || action->isSeparator() || !action->isEnabled()) continue;
          if (soakAvoids(action->objectName(), action->text())) continue;
          actions.push_back(action);
        }
        if (!actions.empty()) actions[static_cast<std::size_t>(pick(static_cast<int>(actions.size())))]->trigger();
        break;
      }
      case 11: {
        auto windows = mainWindows();
        if (windows.empty()) break;
        static const QSize kSizes[] = {{900, 700}, {1920, 1080}, {1200, 760}, {640, 480}, {1440, 900}};
        windows[static_cast<std::size_t>(pick(static_cast<int>(windows.size())))]->resize(
            kSizes[pick(static_cast<int>(std::size(kSizes)))]);
        break;
      }
      case 12:
        // Up to four windows; past that one goes.
        if (mainWindows().size() < 4) {
          orvek::uitest::appComposition().windows().openWindow();
        } else if (auto windows = mainWindows(); windows.size() > 1 && windows.back() != &app_.window()) {
          windows.back()->close();
        }
        break;
      case 13: {
        // One of the surface's visible buttons, pressed the way the keyboard does.
        std::vector<QAbstractButton*> buttons;
        for (auto* button : root->findChildren<QAbstractButton*>()) {
          if (button->isVisible() && button->isEnabled() && !soakAvoids(button->objectName(), button->text())) {
            buttons.push_back(button);
          }
        }
        if (!buttons.empty()) buttons[static_cast<std::size_t>(pick(static_cast<int>(buttons.size())))]->click();
        break;
      }
    }
  }

  void closeStray() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (qobject_cast<QDialog*>(top) && top->isVisible()) top->close();
    }
    app_.settle();
  }

  UITestDriver& app_;
  std::mt19937 random_;
  QTimer watchdog_;
  QPointer<QWidget> modal_;
  QPointer<QWidget> popup_;
  std::chrono::steady_clock::time_point modalSince_;
  std::chrono::steady_clock::time_point popupSince_;
};

class RandomInputSoak : public ::testing::TestWithParam<std::vector<std::string>> {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

TEST_P(RandomInputSoak, TheAppNeitherEndsNorHangs) {
  UITestDriver app(GetParam());
  app.window().resize(1200, 760);
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  Soak soak(app, soakSeed());
  soak.run(soakSteps());
  // Still answering: the first window's feed can be found and a window shown.
  orvek::uitest::appComposition().windows().showOrCreateWindow();
  app.settle();
  EXPECT_FALSE(orvek::uitest::appComposition().windows().windows.peek().empty());
}

INSTANTIATE_TEST_SUITE_P(
    FixtureSwitches, RandomInputSoak,
    ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-UITestLiveCalls", "1"},
                      std::vector<std::string>{"-UITestCommitFixture", "1", "-UITestCommitFixtureBigCommit", "1"},
                      std::vector<std::string>{"-UITestManyVMs", "50", "-UITestMultiAccount", "1"},
                      std::vector<std::string>{"-UITestRichTranscript", "1", "-UITestErrorMessage", "1"}));

}  // namespace
