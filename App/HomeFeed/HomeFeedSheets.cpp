// The window's tool and account sheets and the preparation of its subscription store.

#include "App/HomeFeed/HomeFeedSheets.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "App/Account/AboutView.h"
#include "App/Look/AppFont.h"
#include "App/Account/AppIconPickerSheet.h"
#include "App/Account/CacheInspectorView.h"
#include "App/Account/ProfileView.h"
#include "App/Account/StoreKitManager.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/Shell/HelpFeedbackView.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/Workspace/WorkspaceRegistry.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/UserDefaults.h"

namespace orvek {

std::string_view toolSheetObjectName(ToolSheet sheet) {
  switch (sheet) {
    case ToolSheet::netInspector: return "home-sheet-net-inspector";
    case ToolSheet::cacheInspector: return "home-sheet-cache-inspector";
    case ToolSheet::stallInspector: return "home-sheet-stall-inspector";
    case ToolSheet::voiceDebug: return "home-sheet-voice-debug";
    case ToolSheet::profiler: return "home-sheet-profiler";
    case ToolSheet::helpFeedback: return "home-sheet-help-feedback";
    case ToolSheet::profile: return "home-sheet-profile";
    case ToolSheet::about: return "home-sheet-about";
    case ToolSheet::subscribe: return "home-sheet-subscribe";
    case ToolSheet::appIconPicker: return "home-sheet-app-icon-picker";
    case ToolSheet::quickOpen:
    case ToolSheet::createVMAccountPicker: break;
  }
  return "home-sheet";
}

namespace {

// A sheet for a screen that is not built yet: its name and a Close button.
QDialog* sheetPlaceholder(const QString& name, QWidget* parent) {
  auto* dialog = new QDialog(parent);
  dialog->setWindowTitle(name);
  auto* layout = new QVBoxLayout(dialog);
  auto* title = new QLabel(name, dialog);
  title->setObjectName(QStringLiteral("sheet-placeholder-title"));
  title->setAlignment(Qt::AlignCenter);
  setAppFont(title, AppFont::title3());
  layout->addWidget(title, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog->resize(360, 200);
  return dialog;
}

}  // namespace

QDialog* makeToolSheet(HomeFeedModel& model, ToolSheet sheet, QWidget* parent) {
  QDialog* dialog = nullptr;
  switch (sheet) {
    case ToolSheet::netInspector: dialog = sheetPlaceholder(QObject::tr("Network Inspector"), parent); break;
    case ToolSheet::stallInspector: dialog = sheetPlaceholder(QObject::tr("Stall Inspector"), parent); break;
    case ToolSheet::voiceDebug: dialog = sheetPlaceholder(QObject::tr("Voice Debug Log"), parent); break;
    case ToolSheet::profiler: dialog = sheetPlaceholder(QObject::tr("Profiler"), parent); break;
    case ToolSheet::cacheInspector: {
      const auto& engine = model.syncEngine();
      if (engine && engine->client() && engine->client()->store()) {
        dialog = new CacheInspectorView(*engine->client()->store(), std::nullopt, parent);
      } else {
        dialog = sheetPlaceholder(QObject::tr("Cache Inspector"), parent);
      }
      break;
    }
    case ToolSheet::helpFeedback:
      dialog = new HelpFeedbackView(std::make_shared<HelpFeedbackModel>(model.api()), parent);
      break;
    case ToolSheet::profile:
      if (!model.api()) return nullptr;
      dialog = new ProfileView(*model.api(), platform::UserDefaults::standard(), parent);
      break;
    case ToolSheet::about: dialog = new AboutView(parent); break;
    case ToolSheet::subscribe: {
      const auto store = model.storeKit.peek();
      if (!store) return nullptr;
      dialog = new SubscribeView(*store, parent);
      // The sheet reads the store: the connection keeps it alive for as long as the sheet is.
      QObject::connect(dialog, &QObject::destroyed, [store] { (void)store; });
      break;
    }
    case ToolSheet::appIconPicker: dialog = new AppIconPickerSheet(parent); break;
    case ToolSheet::quickOpen:
    case ToolSheet::createVMAccountPicker: return nullptr;
  }
  dialog->setObjectName(QString::fromUtf8(toolSheetObjectName(sheet).data(),
                                          static_cast<qsizetype>(toolSheetObjectName(sheet).size())));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  std::weak_ptr<WorkspaceModel> workspace = model.sharedWorkspace();
  QObject::connect(dialog, &QDialog::finished, dialog, [workspace, sheet](int) {
    if (const auto still = workspace.lock()) still->dismiss(sheet);
  });
  return dialog;
}

void registerToolSheets(WorkspaceRegistry& registry) {
  for (ToolSheet sheet : kAllToolSheets) {
    WorkspaceRegistry::SheetFactory factory;
    factory.make = [sheet](WorkspaceModel& workspace, const Presentation&, QWidget* parent) -> QDialog* {
      auto* feed = workspace.find<HomeFeedModel>();
      return feed ? makeToolSheet(*feed, sheet, parent) : nullptr;
    };
    // The subscription sheet waits for the window's store.
    factory.observe = [](WorkspaceModel& workspace) {
      if (auto* feed = workspace.find<HomeFeedModel>()) (void)feed->storeKit.get();
    };
    registry.registerSheet(sheet, std::move(factory));
  }
}

namespace {

// The store's refreshes after its products: the plan from the service, then the app store's entitlements. Holds the
// store, not the feed, so it may finish after the window went.
QCoro::Task<void> storeRefreshes(std::shared_ptr<StoreKitManager> store, platform::CancellationToken token) {
  co_await store->refreshBillingPlan();
  if (token.isCancelled()) co_return;
  co_await store->refreshEntitlements();
}

}  // namespace

void HomeFeedModel::prepareStore() {
  if (!storeKit.peek()) storeKit.set(std::make_shared<StoreKitManager>(api_));
  const auto store = storeKit.peek();
  if (!store) return;
  store->loadProducts();
  if (storePreparation) storePreparation->cancel();
  storePreparation = platform::TaskHandle<void>::start(
      [store](platform::CancellationToken token) { return storeRefreshes(store, std::move(token)); });
}

}  // namespace orvek
