/*
 * Keeps the factories that features register, keyed by kind or mode, and turns a window's request
 * into a widget. Registration fills the maps first; the const make functions then look up an
 * entry, treat an empty function like an absent one and otherwise call it. Pages fall back to a
 * placeholder label, so their callers get a widget either way, while sheets, overlays and content
 * answer null. The unregistered() check walks the same maps to name the gaps.
 */
#include "App/Workspace/WorkspaceRegistry.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Workspace/WindowWorkspace.h"
#include "Platform/Logging.h"

namespace orvek {

namespace {

// What the pane shows for a kind no feature registered.
QWidget* missingPage(const QString& what) {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("workspace-missing-page"));
  // The page paints its own background, so a deck page underneath does not show through the
  // placeholder.
  page->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(page);
  auto* label = new QLabel(what, page);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  return page;
}

}  // namespace

void WorkspaceRegistry::registerDetailPage(VMMode mode, DetailPageFactory factory) {
  // Assigning through [] lets the later registration win, where insert would keep the first.
  detailPages_[mode] = std::move(factory);
}

void WorkspaceRegistry::registerTabPage(TabKind kind, TabPageFactory factory) { tabPages_[kind] = std::move(factory); }

void WorkspaceRegistry::registerSheet(PresentationKind kind, SheetFactory factory) {
  sheets_[kind] = std::move(factory);
}

void WorkspaceRegistry::registerContent(ContentFactory factory) { content_ = std::move(factory); }

std::vector<std::string> WorkspaceRegistry::unregistered() const {
  std::vector<std::string> missing;
  static constexpr std::pair<VMMode, const char*> kModes[] = {{VMMode::chat, "chat"},
                                                              {VMMode::web, "web"},
                                                              {VMMode::terminal, "terminal"},
                                                              {VMMode::info, "info"},
                                                              {VMMode::diff, "diff"}};
  for (const auto& [mode, name] : kModes) {
    // The key alone is not enough: registering an empty function leaves a key with nothing to
    // call.
    if (!detailPages_.contains(mode) || !detailPages_.at(mode)) missing.push_back(std::string("detail page ") + name);
  }
  for (TabKind kind : kAllTabKinds) {
    if (!isToolKind(kind)) continue;
    if (!tabPages_.contains(kind) || !tabPages_.at(kind)) {
      missing.push_back("tab page " + std::string(tabKindRawValue(kind)));
    }
  }
  // Registered sheets join the expected kinds, so one registered without a make function is named
  // even if no feature expects it. A sheet, an overlay or a menu entry each satisfies a kind: an
  // expected quick-open with just an overlay is not listed.
  std::set<PresentationKind> presentations = expectedPresentations_;
  for (const auto& [kind, factory] : sheets_) presentations.insert(kind);
  for (PresentationKind kind : presentations) {
    const bool sheet = sheets_.contains(kind) && sheets_.at(kind).make;
    const bool overlay = overlays_.contains(kind) && overlays_.at(kind);
    if (!sheet && !overlay && !menuPresentations_.contains(kind)) missing.push_back("sheet " + std::string(presentationKindName(kind)));
  }
  if (!content_) missing.push_back("content");
  return missing;
}

QWidget* WorkspaceRegistry::makeDetailPage(WindowWorkspace& workspace, const DetailDeck::Entry& entry) const {
  auto it = detailPages_.find(detailMode(entry));
  if (it == detailPages_.end() || !it->second) {
    platform::Logger("workspace").fault("no detail page is registered for the target's mode");
  }
  // A factory that returns null also ends in the placeholder, but without the fault logged above.
  QWidget* page = it != detailPages_.end() && it->second ? it->second(workspace, entry) : nullptr;
  if (page) return page;
  return missingPage(QObject::tr("Nothing to show for %1").arg(QString::fromStdString(entry.target.vmName)));
}

QWidget* WorkspaceRegistry::makeTabPage(WindowWorkspace& workspace, const Tab& tab) const {
  auto it = tabPages_.find(tab.kind);
  if (it == tabPages_.end() || !it->second) {
    platform::Logger("workspace").fault("no page is registered for the tab's kind " +
                                        std::string(tabKindRawValue(tab.kind)));
  }
  QWidget* page = it != tabPages_.end() && it->second ? it->second(workspace, tab) : nullptr;
  if (page) return page;
  const auto title = tabKindTitle(tab.kind);
  // The length is passed along, so the conversion does not rely on a terminating zero.
  return missingPage(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())));
}

QDialog* WorkspaceRegistry::makeSheet(WindowWorkspace& workspace, const Presentation& presentation,
                                      QWidget* parent) const {
  auto it = sheets_.find(presentation.kind);
  if (it == sheets_.end() || !it->second.make) return nullptr;
  QDialog* dialog = it->second.make(workspace, presentation, parent);
  if (!dialog) return nullptr;
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Closed by any means, the sheet takes its own kind's request down (never a successor's).
  std::weak_ptr<WindowWorkspace> owner = workspace.weak_from_this();
  const PresentationKind kind = presentation.kind;
  QObject::connect(dialog, &QDialog::finished, dialog, [owner, kind](int) {
    if (const auto still = owner.lock()) still->dismiss(kind);
  });
  return dialog;
}

void WorkspaceRegistry::observeSheet(WindowWorkspace& workspace, PresentationKind kind) const {
  auto it = sheets_.find(kind);
  if (it != sheets_.end() && it->second.observe) it->second.observe(workspace);
}

QWidget* WorkspaceRegistry::makeContent(WorkspaceView& view, const HomeFeedInputs& inputs) const {
  return content_ ? content_(view, inputs) : nullptr;
}

void WorkspaceRegistry::registerMenuPresentation(PresentationKind kind) { menuPresentations_.insert(kind); }

void WorkspaceRegistry::addTabsEnvironment(TabsEnvironmentFiller filler) {
  // Empty fillers are dropped here because fillTabsEnvironment calls each one unchecked.
  if (filler) tabsEnvironment_.push_back(std::move(filler));
}

void WorkspaceRegistry::expectPresentation(PresentationKind kind) { expectedPresentations_.insert(kind); }

void WorkspaceRegistry::fillTabsEnvironment(TabsModel::Environment& environment, const HomeFeedInputs& inputs) const {
  // All fillers write to the same environment, so a later one can overwrite what an earlier one
  // set.
  for (const auto& fill : tabsEnvironment_) fill(environment, inputs);
}

void WorkspaceRegistry::registerOverlay(PresentationKind kind, OverlayFactory factory) {
  overlays_[kind] = std::move(factory);
}

QWidget* WorkspaceRegistry::makeOverlay(WindowWorkspace& workspace, PresentationKind kind, QWidget* parent) const {
  auto it = overlays_.find(kind);
  // An overlay registered with an empty function gives null here although hasOverlay() answers
  // true.
  if (it == overlays_.end() || !it->second) return nullptr;
  return it->second(workspace, parent);
}

}  // namespace orvek
