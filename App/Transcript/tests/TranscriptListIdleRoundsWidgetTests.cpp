// The transcript list's idle rounds sharing the frames of a scroll, with the app's message group views on the
// offscreen platform, driven on the virtual clock one frame at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include "App/Markdown/MarkdownCaches.h"
#include "App/Transcript/CommittedRowHeightCache.h"
#include "App/Transcript/MessageGroupView.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "TranscriptListFixtures.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace idle_rounds_tests {

// One long reply (1,600 paragraphs, a short list after every tenth) among short ones, parsed as the model's
// background formatting leaves them, in a list of 600 x 400 with the list's own work-ahead budget.
struct LongReplyList {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  platform::VirtualScheduler cacheClock;
  MarkdownCaches caches{cacheClock};
  ToolCallCaches tools;
  CommittedRowHeightCache heights;
  std::vector<ChannelMessageRow> rows;
  QWidget window;
  VirtualTranscriptList* list = nullptr;

  LongReplyList() {
    std::string text;
    for (int p = 0; p < 1600; ++p) {
      text += "Paragraph " + std::to_string(p) + " of the long reply.\n\n";
      if (p % 10 == 5) text += "- one\n- two\n\n";
    }
    rows.push_back(listfixtures::groupRow("long", text));
    for (int i = 0; i < 80; ++i) rows.push_back(listfixtures::groupRow("r" + std::to_string(i), "A short reply."));
    for (const auto& row : rows) {
      for (const MessageSnapshot& m : row.group()->messages) {
        caches.prewarm(m.displayText(), MessageGroupRules::countedCacheKey(m));
      }
    }
    auto context = std::make_shared<MessageGroupContext>();
    context->caches = &caches;
    context->tools.caches = &tools;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    list = new VirtualTranscriptList(VirtualTranscriptServices{&vs, &heights, nullptr}, TranscriptPlaceStore{},
                                     messageGroupRowContent(context), nullptr, nullptr, &window);
    layout->addWidget(list);
    window.resize(600, 400);
    window.show();
    VirtualTranscriptList::Input input;
    input.conversationID = "c1";
    input.rows = &rows;
    input.rowsGeneration = 1;
    input.source = this;
    list->applyRows(std::move(input));
    settle();
  }

  // One frame: the work due by its end, then what the event loop delivers after it (the deletes discarded widgets
  // wait for among them).
  void frame() {
    vs.advance(0.008);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  void settle() {
    for (int i = 0; i < 200; ++i) frame();
  }

  // Rows within half a screen of the viewport that have no row widget yet, or are still being built ahead.
  bool rowsNearTheViewportUnbuilt() const {
    if (!list->rowBuildingAhead().empty()) return true;
    const double from = list->scrollY() - list->viewportHeight() / 2;
    const double to = list->scrollY() + list->viewportHeight() * 1.5;
    for (long i = 0; i < static_cast<long>(list->items().size()); ++i) {
      const double top = list->rowTop(i);
      const double bottom = i + 1 < static_cast<long>(list->items().size()) ? list->rowTop(i + 1) : list->documentHeight();
      if (bottom <= from || top >= to) continue;
      if (!list->rowWidget(list->items()[static_cast<std::size_t>(i)].id)) return true;
    }
    return false;
  }
};

// The widgets a widget holds, and how many of them are still alive.
struct HeldWidgets {
  std::vector<QPointer<QWidget>> widgets;
  explicit HeldWidgets(QWidget* holder) {
    for (QWidget* w : holder->findChildren<QWidget*>()) widgets.emplace_back(w);
  }
  long alive() const {
    return std::count_if(widgets.begin(), widgets.end(), [](const QPointer<QWidget>& w) { return !w.isNull(); });
  }
};

}  // namespace idle_rounds_tests

// A jump away from a long reply parks its row host, with its thousands of widgets: the idle rounds that take it
// apart wait while the rows around the new place are still being built ahead, so that no frame both builds rows and
// deletes the parked host's widgets; once those rows are built the host is deleted whole over the next rounds.
TEST(VirtualTranscriptList, AParkedHostIsTakenApartOnlyOnceTheRowsAroundTheViewportAreBuilt) {
  idle_rounds_tests::LongReplyList l;
  l.list->scrollToRow("long");
  l.settle();
  QPointer<QWidget> host = l.list->rowWidget("long");
  ASSERT_TRUE(host && host->isVisible());
  const idle_rounds_tests::HeldWidgets content(host);
  ASSERT_GT(content.widgets.size(), 1000u);
  const auto alive = [&content] { return content.alive(); };

  l.list->scrollToRow("r40");
  QCoreApplication::processEvents();
  ASSERT_FALSE(l.list->rowWidget("long"));
  ASSERT_TRUE(l.rowsNearTheViewportUnbuilt()) << "the jump left no row to build ahead";
  long before = alive();
  int frames = 0;
  int framesBuilding = 0;
  for (; frames < 1000 && host; ++frames) {
    l.frame();
    const long now = alive();
    const bool building = l.rowsNearTheViewportUnbuilt();
    framesBuilding += building ? 1 : 0;
    EXPECT_FALSE(building && now < before) << "frame " << frames << " deleted " << (before - now)
                                            << " of the parked host's widgets while rows near the viewport were built";
    before = now;
  }
  EXPECT_GT(framesBuilding, 1) << "the rows near the viewport were built in one frame";
  EXPECT_FALSE(host) << "the parked host outlived the idle rounds";
  EXPECT_EQ(alive(), 0);
}
