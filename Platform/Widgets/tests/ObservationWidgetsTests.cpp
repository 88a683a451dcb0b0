#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Pump.h"

#include <QtWidgets/QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

using namespace platform;

namespace {

struct Model {
  Observed<std::string> title{"a"};
  Observed<int> unrelated{0};
};

// Runs the main queue until a marker posted after everything queued so far has run.
void drainMainQueue() {
  bool done = false;
  postToMain([&] { done = true; });
  ASSERT_TRUE(testsupport::pumpUntil([&] { return done; }));
}

}  // namespace

TEST(ObservationRendering, RendersNowAndAgainOneMainQueueTurnAfterAChange) {
  Model model;
  QObject owner;
  std::vector<std::string> rendered;
  auto* renderer = observeRendering(&owner, [&] { rendered.push_back(model.title.get()); });
  EXPECT_EQ(rendered, std::vector<std::string>{"a"});

  model.title.set("b");
  EXPECT_EQ(rendered.size(), 1u);  // not synchronously
  drainMainQueue();
  EXPECT_EQ(rendered, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(renderer->renderCount(), 2);

  // Re-armed: the next change renders again.
  model.title.set("c");
  drainMainQueue();
  EXPECT_EQ(rendered.back(), "c");
}

TEST(ObservationRendering, SeveralChangesBeforeTheTurnCauseOneRender) {
  Model model;
  QObject owner;
  int renders = 0;
  observeRendering(&owner, [&] {
    ++renders;
    (void)model.title.get();
  });
  model.title.set("b");
  model.title.set("c");
  model.title.set("d");
  drainMainQueue();
  EXPECT_EQ(renders, 2);
}

TEST(ObservationRendering, UnreadFieldsAndEqualValuesDoNotRender) {
  Model model;
  QObject owner;
  int renders = 0;
  observeRendering(&owner, [&] {
    ++renders;
    (void)model.title.get();
  });
  model.unrelated.set(5);
  model.title.set("a");  // equal
  drainMainQueue();
  EXPECT_EQ(renders, 1);
}

TEST(ObservationRendering, StopsWhenTheOwnerIsGone) {
  Model model;
  int renders = 0;
  {
    auto owner = std::make_unique<QObject>();
    observeRendering(owner.get(), [&] {
      ++renders;
      (void)model.title.get();
    });
    model.title.set("b");  // a render is queued...
  }                        // ...and the owner goes away before the turn
  drainMainQueue();
  model.title.set("c");
  drainMainQueue();
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(model.title.subject().observerCount(), 0u);
}

TEST(ObservationRendering, ChangesFromAnotherThreadRenderOnTheMainThread) {
  Model model;
  QObject owner;
  int renders = 0;
  bool onMain = true;
  observeRendering(&owner, [&] {
    ++renders;
    onMain = onMain && isMainThread();
    (void)model.title.get();
  });
  std::thread worker([&] { model.title.announceMutation(); });
  worker.join();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return renders == 2; }));
  EXPECT_TRUE(onMain);
}

TEST(ObservationRendering, RenderWaitsForTheVirtualMainQueue) {
  VirtualScheduler scheduler;
  ScopedScheduler installed(scheduler);
  Model model;
  QObject owner;
  int renders = 0;
  observeRendering(&owner, [&] {
    ++renders;
    (void)model.title.get();
  });
  model.title.set("b");
  testsupport::pumpPending();  // Qt events alone do not run it: the turn belongs to the installed scheduler
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(scheduler.pump(), 1u);
  EXPECT_EQ(renders, 2);
}

TEST(ObservationRendering, AWindowAboutToPaintRendersItsAheadOfPaintViewsFirst) {
  VirtualScheduler scheduler;
  ScopedScheduler installed(scheduler);
  Model model;
  QWidget window, otherWindow;
  auto* list = new QWidget(&window);
  auto* plain = new QWidget(&window);
  auto* elsewhere = new QWidget(&otherWindow);
  std::vector<std::string> listed, plained, elsewhered;
  observeRenderingAheadOfPaint(list, [&] { listed.push_back(model.title.get()); });
  observeRendering(plain, [&] { plained.push_back(model.title.get()); });
  observeRenderingAheadOfPaint(elsewhere, [&] { elsewhered.push_back(model.title.get()); });

  model.title.set("b");
  // The window paints before the renders' turn: its view ahead of paint shows the change in that picture; the
  // plain view and the view of another window keep their turn.
  renderAheadOfPaint(&window);
  EXPECT_EQ(listed, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(plained, std::vector<std::string>{"a"});
  EXPECT_EQ(elsewhered, std::vector<std::string>{"a"});
  // The turn renders the others once, and the one already rendered not again.
  scheduler.runUntilIdle();
  EXPECT_EQ(listed, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(plained, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(elsewhered, (std::vector<std::string>{"a", "b"}));
  // Nothing changed since: a paint renders nothing.
  renderAheadOfPaint(&window);
  renderAheadOfPaint(&otherWindow);
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_EQ(elsewhered.size(), 2u);

  // Re-armed by the early render: the next change is rendered ahead of the next paint too.
  model.title.set("c");
  renderAheadOfPaint(&window);
  EXPECT_EQ(listed.back(), "c");
  scheduler.runUntilIdle();
  EXPECT_EQ(listed.size(), 3u);
}

// Each window keeps the renders waiting for its own paint: a view that moved to another window after it heard a
// change is rendered ahead of that window's paint, not the first one's; a window gone takes its list with it.
TEST(ObservationRendering, AViewMovedToAnotherWindowIsRenderedAheadOfThatWindowsPaint) {
  VirtualScheduler scheduler;
  ScopedScheduler installed(scheduler);
  Model model;
  QWidget first;
  QWidget second;
  auto* view = new QWidget(&first);
  std::vector<std::string> rendered;
  observeRenderingAheadOfPaint(view, [&] { rendered.push_back(model.title.get()); });

  model.title.set("b");
  view->setParent(&second);
  renderAheadOfPaint(&first);
  EXPECT_EQ(rendered, std::vector<std::string>{"a"}) << "rendered for a window it is no longer in";
  renderAheadOfPaint(&second);
  EXPECT_EQ(rendered, (std::vector<std::string>{"a", "b"}));

  // Heard in a window that then goes: the view, moved on, still renders on its turn.
  auto* gone = new QWidget;
  view->setParent(gone);
  model.title.set("c");
  view->setParent(&second);
  delete gone;
  scheduler.runUntilIdle();
  EXPECT_EQ(rendered.back(), "c");
}
