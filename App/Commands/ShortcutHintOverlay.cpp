#include "App/Commands/ShortcutHintOverlay.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Shell/MainWindow.h"
#include "Platform/MainQueue.h"

namespace orvek {

ShortcutHintOverlay::ShortcutHintOverlay(MainWindow& window) : QObject(window.window()), window_(&window) {
  setObjectName(QStringLiteral("shortcut-hints"));
  auto rearm = std::make_shared<std::function<void()>>();
  *rearm = [this, weak = std::weak_ptr(rearm)] {
    if (!window_) return;
    bool visible = false;
    tracking_ = platform::trackObservation([&] { visible = window_->hints().visible.get(); }, [this, weak] {
      QPointer<ShortcutHintOverlay> self(this);
      platform::postToMain([self, weak] {
        auto again = weak.lock();
        if (self && again) (*again)();
      });
    });
    show(visible);
  };
  (*rearm)();
  rearm_ = rearm;
}

ShortcutHintOverlay::~ShortcutHintOverlay() { tracking_.cancel(); }

std::vector<QLabel*> ShortcutHintOverlay::labels() const {
  std::vector<QLabel*> out;
  for (const auto& label : labels_) {
    if (label) out.push_back(label);
  }
  return out;
}

QLabel* ShortcutHintOverlay::makeLabel(QWidget* control, QWidget* host) {
  auto* label = new QLabel(control->property(kShortcutHintProperty).toString(), host);
  label->setObjectName(QStringLiteral("shortcut-hint"));
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont font = AppFont::points(10).font(appTextScale(control));
  font.setWeight(QFont::Medium);
  label->setFont(font);
  setRoleStyleSheet(label, [radius = QFontMetrics(font).height() / 2 + 1](const QPalette& pal) {
    return QStringLiteral("QLabel { color: %1; background: %2; border: 0.5px solid %3; border-radius: %4px;"
                          " padding: 1px 4px; }")
        .arg(cssColor(color(ColorRole::primaryText, pal)), cssColor(pal.color(QPalette::Window)),
             cssColor(color(ColorRole::separator, pal)))
        .arg(radius);
  });
  label->adjustSize();
  const QPoint bottomCentre = control->mapTo(host, QPoint(control->width() / 2, control->height()));
  label->move(bottomCentre.x() - label->width() / 2, bottomCentre.y() + 15 - label->height() / 2);
  label->show();
  label->raise();
  return label;
}

void ShortcutHintOverlay::show(bool visible) {
  for (auto& label : labels_) {
    if (label) label->deleteLater();
  }
  labels_.clear();
  shown_ = visible;
  if (!visible || !window_ || !window_->window()) return;
  QMainWindow* host = window_->window();
  QWidget* top = host->centralWidget() ? host->centralWidget() : host;
  for (QWidget* control : top->findChildren<QWidget*>()) {
    const QString text = control->property(kShortcutHintProperty).toString();
    if (text.isEmpty() || !control->isVisibleTo(top) || !control->isVisible()) continue;
    labels_.emplace_back(makeLabel(control, top));
  }
}

}  // namespace orvek

#include "moc_ShortcutHintOverlay.cpp"
