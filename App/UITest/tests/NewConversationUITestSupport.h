#pragma once

// The New Conversation sheet as the UI tests and desktop journeys open it: asked for on the feed's first VM, then
// waited for with its folder pill ready.
//
//   ASSERT_TRUE(newconvui::requestOnFirstVM(feed));
//   QWidget* pill = nullptr;
//   QDialog* sheet = newconvui::sheetWithFolderPill(app, pill);
//   ASSERT_NE(sheet, nullptr);

#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <optional>

#include "App/Composer/NewConversation.h"
#include "App/Composer/NewConversationSheet.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/UITest/UITestDriver.h"
#include "HomeFeedUITestSupport.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"

namespace newconvui {

// Asks the feed for the New Conversation sheet on its first VM; false when the feed lists no VM.
inline bool requestOnFirstVM(orvek::HomeFeedView* feed) {
  const auto vms = feed->model().loading().allVMs.peek();
  if (vms.empty()) return false;
  feed->model().actions().newConvoRequest.set(orvek::NewConvoRequest{"", vms[0].vmName, std::nullopt, std::nullopt});
  return true;
}

// The shown New Conversation sheet once its folder pill is shown, enabled and, the VM's home folder known, shows the
// folder it will open at (and stays where it is); `pill` is set to the pill. Null when that never comes.
inline QDialog* sheetWithFolderPill(orvek::uitest::UITestDriver& app, QWidget*& pill) {
  QDialog* sheet = nullptr;
  const bool ready = app.waitUntil([&] {
    sheet = homefeedui::shownDialog(QStringLiteral("home-sheet-new-conversation"));
    pill = sheet ? sheet->findChild<QWidget*>(QStringLiteral("newconv-dir-picker")) : nullptr;
    auto* form = qobject_cast<orvek::NewConversationSheet*>(sheet);
    return pill && pill->isVisible() && pill->isEnabled() && form && form->form().hostHomeDir.peek().has_value();
  });
  return ready ? sheet : nullptr;
}

}  // namespace newconvui
