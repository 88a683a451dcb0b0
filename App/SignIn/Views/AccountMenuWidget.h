#pragma once

// The account button and its pull-down menu: a thin view of AccountMenuContent. The menu is built from the model each
// time it opens (not before); every action's object name is the entry's identifier.

#include <functional>
#include <string>
#include <vector>

#include <QtGui/QIcon>
#include <QtWidgets/QToolButton>

#include "App/SignIn/AccountMenuContent.h"

class QMenu;

namespace orvek {

class AccountMenuButton : public QToolButton {
  Q_OBJECT
 public:
  // `content` makes the menu's current content (the owner fills the inputs).
  explicit AccountMenuButton(std::function<AccountMenuContent()> content, QWidget* parent = nullptr);

  // Rebuilds the menu and the button's accessible texts now.
  void refresh();
  QMenu* accountMenu() const { return menu_; }

  // Fills `menu` with the sections; `icon` maps a symbol name to an icon (may answer a null icon).
  static void populate(QMenu* menu, const std::vector<AccountMenuSection>& sections,
                       const std::function<QIcon(const std::string&)>& icon = {});

 private:
  // The button's accessible name and description.
  void describe(const AccountMenuContent& content);

  std::function<AccountMenuContent()> content_;
  QMenu* menu_;
};

}  // namespace orvek
