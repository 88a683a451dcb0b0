#include "App/Account/Sheets/AccountSheets.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <memory>

#include "App/Account/AboutView.h"
#include "App/Account/AppIconPickerSheet.h"
#include "App/Account/CacheInspectorView.h"
#include "App/Account/ProfileView.h"
#include "App/Subscriptions/StoreKitManager.h"
#include "App/Look/Sheet.h"
#include "Platform/Net/AppContext.h"
#include "App/SignIn/AccountServices.h"
#include "App/SignIn/AuthManager.h"
#include "App/SignIn/SessionServices.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/VM/DeleteVMsModel.h"
#include "App/VM/DeleteVMsView.h"
#include "App/Workspace/WindowRoles.h"
#include "App/Workspace/WindowWorkspace.h"
#include "App/Workspace/WorkspaceRegistry.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/Observation.h"

namespace orvek {

namespace {

// The window's subscription store, as the window's content offers it.
using WindowStore = platform::Observed<std::shared_ptr<StoreKitManager>>;

QDialog* makeAccountSheet(const platform::AppContext& platform, WindowWorkspace& workspace, PresentationKind kind, QWidget* parent) {
  const AccountServices* account = workspace.find<AccountServices>();
  if (!account) return nullptr;
  QDialog* dialog = nullptr;
  if (kind == presentations::cacheInspector) {
    const auto& engine = account->syncEngine;
    if (engine && engine->client() && engine->client()->store()) {
      dialog = new CacheInspectorView(*engine->client()->store(), std::nullopt, parent);
    } else {
      // The account's cache did not open (its database could not be read): say so rather than show nothing.
      dialog = new QDialog(parent);
      SheetScaffold sheet(dialog, {.objectName = presentedSheetObjectName(kind), .title = QObject::tr("Cache Inspector")});
      auto* message = new QLabel(QObject::tr("This account's cache is not open, so there is nothing to inspect."),
                                 sheet.bodyWidget());
      message->setObjectName(QStringLiteral("cache-inspector-unavailable"));
      message->setWordWrap(true);
      sheet.body()->addWidget(message);
      auto* close = sheet.addPrimaryButton(QObject::tr("Close"), QStringLiteral("cache-inspector-close"));
      QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
      sheet.finish();
    }
  } else if (kind == presentations::profile) {
    if (!account->api) return nullptr;
    auto* profile = new ProfileView(*account->api, platform.standardDefaults(), parent);
    // "Delete My VMs First…" pushes the deletion page onto the profile; each deleted VM is recorded by the
    // account's engine so it neither comes back at the next refresh nor keeps its cached data.
    // Its event stream is closed as well, so a deleted VM does not keep streaming.
    profile->setDeleteVMsPage([api = account->api, engine = account->syncEngine,
                               streams = account->vmStreamManager()](std::vector<ProfileBox> boxes, QWidget* parent,
                                                                     std::function<void()> back) -> QWidget* {
      auto model = std::make_shared<DeleteVMsModel>(
          api, std::move(boxes), [engine, streams](std::string vmName) -> QCoro::Task<void> {
            if (streams) streams->disconnect(vmName);
            if (engine) co_await engine->tombstoneDeletedVM(std::move(vmName));
          });
      auto* page = new DeleteVMsView(std::move(model), parent);
      page->setOnBack(std::move(back));
      return page;
    });
    // A deleted account cannot be used any more: the window signs out of it as the sheet closes.
    if (const auto* accounts = workspace.find<WindowAccounts>(); accounts && accounts->auth()) {
      profile->setOnAccountDeleted([auth = std::weak_ptr<AuthManager>(accounts->auth()),
                                    accountID = account->accountID](const DeleteAccountResult&) {
        if (const auto manager = auth.lock()) manager->signOut(accountID);
      });
    }
    dialog = profile;
  } else if (kind == presentations::about) {
    dialog = new AboutView(parent);
  } else if (kind == presentations::subscribe) {
    const auto* offered = workspace.find<WindowStore>();
    const auto store = offered ? offered->peek() : nullptr;
    if (!store) return nullptr;
    dialog = new SubscribeView(*store, parent);
    // The sheet reads the store: the connection keeps it alive for as long as the sheet is.
    QObject::connect(dialog, &QObject::destroyed, [store] { (void)store; });
  } else if (kind == presentations::appIconPicker) {
    dialog = new AppIconPickerSheet(parent);
  } else {
    return nullptr;
  }
  dialog->setObjectName(presentedSheetObjectName(kind));
  return dialog;
}

}  // namespace

void installAccountSheets(const platform::AppContext& platform, WorkspaceRegistry& registry) {
  for (PresentationKind kind : {presentations::cacheInspector, presentations::profile, presentations::about,
                                presentations::subscribe, presentations::appIconPicker}) {
    WorkspaceRegistry::SheetFactory factory;
    factory.make = [&platform, kind](WindowWorkspace& workspace, const Presentation&, QWidget* parent) {
      return makeAccountSheet(platform, workspace, kind, parent);
    };
    // The subscription sheet waits for the window's store.
    factory.observe = [](WindowWorkspace& workspace) {
      if (const auto* store = workspace.find<WindowStore>()) (void)store->get();
    };
    registry.registerSheet(kind, std::move(factory));
  }
}

}  // namespace orvek
