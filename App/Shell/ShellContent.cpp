/*
 * Keeps one child view filling each of two containers, and writes the environment's values into a
 * text key so that callers can compare two environments cheaply. ShellHost deletes the root it
 * replaces, whereas TitleBarBox hands its old view back without a parent. Both resize their view
 * along with themselves.
 */
#include "App/Shell/ShellContent.h"

#include <algorithm>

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
  // 17 significant digits tell any two doubles apart. A default environment gives
  // "1|active|0|0|0".
  text.precision(17);
  text << appTextScale << '|' << scenePhaseName(scenePhase) << '|' << reinterpret_cast<std::uintptr_t>(window)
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
    // The toolbar lays out the host, not its root: the host is as wide as its root asks to be.
    setMinimumWidth(std::max(0, root_->sizeHint().width()));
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

void TitleBarBox::showView(QWidget* view) {
  if (view == current_) return;
  // A view that has meanwhile been given another parent is left alone. One taken out here has no
  // parent, so whoever made it must delete or reuse it.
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

}  // namespace orvek

#include "moc_ShellContent.cpp"
