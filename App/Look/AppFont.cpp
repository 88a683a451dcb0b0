#include "App/Look/AppFont.h"

#include "App/Look/AppTextScaleRoot.h"
#include "Platform/UserDefaults.h"
#include "Platform/Widgets/ObservationWidgets.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtGui/QFontMetricsF>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace orvek {

namespace {

constexpr std::size_t kRoleCount = 11;

constexpr std::array<double, kRoleCount> kBaseSizes = {26, 22, 17, 15, 13, 13, 12, 11, 10, 10, 10};

QFont::Weight qtWeight(AppFont::Weight w) {
  switch (w) {
    case AppFont::Weight::ultraLight: return QFont::Thin;
    case AppFont::Weight::thin: return QFont::ExtraLight;
    case AppFont::Weight::light: return QFont::Light;
    case AppFont::Weight::regular: return QFont::Normal;
    case AppFont::Weight::medium: return QFont::Medium;
    case AppFont::Weight::semibold: return QFont::DemiBold;
    case AppFont::Weight::bold: return QFont::Bold;
    case AppFont::Weight::heavy: return QFont::ExtraBold;
    case AppFont::Weight::black: return QFont::Black;
  }
  return QFont::Normal;
}

// The family of the monospaced design. "monospace" alone is not enough: fontconfig hands that alias to whichever
// face an installed package prefers, and some take it without being fixed-pitch. So the family is one the set-up
// installs (DejaVu Sans Mono, in fonts-dejavu-core) when the font database has it as fixed-pitch, else the system
// fixed font's family when that is fixed-pitch, else any fixed-pitch family; the system fixed font as a last resort.
// Chosen once: the font database does not change while the app runs.
QFont monospacedSystemFont() {
  static const QString family = [] {
    const QStringList installed = QFontDatabase::families();
    const auto fixedPitch = [&installed](const QString& name) {
      return installed.contains(name) && QFontDatabase::isFixedPitch(name);
    };
    if (const QString dejaVu = QStringLiteral("DejaVu Sans Mono"); fixedPitch(dejaVu)) return dejaVu;
    // The system fixed font's family is only known once a face is loaded for it, so it is asked only here.
    if (const QString system = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
        fixedPitch(system)) {
      return system;
    }
    for (const QString& name : installed) {
      if (QFontDatabase::isFixedPitch(name) && !QFontDatabase::isPrivateFamily(name)) return name;
    }
    return QString();
  }();
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  if (!family.isEmpty()) f.setFamilies({family});
  f.setStyleHint(QFont::Monospace);
  f.setFixedPitch(true);
  return f;
}

// The system font of a design: the fixed-pitch family above for monospaced, a serif family for serif. There is no
// rounded system face here, so rounded uses the ordinary system font.
QFont systemFontFor(std::optional<AppFont::Design> design) {
  const auto d = design.value_or(AppFont::Design::standard);
  if (d == AppFont::Design::monospaced) return monospacedSystemFont();
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (d == AppFont::Design::serif) {
    f.setFamilies({QStringLiteral("serif")});
    f.setStyleHint(QFont::Serif);
  }
  return f;
}

QFont resolve(const AppFont& font, double scale, bool withStyle) {
  QFont f = systemFontFor(font.design);
  // Points are device-independent pixels; Qt sizes pixels in whole steps.
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pointSize(scale)))));
  f.setWeight(qtWeight(font.resolvedWeight()));
  if (withStyle) {
    f.setItalic(font.isItalic);
    // Qt 6.4 has no font-feature switch for tabular figures; the system sans and fixed faces draw digits of one
    // width already, so the flag needs nothing more here.
  }
  return f;
}

// Keeps one widget's font resolved at its current app text scale.
class AppFontBinding : public QObject {
 public:
  AppFontBinding(QWidget* widget, AppFont font) : QObject(widget), widget_(widget), font_(font) {
    setObjectName(QStringLiteral("app-font-binding"));
    widget->installEventFilter(this);
    renderer_ = platform::observeRendering(this, [this] { apply(); });
  }

  void setFont(AppFont font) {
    font_ = font;
    renderer_->renderNow();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Under a new parent (or first shown inside a window) the widget may belong to another root.
    if (watched == widget_ && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) &&
        AppTextScaleRoot::of(widget_) != root_) {
      renderer_->renderNow();
    }
    return false;
  }

 private:
  void apply() {
    if (!widget_) return;
    root_ = AppTextScaleRoot::of(widget_);
    const QFont f = font_.font(root_ ? root_->scale.get() : 1.0);
    if (!widget_->testAttribute(Qt::WA_SetFont) || widget_->font() != f) widget_->setFont(f);
  }

  QPointer<QWidget> widget_;
  AppFont font_;
  platform::ObservationRenderer* renderer_ = nullptr;
  QPointer<const AppTextScaleRoot> root_;  // whose scale the font was last made at
};

}  // namespace

const AppFont& AppFont::ofRole(Role role) {
  static const std::array<AppFont, kRoleCount> kShared = [] {
    std::array<AppFont, kRoleCount> values{};
    for (std::size_t i = 0; i < kRoleCount; ++i) values[i].size = Size::ofRole(static_cast<Role>(i));
    return values;
  }();
  return kShared[static_cast<std::size_t>(role)];
}

double AppFont::baseSize(Role role) { return kBaseSizes[static_cast<std::size_t>(role)]; }

AppFont::Weight AppFont::roleWeight(Role role) {
  if (role == Role::headline) return Weight::bold;
  if (role == Role::caption2) return Weight::medium;
  return Weight::regular;
}

double AppFont::pointSize(double scale) const { return (size.isRole ? baseSize(size.role) : size.points) * scale; }

AppFont::Weight AppFont::resolvedWeight() const {
  if (weight) return *weight;
  return size.isRole ? roleWeight(size.role) : Weight::regular;
}

QFont AppFont::font(double scale) const { return resolve(*this, scale, true); }

double AppFont::xHeight(double scale) const {
  // Measured on the font without italics, at the unrounded size so that small scales still differ.
  QFont f = resolve(*this, scale, false);
  const double px = pointSize(scale);
  const double measureAt = 100.0;
  f.setPixelSize(static_cast<int>(measureAt));
  return QFontMetricsF(f).xHeight() * px / measureAt;
}

double effectiveTextScale(double stored) {
  if (!std::isfinite(stored) || stored <= 0) return 1.0;
  return std::min(2.0, std::max(0.75, stored));
}

double appTextScale(const QWidget* widget) {
  if (auto* root = AppTextScaleRoot::of(widget)) return root->scale.get();
  return 1.0;
}

void setAppFont(QWidget* widget, std::optional<AppFont> font) {
  if (!widget) return;
  auto* existing = widget->findChild<QObject*>(QStringLiteral("app-font-binding"), Qt::FindDirectChildrenOnly);
  auto* binding = dynamic_cast<AppFontBinding*>(existing);
  if (!font) {
    delete binding;
    widget->setFont(QFont());
    widget->setAttribute(Qt::WA_SetFont, false);
    return;
  }
  if (binding) {
    binding->setFont(*font);
  } else {
    new AppFontBinding(widget, *font);
  }
}

// ---- AppTextScaleRoot ----

namespace {

// The roots and the windows they are attached to, in the order they were made (main thread only). A lookup compares
// each ancestor with these windows, and a process has a root per window, so it costs a few pointer compares a level
// (a property read by name on every ancestor cost tens of thousands of instructions, on every font binding of every
// row a list builds).
struct AttachedRoot {
  const QObject* window;
  AppTextScaleRoot* root;
};

std::vector<AttachedRoot>& attachedRoots() {
  static std::vector<AttachedRoot> roots;
  return roots;
}

}  // namespace

AppTextScaleRoot::AppTextScaleRoot(QWidget* window, platform::UserDefaults& defaults)
    : QObject(window), defaults_(defaults) {
  setObjectName(QStringLiteral("app-text-scale-root"));
  attachedRoots().push_back({window, this});
  // A window that goes while its root lives on elsewhere takes the root's attachment with it.
  connect(window, &QObject::destroyed, this, [this] { detach(); });
  reload();
  QPointer<AppTextScaleRoot> self(this);
  observer_ = defaults_.addChangeObserver([self](const std::string& key) {
    if (key != kAppTextScaleKey) return;
    // Settings may change on any thread; the scale is read by views on the main thread.
    QMetaObject::invokeMethod(
        self.data(),
        [self] {
          if (self) self->reload();
        },
        Qt::AutoConnection);
  });
}

AppTextScaleRoot::~AppTextScaleRoot() {
  defaults_.removeChangeObserver(observer_);
  detach();
}

void AppTextScaleRoot::detach() {
  auto& roots = attachedRoots();
  roots.erase(std::remove_if(roots.begin(), roots.end(), [this](const AttachedRoot& r) { return r.root == this; }),
              roots.end());
}

void AppTextScaleRoot::reload() { scale.set(effectiveTextScale(defaults_.doubleForKey(kAppTextScaleKey))); }

AppTextScaleRoot* AppTextScaleRoot::of(const QWidget* widget) {
  const auto& roots = attachedRoots();
  if (roots.empty()) return nullptr;
  for (const QObject* o = widget; o; o = o->parent()) {
    // The root attached last to a window wins there.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) {
      if (it->window == o) return it->root;
    }
  }
  return nullptr;
}

}  // namespace orvek
