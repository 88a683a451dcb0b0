#include "App/Commands/DiffKeys.h"

#include <QtWidgets/QApplication>

#include "App/Shell/MainWindow.h"
#include "Platform/MainQueue.h"

namespace orvek {

DiffKeys::DiffKeys(CommandRouter& router, QObject* parent) : QObject(parent), router_(router) {
  setObjectName(QStringLiteral("diff-keys"));
  modalOpen = [] { return QApplication::activeModalWidget() != nullptr; };
}

DiffKeys& DiffKeys::of(MainWindow& window) {
  if (auto* existing = window.findChild<DiffKeys*>(QString(), Qt::FindDirectChildrenOnly)) return *existing;
  return *new DiffKeys(window.router(), &window);
}

void DiffKeys::registerHandler(const QUuid& token, Perform perform) {
  platform::assertMainThread();
  handler_ = std::make_pair(token, std::move(perform));
  registered_.set(true);
}

void DiffKeys::unregisterHandler(const QUuid& token) {
  platform::assertMainThread();
  if (!handler_ || handler_->first != token) return;
  handler_.reset();
  registered_.set(false);
}

bool DiffKeys::isActive() const {
  if (!registered_.get()) return false;
  const TabsModel* tabs = router_.tabs;
  if (tabs == nullptr) return false;
  const auto selected = tabs->selectedTab();
  return selected && selected->kind == TabKind::diff;
}

bool DiffKeys::send(DiffNavCommand command) {
  if (!isActive() || !handler_ || !handler_->second) return false;
  if (modalOpen && modalOpen()) return false;
  auto perform = handler_->second;
  perform(command);
  return true;
}

}  // namespace orvek
