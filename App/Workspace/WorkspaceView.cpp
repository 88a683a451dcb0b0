#include "App/Workspace/WorkspaceView.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/Metrics.h"
#include "App/Services/AppServices.h"
#include "App/Shell/HomeFeedInputs.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/ShellController.h"
#include "App/Shell/Windows.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Widgets/WidgetDisposal.h"

namespace orvek {

namespace {

// The window's tabs time openings on the app's stopwatch and ask the features the rest.
TabsModel::Environment workspaceTabsEnvironment(const WorkspaceRegistry& registry, const HomeFeedInputs& inputs) {
  TabsModel::Environment environment{
      .openTimer =
          inputs.app ? inputs.app->diagnostics.chatOpenTimer : nullptr};
  registry.fillTabsEnvironment(environment, inputs);
  return environment;
}

}  // namespace

WorkspaceView::WorkspaceView(const WorkspaceRegistry& registry, const HomeFeedInputs& inputs, QWidget* parent)
    : WorkspaceView(registry, std::make_shared<WindowWorkspace>(workspaceTabsEnvironment(registry, inputs)), parent) {
  memoryPressure_ = inputs.app ? inputs.app->shell.memoryPressure : nullptr;
  setContent(registry_.makeContent(*this, inputs));
}

WorkspaceView::WorkspaceView(const WorkspaceRegistry& registry, std::shared_ptr<WindowWorkspace> model,
                             QWidget* parent)
    : QWidget(parent), registry_(registry), model_(model ? std::move(model) : std::make_shared<WindowWorkspace>()) {
  setObjectName(QStringLiteral("workspace"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
}

WorkspaceView::~WorkspaceView() {
  tasks_.end();
  if (sheet_) sheet_->close();
  if (window_ && window_->router().tabs == &model_->tabs()) window_->router().tabs = nullptr;
  // The shell goes first, with the pages and the menus it holds (they read the content's models); then the
  // content, which withdraws what it registered with the window.
  shell_.reset();
  delete content_.data();
}

void WorkspaceView::setContent(QWidget* content) {
  if (content_ == content) return;
  delete content_.data();
  content_ = content;
  if (content) layout()->addWidget(content);
}

bool WorkspaceView::setUpWindow(const std::string& tabScope) {
  auto* window = MainWindow::of(this);
  if (window_ || !window || !window->content()) return false;
  window_ = window;
  auto& ws = *model_;
  auto* tabs = &ws.tabs();
  ws.deck.keepsMounted = [tabs](const std::string& tab) { return tabs->recordingOwnerTab() == tab; };
  if (memoryPressure_ && !ws.deck.isObservingMemoryPressure()) ws.deck.startObservingMemoryPressure(*memoryPressure_);

  // The window's tabs: those of its scope and window, then any handed over by another window (once).
  tabs->restore(tabScope, window->id(), window->registry().defaults());
  if (window->adopting) {
    const auto moving = std::move(*window->adopting);
    window->adopting.reset();
    tabs->insert(moving, tabs->insertionIndex());
  }
  shell_ = std::make_unique<ShellView>(ws.deck, ws.tabs(), ws.titleBar, window->registry().shell(), this);
  window->router().tabs = tabs;
  window->tabKeys().setModel(tabs);
  window->tabKeys().install();
  presentSheets();
  return true;
}

void WorkspaceView::update(ShellContent side, PushManager* pushManager) {
  if (!shell_) return;
  side.detail = [this, scope = tasks_.ref()](const DetailDeck::Entry& entry) -> QWidget* {
    if (!scope.isActive()) return nullptr;
    return registry_.makeDetailPage(*model_, entry);
  };
  side.overlayTab = [this, scope = tasks_.ref()](const QUuid& id) -> QWidget* {
    if (!scope.isActive()) return nullptr;
    for (const Tab& tab : model_->tabs().tabs()) {
      if (tab.id == id) return registry_.makeTabPage(*model_, tab);
    }
    return nullptr;
  };
  shell_->update(side, pushManager);
}

// ---- Sheets ----

void WorkspaceView::presentSheets() {
  platform::observeRendering(static_cast<QObject*>(this), tasks_.bind([this] {
    // Only the request and what its sheet needs are read under observation; the sheet is made on the next turn.
    const auto& wanted = model_->presentation.get();
    if (wanted) registry_.observeSheet(*model_, wanted->kind);
    platform::postToMain(tasks_.bind([this] { presentSheetNow(); }));
  }));
}

void WorkspaceView::presentSheetNow() {
  const auto wanted = model_->presentation.peek();
  if (sheet_ && (!wanted || wanted->kind != sheetKind_)) {
    // Closing lowers nothing but its own kind, so the successor stays requested.
    QPointer<QDialog> closing = sheet_;
    sheet_ = nullptr;
    sheetKind_.reset();
    closing->close();
  }
  if (overlay_ && (!wanted || wanted->kind != overlayKind_)) {
    QPointer<QWidget> closing = overlay_;
    overlay_ = nullptr;
    overlayKind_.reset();
    platform::discardLater(closing);
  }
  if (wanted && !overlay_ && registry_.hasOverlay(wanted->kind)) {
    // Over the whole window, above everything the window shows.
    QWidget* host = QWidget::window();
    if (auto* main = qobject_cast<QMainWindow*>(host); main && main->centralWidget()) host = main->centralWidget();
    if (QWidget* overlay = registry_.makeOverlay(*model_, wanted->kind, host)) {
      overlay_ = overlay;
      overlayKind_ = wanted->kind;
      overlay->setGeometry(host->rect());
      overlay->show();
      overlay->raise();
    }
    return;
  }
  if (!wanted || sheet_ || !registry_.hasSheet(wanted->kind)) return;
  QDialog* dialog = registry_.makeSheet(*model_, *wanted, this);
  if (!dialog) return;  // its content cannot be made yet
  sheet_ = dialog;
  sheetKind_ = wanted->kind;
  const PresentationKind kind = wanted->kind;
  QPointer<QDialog> guarded = dialog;
  connect(dialog, &QDialog::finished, this, tasks_.bind([this, kind, guarded](int) {
    if (sheet_ == guarded) {
      sheet_ = nullptr;
      sheetKind_.reset();
    }
    // Closed by any means: the request goes down with it.
    model_->dismiss(kind);
  }));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

}  // namespace orvek

#include "moc_WorkspaceView.cpp"
