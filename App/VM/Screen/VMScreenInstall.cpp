#include "App/VM/Screen/VMScreenInstall.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"
#include "App/VM/Screen/VMDetailPane.h"
#include "App/Workspace/WindowRoles.h"
#include "App/Workspace/WindowWorkspace.h"
#include "App/Workspace/WorkspaceRegistry.h"

namespace orvek {

namespace {

// The page of a target whose account signed out: says so instead of showing the VM with another account's services.
QWidget* accountUnavailablePage() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("home-detail-account-unavailable"));
  page->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  auto* icon = new QLabel(page);
  icon->setPixmap(Icons::icon("person.crop.circle.badge.exclamationmark").pixmap(40, 40));
  icon->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);
  auto* title = new QLabel(QObject::tr("Account Unavailable"), page);
  title->setAlignment(Qt::AlignCenter);
  setAppFont(title, AppFont::title2());
  layout->addWidget(title);
  layout->addStretch(1);
  return page;
}

// The VM screen of a deck entry, served by the target's account (else the account serving its VM).
QWidget* vmScreenPage(WindowWorkspace& workspace, const DetailDeck::Entry& entry) {
  auto* window = workspace.find<WindowBasics>();
  auto* accounts = workspace.find<WindowAccounts>();
  auto* screens = workspace.find<VMScreenHost>();
  if (!window || !accounts || !screens) return nullptr;
  const OpenedVMTarget& target = entry.target;
  std::optional<HomeAccountContext> context;
  if (target.accountID) {
    context = accounts->accountContextByID(*target.accountID);
    if (!context) return accountUnavailablePage();
  } else {
    context = accounts->accountContext(target.vmName);
  }
  return new VMDetailPane({*window, *accounts, *screens}, target, *context, entry.slot);
}

}  // namespace

void installVMScreen(WorkspaceRegistry& registry) {
  for (VMMode mode : {VMMode::chat, VMMode::web, VMMode::terminal, VMMode::info, VMMode::diff}) {
    registry.registerDetailPage(mode, vmScreenPage);
  }
}

}  // namespace orvek
