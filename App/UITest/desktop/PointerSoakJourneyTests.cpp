// Random pointer input over the transcript on a real desktop, as a user resting, sweeping and wheeling the mouse
// does while replies arrive: the pointer moves in jumps and in slow strokes, rests over rows as they are made and
// recycled, and wheels the list both ways. The app lives through it and every bubble and code block keeps at most one
// copy button. ORVEK_SOAK_STEPS and ORVEK_SOAK_SEED make longer or other runs by hand.

#include <gtest/gtest.h>

#include <QtWidgets/QToolButton>

#include <cstdlib>
#include <random>
#include <string>

#include "App/Transcript/ChatBubbleRow.h"
#include "App/Transcript/CopyButton.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "DesktopJourneySupport.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

class PointerSoakJourney : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

// The number a variable sets, else `unset`.
int fromEnvironment(const char* name, int unset) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : unset;
}

TEST_F(PointerSoakJourney, ThePointerWanderingOverATranscriptEndsNothing) {
  DESKTOP_OR_SKIP(desktop);
  // The switches of the run that ended the app: text selection bodies and a typing agent.
  UITestDriver app({"-UITest.SelectionBody", "1", "-UITestMessageUserTypingSeconds", "2", "-UITest.MarkdownBodies", "1"});
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  auto* messages = homefeedui::openMessages(app, "conv-alpha-1", 0, platform::seconds(60));
  ASSERT_NE(messages, nullptr);
  orvek::VirtualTranscriptList* list = messages->list();

  const int steps = fromEnvironment("ORVEK_SOAK_STEPS", 200);
  std::mt19937 random(static_cast<std::uint32_t>(fromEnvironment("ORVEK_SOAK_SEED", 119)));
  auto within = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  QWidget* viewport = list->viewport();
  int wheels = 0;
  for (int step = 0; step < steps; ++step) {
    const QRect area(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
    const int kind = within(0, 9);
    if (kind <= 3) {
      // A jump, then a rest: rows shown or recycled under a pointer that does not move.
      desktop->movePointer(QPoint(within(area.left(), area.right()), within(area.top(), area.bottom())));
      app.settle();
    } else if (kind <= 6) {
      // A stroke across rows without waiting between its moves.
      const QPoint from(within(area.left(), area.right()), within(area.top(), area.bottom()));
      const QPoint to(within(area.left(), area.right()), within(area.top(), area.bottom()));
      for (int i = 0; i <= 12; ++i) desktop->movePointer(from + (to - from) * i / 12);
    } else {
      const double before = list->scrollY();
      desktop->wheel(within(0, 1) ? within(1, 4) : -within(1, 4));
      ++wheels;
      // Waits for the scroll where there was room for one; at either end the wheel moves nothing.
      app.waitUntil([&] { return list->scrollY() != before; }, platform::seconds(2));
    }
    if (step % 20 == 19) {
      app.settle();
      for (auto* row : list->findChildren<orvek::ChatBubbleRow*>()) {
        ASSERT_LE(row->findChildren<orvek::MessageCopyButton*>().size(), 1u) << "step " << step;
      }
      for (auto* block : list->findChildren<QWidget*>(QStringLiteral("markdown-code-block"))) {
        ASSERT_LE(block->findChildren<QToolButton*>(QStringLiteral("code-copy")).size(), 1u) << "step " << step;
      }
    }
  }
  EXPECT_GT(wheels, 0);
  EXPECT_TRUE(app.window().isVisible());
}

}  // namespace
