#pragma once

// The inline controls of a VM row in the sidebar as the journeys reach them: where the painted badge and chats toggle
// stand, what the badge says when the pointer rests on it, and the VMs mode shown once a VM's badge counts.
//
//   auto shown = vmrowui::vmsListWithBadge(app, vm, QSize(900, 700));
//   const QPoint at = vmrowui::vmRowElement(shown.list, vm, "home-vm-badge-").center();   // viewport coordinates

#include <QtCore/QRect>
#include <QtCore/QSize>
#include <QtCore/QString>

#include <string>

#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/UITest/UITestDriver.h"
#include "HomeFeedUITestSupport.h"

namespace vmrowui {

inline QString vmRowName(const std::string& vm) { return QString::fromStdString("home-row-vm-" + vm); }

// Where the VM row's element is drawn (viewport coordinates), empty while the row or the element is not shown.
inline QRect vmRowElement(orvek::HomeFeedSidebarListView* list, const std::string& vm, const std::string& prefix) {
  const int row = list->rowNamed(vmRowName(vm));
  return row < 0 ? QRect() : list->rowElementRect(row, prefix + vm);
}

// What the badge says when the pointer rests on it (its label, then its hint), empty when there is no badge.
inline std::string badgeToolTip(orvek::HomeFeedSidebarListView* list, const std::string& vm) {
  if (!list) return "no list";
  const int row = list->rowNamed(vmRowName(vm));
  const QRect badge = row < 0 ? QRect() : vmRowElement(list, vm, "home-vm-badge-");
  if (row < 0 || badge.isEmpty()) return {};
  return list->delegate()
      .toolTipAt(list->listModel(), row, list->visualRect(list->listModel().index(row)), badge.center(),
                 list->palette())
      .toStdString();
}

inline std::string countText(std::size_t count) {
  return std::to_string(count) + " active conversation" + (count == 1 ? "" : "s");
}

// The count the badge tells, -1 while it tells none.
inline int badgeCount(orvek::HomeFeedSidebarListView* list, const std::string& vm) {
  const std::string text = badgeToolTip(list, vm);
  if (text.empty() || text[0] < '0' || text[0] > '9') return -1;
  const int count = std::stoi(text);
  return text.starts_with(countText(static_cast<std::size_t>(count))) ? count : -1;
}

struct VMsList {
  orvek::HomeFeedView* feed = nullptr;
  orvek::HomeFeedSidebarListView* list = nullptr;
};

// The window's loaded feed in the VMs mode at `size`, once the VM's badge shows a known count.
inline VMsList vmsListWithBadge(orvek::uitest::UITestDriver& app, const std::string& vm, QSize size) {
  app.window().resize(size);
  VMsList out;
  out.feed = homefeedui::loadedFeed(app);
  auto* sidebar = app.find<orvek::HomeFeedSidebarView>(QStringLiteral("home-sidebar"));
  if (!out.feed || !sidebar || !app.click(QStringLiteral("home-mode-vms"))) return {};
  out.list = sidebar->list();
  const bool shown = app.waitUntil([&] { return badgeCount(out.list, vm) > 0; });
  EXPECT_TRUE(shown) << "the badge of " << vm << " says \"" << badgeToolTip(out.list, vm) << "\"";
  return shown ? out : VMsList{};
}

}  // namespace vmrowui
