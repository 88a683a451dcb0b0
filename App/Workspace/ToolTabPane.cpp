/*
 * Shows one tool tab as a single child page that is swapped when the identity of the tab's content
 * changes. Rendering looks the tab up by id in the workspace, asks the tool host for its content,
 * and then picks a loading, unavailable, feature-made or empty page. The page builders return
 * widgets without a parent, and the pane adopts whichever it gets.
 */
#include "App/Workspace/ToolTabPane.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Workspace/WindowWorkspace.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

QLabel* tabPaneLabel(const QString& text, QWidget* parent, const char* name, const AppFont& font) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setAppFont(label, font);
  return label;
}

QWidget* tabPaneLoadingPage() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("home-tool-tab-loading"));
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  auto* bar = new QProgressBar(page);
  bar->setObjectName(QStringLiteral("tool-tab-progress"));
  // An empty range puts the bar in its busy state, with no percentage.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setMaximumWidth(160);
  layout->addWidget(bar, 0, Qt::AlignCenter);
  layout->addStretch(1);
  return page;
}

}  // namespace

QWidget* centredToolTabPage(const char* name, const char* symbol, const QString& title,
                            const std::vector<std::pair<const char*, QString>>& lines) {
  auto* page = new QWidget();
  page->setObjectName(QString::fromLatin1(name));
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  auto* icon = new QLabel(page);
  icon->setObjectName(QStringLiteral("tool-tab-symbol"));
  Icons::showSymbol(icon, symbol, 40);
  icon->setAlignment(Qt::AlignCenter);
  layout->addWidget(icon);
  layout->addWidget(tabPaneLabel(title, page, "tool-tab-title", AppFont::title2()));
  for (const auto& [lineName, text] : lines) {
    if (!text.isEmpty()) layout->addWidget(tabPaneLabel(text, page, lineName, AppFont::subheadline()));
  }
  layout->addStretch(1);
  return page;
}

// The workspace and the tool host are held by reference, so both must outlive the pane.
ToolTabPane::ToolTabPane(WindowWorkspace& workspace, ToolTabHost& tools, QUuid tabID, ToolTabPageMaker page,
                         QWidget* parent)
    : QWidget(parent), workspace_(workspace), tools_(tools), tabID_(tabID), makePage_(std::move(page)) {
  setObjectName(QStringLiteral("overlay-tab"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  platform::observeRendering(this, [this] { render(); });
}

void ToolTabPane::render() {
  std::optional<Tab> tab;
  for (const Tab& candidate : workspace_.tabs().tabs()) {
    if (candidate.id == tabID_) {
      tab = candidate;
      break;
    }
  }
  // A closed tab keeps its last page until the pane goes.
  if (!tab) return;
  const OverlayContent content = tools_.overlayContent(*tab);
  // An identity that is empty on the first render would equal the initial identity_, so built_
  // makes sure a first page is made. After that, a change in the content that leaves its identity
  // alone keeps the current page.
  if (built_ && content.identity == identity_) return;
  built_ = true;
  identity_ = content.identity;
  // Deleting the old page also takes it out of the layout. The QPointer reads null if the page was
  // already destroyed elsewhere, and deleting null does nothing.
  delete page_.data();
  QWidget* page = nullptr;
  if (content.kind == OverlayContent::Kind::tool && content.tool.kind == ToolTabDetail::Kind::loading) {
    page = tabPaneLoadingPage();
  } else if (content.kind == OverlayContent::Kind::tool && content.tool.kind == ToolTabDetail::Kind::unavailable) {
    page = centredToolTabPage("home-tool-tab-unavailable", "hourglass", QString::fromStdString(content.tool.title),
                              {{"tool-tab-description", QString::fromStdString(content.tool.description)}});
  } else if (content.kind != OverlayContent::Kind::none && makePage_) {
    page = makePage_(content, *tab);
  }
  // Reached for content of kind none, for a pane without a page maker, and when the maker returns
  // null.
  if (!page) {
    page = new QWidget();
    page->setObjectName(QStringLiteral("home-overlay-empty"));
  }
  page_ = page;
  // Reparenting leaves a widget hidden, hence the explicit show below.
  page_->setParent(this);
  layout()->addWidget(page_);
  page_->show();
}

}  // namespace orvek

#include "moc_ToolTabPane.cpp"
