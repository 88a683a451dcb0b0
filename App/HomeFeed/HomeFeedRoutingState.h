#pragma once

// The routing part of a window's home feed: the target its detail pane shows, where the next opening goes, the
// tab and navigation the pane follows, the scene phase, the pushed target waiting to be presented, and the tasks
// of the window's actions (navigation requests, the purchase store). The feed model
// (HomeFeedModel) owns it and routes every opening through it into the window's workspace.
//
//   model.routing().nextOpen.set(OpenDisposition::newTab);   // the next openTarget opens a new tab
//   model.routing().openedVMBox.value.get();                  // the target on screen
//
// Main thread only.

#include <QtCore/QUuid>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "App/HomeFeed/HomeFeedTarget.h"
#include "App/HomeFeed/HomeFeedTypes.h"
#include "App/Tabs/Tab.h"
#include "Platform/Cancellation.h"
#include "Platform/Observation.h"

namespace orvek {

class StoreKitManager;

struct HomeFeedRoutingState {
  // The scene phase of the window, as the foreground handlers see it.
  using ScenePhase = HomeFeedScenePhase;

  // ---- Window, tabs and detail ----
  OpenedVMBox openedVMBox;
  PushPresentationGate pushGate;
  platform::Observed<OpenDisposition> nextOpen{OpenDisposition::push};
  platform::Observed<std::int64_t> shownNavigation{0};
  platform::Observed<std::optional<QUuid>> shownTabID;
  const QUuid commandOwner = QUuid::createUuid();
  platform::Observed<ScenePhase> scenePhase{ScenePhase::active};

  // ---- Window actions ----
  // The requests from the VM screen being followed (a conversation link being resolved, a deleted VM forgotten).
  std::vector<platform::TaskHandle<void>> navigationTasks;
  // The window's subscription store: made once, by prepareStore, and kept for the window's life; offered to the
  // workspace, where the subscription sheet finds it.
  platform::Observed<std::shared_ptr<StoreKitManager>> storeKit;
  // The running refreshes of the window's store (prepareStore); a newer preparation cancels the older one.
  std::optional<platform::TaskHandle<void>> storePreparation;
};

}  // namespace orvek
