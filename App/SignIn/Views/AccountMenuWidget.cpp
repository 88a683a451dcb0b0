/*
 * Fills a pull-down menu from the account model just before it shows. Opening it runs refresh(),
 * which asks the content callback for a new model, updates the accessible texts, empties the menu
 * and has populate() fill it. populate() passes the entries to addEntry(), which calls itself for
 * submenus. The callback also runs once during construction, so its inputs must be ready by then.
 */
#include "App/SignIn/Views/AccountMenuWidget.h"

#include <QtWidgets/QMenu>
#include <QtWidgets/QWidgetAction>

#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"

namespace orvek {

namespace {

// Menu texts are shown as written: an "&" (as in "Help & Feedback" or an e-mail address) is no shortcut mark.
QString accountMenuText(const std::string& text) {
  return QString::fromStdString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void addEntry(QMenu* menu, const AccountMenuEntry& entry, const std::function<QIcon(const std::string&)>& icon) {
  const QString identifier = QString::fromStdString(entry.identifier);
  switch (entry.kind) {
    case AccountMenuEntry::Kind::divider:
      menu->addSeparator();
      return;
    case AccountMenuEntry::Kind::submenu: {
      auto* sub = menu->addMenu(accountMenuText(entry.title));
      sub->setObjectName(identifier);
      // A submenu is two objects, the QMenu and the action standing for it in the parent menu;
      // both carry the identifier, so a search among either kind finds it.
      sub->menuAction()->setObjectName(identifier);
      if (entry.symbol && icon) sub->setIcon(icon(*entry.symbol));
      for (const auto& child : entry.children) addEntry(sub, child, icon);
      return;
    }
    default: break;
  }
  QString text = accountMenuText(entry.title);
  if (entry.subtitle) text += QString::fromUtf8(" \u2014 ") + accountMenuText(*entry.subtitle);
  auto* action = menu->addAction(text);
  action->setObjectName(identifier);
  // Plain text returns before the connect below, so it never runs an action.
  if (entry.kind == AccountMenuEntry::Kind::text) {
    action->setEnabled(false);
    if (entry.footnote) action->setFont(AppFont::footnote().font(appTextScale(menu)));
    return;
  }
  if (entry.kind == AccountMenuEntry::Kind::toggle) {
    action->setCheckable(true);
    action->setChecked(entry.checked);
  } else if (entry.symbol == "checkmark") {
    // A "checkmark" symbol becomes the action's check state; the icon step below leaves it out so
    // that the mark is not drawn twice.
    action->setCheckable(true);
    action->setChecked(true);
  }
  if (entry.symbol && *entry.symbol != "checkmark" && icon) action->setIcon(icon(*entry.symbol));
  if (entry.destructive) action->setProperty("destructive", true);
  // Copied because the entry belongs to the content that refresh() holds only while filling, and a
  // click comes later.
  auto run = entry.action;
  QObject::connect(action, &QAction::triggered, menu, [run] {
    if (run) run();
  });
}

}  // namespace

AccountMenuButton::AccountMenuButton(std::function<AccountMenuContent()> content, QWidget* parent)
    : QToolButton(parent), content_(std::move(content)), menu_(new QMenu(this)) {
  setObjectName("home-account-menu");
  setPopupMode(QToolButton::InstantPopup);
  setText(tr("Account"));
  setMenu(menu_);
  // The entries are made as the menu opens (the button's first window does without them and their icons).
  connect(menu_, &QMenu::aboutToShow, this, &AccountMenuButton::refresh);
  describe(content_());
}

void AccountMenuButton::describe(const AccountMenuContent& content) {
  const auto& auth = *content.auth;
  // With a single account the plain name stays, even when all accounts are being viewed.
  const bool allAccounts = auth.isViewingAllAccounts() && auth.accounts().size() > 1;
  setAccessibleName(allAccounts ? tr("Account menu, All Accounts") : tr("Account menu"));
  setAccessibleDescription(auth.hasRejectedAccount() ? tr("An account is signed out") : QString());
}

void AccountMenuButton::refresh() {
  const auto content = content_();
  describe(content);
  // Without this each opening would append another full set of entries.
  menu_->clear();
  populate(menu_, content.sections(), [](const std::string& symbol) { return Icons::icon(symbol); });
}

void AccountMenuButton::populate(QMenu* menu, const std::vector<AccountMenuSection>& sections,
                                 const std::function<QIcon(const std::string&)>& icon) {
  bool first = true;
  for (const auto& section : sections) {
    if (section.header) {
      // addSection() brings its own separator, so only a section without a header needs one, and
      // not at the top.
      menu->addSection(QString::fromStdString(*section.header));
    } else if (!first) {
      menu->addSeparator();
    }
    first = false;
    for (const auto& entry : section.entries) addEntry(menu, entry, icon);
  }
}

}  // namespace orvek

#include "moc_AccountMenuWidget.cpp"
