#include "App/Shell/ShellContent.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>

#include <sstream>

namespace orvek {

const char* scenePhaseName(ScenePhase phase) {
  switch (phase) {
    case ScenePhase::active:
      return "active";
    case ScenePhase::inactive:
      return "inactive";
    case ScenePhase::background:
      return "background";
  }
  return "active";
}

std::string HostedEnvironment::key() const {
  std::ostringstream text;
  text.precision(17);
  text << appTextScale << '|' << scenePhaseName(scenePhase) << '|' << reinterpret_cast<std::uintptr_t>(macWindow)
       << '|' << reinterpret_cast<std::uintptr_t>(pushManager) << '|' << reinterpret_cast<std::uintptr_t>(liveCall);
  return text.str();
}

// ---- ShellHost ----

ShellHost::ShellHost(QWidget* root, QWidget* parent) : QWidget(parent) {
  if (root) setRoot(root);
}

void ShellHost::setRoot(QWidget* root) {
  if (root == root_) return;
  delete root_.data();
  root_ = root;
  ++rebuilds_;
  if (root_) {
    root_->setParent(this);
    root_->setGeometry(rect());
    root_->show();
  }
}

void ShellHost::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (root_) root_->setGeometry(rect());
}

// ---- TitleBarBox ----

TitleBarBox::TitleBarBox(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("orvek.bar"));
  resize(400, 38);
  setMinimumWidth(160);
  setFixedHeight(38);
}

void TitleBarBox::show(QWidget* view) {
  if (view == current_) return;
  if (current_ && current_->parentWidget() == this) {
    current_->hide();
    current_->setParent(nullptr);
  }
  current_ = view;
  if (view) {
    view->setParent(this);
    view->setGeometry(rect());
    view->show();
  }
}

void TitleBarBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (current_) current_->setGeometry(rect());
}

// ---- ShellEventMonitors ----

ShellEventMonitors& ShellEventMonitors::shared() {
  static auto* monitors = new ShellEventMonitors();
  return *monitors;
}

ShellEventMonitors::ShellEventMonitors() = default;

std::uint64_t ShellEventMonitors::add(std::set<int> types, Monitor monitor) {
  if (!installed_ && QCoreApplication::instance()) {
    QCoreApplication::instance()->installEventFilter(this);
    installed_ = true;
  }
  const auto token = next_++;
  monitors_[token] = Entry{std::move(types), std::make_shared<Monitor>(std::move(monitor))};
  return token;
}

void ShellEventMonitors::remove(std::uint64_t token) { monitors_.erase(token); }

bool ShellEventMonitors::eventFilter(QObject* watched, QEvent* event) {
  if (monitors_.empty()) return false;
  const int type = static_cast<int>(event->type());
  // A monitor may add or remove monitors while it runs.
  std::vector<std::shared_ptr<Monitor>> due;
  for (const auto& [token, entry] : monitors_) {
    if (entry.types.contains(type)) due.push_back(entry.monitor);
  }
  for (const auto& monitor : due) (*monitor)(watched, event);
  return false;
}

}  // namespace orvek
