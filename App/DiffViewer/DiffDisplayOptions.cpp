/*
 * Edits the diff viewer's settings through two sets of controls, a menu section and a button bar,
 * that write straight to the settings store. The menu takes its check marks from the store once,
 * when it is filled. The bar instead listens for store changes and runs sync() after them, so a
 * press reaches its buttons by way of the store, like a change made elsewhere. Font steps pass
 * through DiffFontSize, where the step functions compute a candidate and set() limits it before it
 * is stored. The store is held by reference or pointer throughout and must outlive both controls.
 */
#include "App/DiffViewer/DiffDisplayOptions.h"

#include <QtCore/QPointer>
#include <QtGui/QActionGroup>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <functional>

#include "App/Look/Metrics.h"
#include "AppCore/Git/DiffViewerPreferences.h"
#include "Platform/UserDefaults.h"

namespace orvek::DiffFontSize {

// A stored 0 gives 12, 4 gives 9 and 30 gives 22.
double effective(double raw) { return raw > 0 ? std::clamp(raw, minimum, maximum) : standard; }

// Steps from the size in effect rather than the raw value, so a stored 30 gives 21 and not 29. The
// result can fall one below the range (9 gives 8); set() brings it back to 9.
double smallerThan(double raw) {
  if (raw <= 0) return standard - 1;
  if (raw >= maximum) return maximum - 1;
  return std::max(raw, minimum) - 1;
}

// The mirror of smallerThan(): nothing chosen gives 13, 4 gives 10, and 22 gives 23, which set()
// limits to 22.
double biggerThan(double raw) {
  if (raw <= 0) return standard + 1;
  if (raw >= maximum) return maximum + 1;
  return std::max(raw, minimum) + 1;
}

void set(platform::UserDefaults& store, double points) { store.set(storageKey, std::clamp(points, minimum, maximum)); }

void smaller(platform::UserDefaults& store) { set(store, smallerThan(store.doubleForKey(storageKey))); }
void bigger(platform::UserDefaults& store) { set(store, biggerThan(store.doubleForKey(storageKey))); }
// Writes 12 instead of removing the value, so a size counts as chosen from then on.
void reset(platform::UserDefaults& store) { set(store, standard); }

}  // namespace orvek::DiffFontSize

namespace orvek {

namespace DiffDisplaySettings {

bool pageMode(const platform::UserDefaults& store) {
  // Presence is tested first, so that a missing value means true while a stored false stays false.
  return store.object(pageModeKey) ? store.boolForKey(pageModeKey) : true;
}

bool collapseUnchanged(const platform::UserDefaults& store) { return store.boolForKey(collapseUnchangedKey); }

}  // namespace DiffDisplaySettings

void fillDiffDisplayOptionsMenu(QMenu* menu, platform::UserDefaults& store, bool splitFits, bool offersLayout) {
  platform::UserDefaults* s = &store;
  // Adds one checkable entry. A group makes its entries exclusive; without one the entry is an
  // independent toggle. `triggered` fires when the user activates the entry and not on
  // setChecked(), so filling the menu writes nothing to the store.
  const auto choice = [menu](const QString& title, bool checked, QActionGroup* group, std::function<void()> act) {
    auto* action = menu->addAction(title);
    action->setCheckable(true);
    action->setChecked(checked);
    if (group) group->addAction(action);
    QObject::connect(action, &QAction::triggered, menu, std::move(act));
    return action;
  };
  if (offersLayout) {
    const bool split = TolverDiffLayouts::stored(store) == TolverDiffLayout::split;
    auto* layout = new QActionGroup(menu);
    // A window too narrow for two columns changes only the label: the entry stays enabled, and
    // choosing it still stores "split".
    choice(splitFits ? QObject::tr("Side by Side") : QObject::tr("Side by Side (needs a wider window)"), split, layout,
           [s] { s->set(TolverDiffLayouts::storageKey, std::string("split")); })
        ->setObjectName("tolver-diff-options-layout-split");
    choice(QObject::tr("Unified"), !split, layout, [s] { s->set(TolverDiffLayouts::storageKey, std::string("unified")); })
        ->setObjectName("tolver-diff-options-layout-unified");
    menu->addSeparator();
  }
  const bool page = DiffDisplaySettings::pageMode(store);
  auto* mode = new QActionGroup(menu);
  choice(QObject::tr("\U0001F407 Page per file"), page, mode, [s] { s->set(DiffDisplaySettings::pageModeKey, true); });
  choice(QObject::tr("\U0001F40C Continuous scroll"), !page, mode, [s] { s->set(DiffDisplaySettings::pageModeKey, false); });
  // The new value is the opposite of what the store holds at the press, not of the mark drawn at
  // filling, so a change made while the menu is open is not undone by a stale state.
  choice(QObject::tr("Collapse unchanged"), DiffDisplaySettings::collapseUnchanged(store), nullptr,
         [s] { s->set(DiffDisplaySettings::collapseUnchangedKey, !DiffDisplaySettings::collapseUnchanged(*s)); });
  choice(QObject::tr("Mark viewed"), DiffViewedOption::isEnabled(store), nullptr,
         [s] { s->set(DiffViewedOption::storageKey, !DiffViewedOption::isEnabled(*s)); })
      ->setObjectName("tolver-diff-options-viewed");
  menu->addSeparator();
  const double size = DiffFontSize::effective(store.doubleForKey(DiffFontSize::storageKey));
  // The cast cuts off a fraction: a stored 12.5 is shown as 12 pt.
  menu->addSection(QObject::tr("Font Size — %1 pt").arg(static_cast<long long>(size)));
  auto* smaller = menu->addAction(QObject::tr("Smaller"), menu, [s] { DiffFontSize::smaller(*s); });
  smaller->setObjectName("tolver-diff-font-smaller");
  // The buttons go grey by the size in effect, so a stored 4 counts as 9 and disables Smaller.
  smaller->setEnabled(size > DiffFontSize::minimum);
  auto* bigger = menu->addAction(QObject::tr("Bigger"), menu, [s] { DiffFontSize::bigger(*s); });
  bigger->setObjectName("tolver-diff-font-larger");
  bigger->setEnabled(size < DiffFontSize::maximum);
  auto* reset = menu->addAction(QObject::tr("Default Size"), menu, [s] { DiffFontSize::reset(*s); });
  reset->setObjectName("tolver-diff-font-reset");
  // Also disabled while no size is stored, since the size in effect is then 12 already.
  reset->setEnabled(size != DiffFontSize::standard);
}

DiffDisplayOptionsBar::DiffDisplayOptionsBar(platform::UserDefaults& store, QWidget* parent)
    : QWidget(parent), store_(store) {
  setObjectName("tolver-diff-options-bar");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::compact);
  const auto button = [this, row](const QString& text, const QString& tip, const QString& name, bool checkable) {
    auto* b = new QToolButton(this);
    b->setText(text);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setObjectName(name);
    b->setCheckable(checkable);
    b->setAutoRaise(true);
    row->addWidget(b);
    return b;
  };
  split_ = button(QStringLiteral("\u25EB"), tr("Side by Side"), "tolver-diff-bar-layout-split", true);
  unified_ = button(QStringLiteral("\u25A4"), tr("Unified"), "tolver-diff-bar-layout-unified", true);
  page_ = button(QStringLiteral("\U0001F4C4"), tr("Page per File"), "tolver-diff-bar-render-page", true);
  scroll_ = button(QStringLiteral("\u21F5"), tr("Continuous Scroll"), "tolver-diff-bar-render-scroll", true);
  collapse_ = button(QStringLiteral("\u2195"), tr("Collapse Unchanged Lines"), "tolver-diff-bar-collapse", true);
  viewed_ = button(QStringLiteral("\u2611"), tr("Mark Files Viewed"), "tolver-diff-bar-viewed", true);
  smaller_ = button(QStringLiteral("A\u2212"), tr("Smaller Text"), "tolver-diff-bar-font-smaller", false);
  bigger_ = button(QStringLiteral("A+"), tr("Bigger Text"), "tolver-diff-bar-font-larger", false);
  platform::UserDefaults* s = &store_;
  // `clicked`, unlike `toggled`, is not raised by setChecked(), so sync() can set the buttons
  // without writing back to the store and starting a loop.
  connect(split_, &QToolButton::clicked, this, [s] { s->set(TolverDiffLayouts::storageKey, std::string("split")); });
  connect(unified_, &QToolButton::clicked, this, [s] { s->set(TolverDiffLayouts::storageKey, std::string("unified")); });
  connect(page_, &QToolButton::clicked, this, [s] { s->set(DiffDisplaySettings::pageModeKey, true); });
  connect(scroll_, &QToolButton::clicked, this, [s] { s->set(DiffDisplaySettings::pageModeKey, false); });
  connect(collapse_, &QToolButton::clicked, this,
          [s] { s->set(DiffDisplaySettings::collapseUnchangedKey, !DiffDisplaySettings::collapseUnchanged(*s)); });
  connect(viewed_, &QToolButton::clicked, this, [s] { s->set(DiffViewedOption::storageKey, !DiffViewedOption::isEnabled(*s)); });
  connect(smaller_, &QToolButton::clicked, this, [s] { DiffFontSize::smaller(*s); });
  connect(bigger_, &QToolButton::clicked, this, [s] { DiffFontSize::bigger(*s); });
  // The bar has no reset button of its own; the default size is offered in the context menu of
  // both font buttons, which Qt builds from the widget's actions under this policy.
  for (auto* b : {smaller_, bigger_}) {
    b->setContextMenuPolicy(Qt::ActionsContextMenu);
    b->addAction(new QAction(tr("Default Size (%1 pt)").arg(12), b));
    connect(b->actions().front(), &QAction::triggered, this, [s] { DiffFontSize::reset(*s); });
  }
  // The observer's callback may not keep a raw pointer to the bar, because a call queued below can
  // run after the bar is gone; the guarded pointer is then null and the call does nothing.
  QPointer<DiffDisplayOptionsBar> self(this);
  observer_ = store_.addChangeObserver([self](const std::string&) {
    // Queued, so the buttons are refreshed from the application's event loop and not in the middle
    // of whoever wrote the store.
    QMetaObject::invokeMethod(qApp, [self] { if (self) self->sync(); }, Qt::QueuedConnection);
  });
  // Changes are reported only from now on, so the state already stored has to be read once here.
  sync();
}

DiffDisplayOptionsBar::~DiffDisplayOptionsBar() {
  // Stops further notifications; calls already queued are not withdrawn and rely on the guarded
  // pointer.
  if (observer_) store_.removeChangeObserver(*observer_);
}

// Copies the store into the buttons and never writes to it. Every button is set on each call,
// whichever key changed, so both halves of a pair such as split and unified always end up
// opposite.
void DiffDisplayOptionsBar::sync() {
  const bool split = TolverDiffLayouts::stored(store_) == TolverDiffLayout::split;
  split_->setChecked(split);
  unified_->setChecked(!split);
  const bool page = DiffDisplaySettings::pageMode(store_);
  page_->setChecked(page);
  scroll_->setChecked(!page);
  collapse_->setChecked(DiffDisplaySettings::collapseUnchanged(store_));
  viewed_->setChecked(DiffViewedOption::isEnabled(store_));
  const double size = DiffFontSize::effective(store_.doubleForKey(DiffFontSize::storageKey));
  smaller_->setEnabled(size > DiffFontSize::minimum);
  bigger_->setEnabled(size < DiffFontSize::maximum);
}

}  // namespace orvek

#include "moc_DiffDisplayOptions.cpp"
