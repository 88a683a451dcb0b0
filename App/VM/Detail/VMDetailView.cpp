#include "App/VM/Detail/VMDetailView.h"

#include <QtGui/QFontDatabase>
#include <QtWidgets/QApplication>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

QLabel* vmDetailPlainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Names come from the service and the agent: shown as plain text, never as markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

}  // namespace

// ---- Creation view ----

VMCreatingView::VMCreatingView(VMDetailModel& model, const VMDetailPanes& panes, QWidget* parent)
    : QWidget(parent),
      model_(model),
      log_(std::make_unique<VMCreationLog>(panes.openCreationStream, panes.fetchCreationLog)) {
  setObjectName(QStringLiteral("vm-creating"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(6);
  auto* header = new QHBoxLayout();
  header->setSpacing(10);
  auto* spinner = new QProgressBar(this);
  spinner->setRange(0, 0);
  spinner->setFixedSize(16, 16);
  spinner->setTextVisible(false);
  header->addWidget(spinner);
  header_ = vmDetailPlainLabel(tr("Waiting for %1\u2026").arg(QString::fromStdString(model.vmName())), this);
  header_->setObjectName(QStringLiteral("vm-creating-header"));
  setAppFont(header_, AppFont::headline());
  header->addWidget(header_, 1);
  layout->addLayout(header);

  grid_ = new QPlainTextEdit(this);
  grid_->setObjectName(QStringLiteral("vm-creating-log"));
  grid_->setReadOnly(true);
  grid_->setLineWrapMode(QPlainTextEdit::NoWrap);
  grid_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  grid_->setFocusPolicy(Qt::TabFocus);
  layout->addWidget(grid_, 1);

  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("vm-creating-message"));
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  setAppFont(message_, AppFont::footnote());
  layout->addWidget(message_);

  platform::observeRendering(grid_, [this] {
    const auto rows = VMCreationLog::rowTexts(log_->screenState.get());
    QStringList lines;
    for (const auto& row : rows) lines << QString::fromStdString(row);
    while (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    grid_->setPlainText(lines.join(QLatin1Char('\n')));
    grid_->setVisible(!lines.isEmpty());
  });
  platform::observeRendering(message_, [this] {
    model_.scopes.get();
    const auto polling = model_.scope().creationPollingError;
    const auto failed = log_->failed.get();
    if (polling || failed) {
      message_->setText(QString::fromStdString(polling ? *polling : *failed));
      setTextRole(message_, ColorRole::error);
    } else {
      message_->setText(tr("You can navigate away \u2014 we'll keep going in the background."));
      setTextRole(message_, ColorRole::secondaryText);
    }
  });

  VMDetailModel* detail = &model_;
  VMCreationLog* log = log_.get();
  const std::string vm = model.vmName();
  std::function<void()> onDone = tasks_.bind([detail] { detail->finishCreation(); });
  tasks_.start([log, vm, onDone](platform::CancellationToken token) -> QCoro::Task<void> {
    co_await log->run(vm, onDone, token);
  });
}

VMCreatingView::~VMCreatingView() = default;

// ---- Screen ----

QString VMDetailView::modeTitle(VMMode mode) {
  switch (mode) {
    case VMMode::chat: return tr("Chat");
    case VMMode::web: return tr("Web");
    case VMMode::terminal: return tr("Terminal");
    case VMMode::info: return tr("VM Info");
    case VMMode::diff: return tr("Diff");
  }
  return {};
}

const char* VMDetailView::modeObjectName(VMMode mode) {
  switch (mode) {
    case VMMode::chat: return "vm-detail-mode-chat";
    case VMMode::web: return "vm-detail-mode-web";
    case VMMode::terminal: return "vm-detail-mode-terminal";
    case VMMode::info: return "vm-detail-mode-info";
    case VMMode::diff: return "vm-detail-mode-diff";
  }
  return "";
}

VMDetailView::VMDetailView(VMDetailModel& model, VMDetailPanes panes, QWidget* parent)
    : QWidget(parent), model_(model), factories_(std::move(panes)) {
  setObjectName(QStringLiteral("vm-detail-view"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  bar_ = new QWidget(this);
  bar_->setObjectName(QStringLiteral("vm-detail-modes"));
  auto* barLayout = new QHBoxLayout(bar_);
  barLayout->setContentsMargins(12, 4, 12, 4);
  barLayout->setSpacing(4);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  for (VMMode mode : {VMMode::chat, VMMode::web, VMMode::terminal, VMMode::info, VMMode::diff}) {
    auto* button = new QToolButton(bar_);
    button->setObjectName(QString::fromLatin1(modeObjectName(mode)));
    button->setText(modeTitle(mode));
    button->setCheckable(true);
    button->setAutoRaise(true);
    // The group is one Tab stop (its checked button, see render()); the arrow keys move within it. A click leaves
    // the keyboard where it was.
    button->setFocusPolicy(Qt::TabFocus);
    setAppFont(button, AppFont::subheadline());
    group->addButton(button);
    connect(button, &QToolButton::clicked, this, [this, mode] {
      // While the VM is being built only its info opens.
      if (model_.isVMBeingCreated() && mode != VMMode::info) return;
      // A click takes the keyboard to the chat's message field; the arrow keys keep it in the group.
      QWidget* focused = QApplication::focusWidget();
      model_.selectMode(mode, !(focused && bar_->isAncestorOf(focused)));
    });
    buttons_[static_cast<std::size_t>(mode)] = button;
    barLayout->addWidget(button);
  }
  barLayout->addStretch(1);
  notice_ = new QLabel(bar_);
  notice_->setObjectName(QStringLiteral("vm-detail-notice"));
  notice_->setTextFormat(Qt::PlainText);
  setAppFont(notice_, AppFont::footnote());
  setTextRole(notice_, ColorRole::secondaryText);
  barLayout->addWidget(notice_);
  layout->addWidget(bar_);

  body_ = new QStackedWidget(this);
  panesPage_ = new QWidget(body_);
  auto* panesLayout = new QVBoxLayout(panesPage_);
  panesLayout->setContentsMargins(0, 0, 0, 0);
  paneStack_ = new QStackedWidget(panesPage_);
  paneStack_->setObjectName(QStringLiteral("vm-detail-panes"));
  panesLayout->addWidget(paneStack_);
  body_->addWidget(panesPage_);
  layout->addWidget(body_, 1);

  platform::observeRendering(this, [this] { render(); });
  platform::observeRendering(notice_, [this] {
    const std::string text = model_.notice.get();
    notice_->setText(QString::fromStdString(text));
    notice_->setVisible(!text.empty());
  });
}

VMDetailView::~VMDetailView() = default;

QWidget* VMDetailView::pane(VMMode mode) const {
  const auto found = panes_.find(model_.vmName());
  return found == panes_.end() ? nullptr : found->second[static_cast<std::size_t>(mode)];
}

void VMDetailView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_.appeared();
}

void VMDetailView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_.disappeared();
}

QWidget* VMDetailView::placeholderPane(VMMode mode) {
  auto* page = new QWidget(paneStack_);
  auto* layout = new QVBoxLayout(page);
  layout->addStretch(1);
  auto* title = vmDetailPlainLabel(modeTitle(mode), page);
  title->setAlignment(Qt::AlignCenter);
  setAppFont(title, AppFont::title2());
  layout->addWidget(title);
  auto* name = vmDetailPlainLabel(QString::fromStdString(model_.vmName()), page);
  name->setObjectName(QStringLiteral("vm-detail-placeholder-name"));
  name->setAlignment(Qt::AlignCenter);
  setTextRole(name, ColorRole::secondaryText);
  layout->addWidget(name);
  layout->addStretch(1);
  return page;
}

QWidget* VMDetailView::buildPane(VMMode mode) {
  const VMDetailPanes::Factory* factory = nullptr;
  switch (mode) {
    case VMMode::chat: factory = &factories_.chat; break;
    case VMMode::web: factory = &factories_.web; break;
    case VMMode::terminal: factory = &factories_.terminal; break;
    case VMMode::info: factory = &factories_.info; break;
    case VMMode::diff: factory = &factories_.diff; break;
  }
  QWidget* made = factory && *factory ? (*factory)(model_, paneStack_) : nullptr;
  if (!made) made = placeholderPane(mode);
  made->setObjectName(QStringLiteral("vm-detail-pane-%1").arg(QString::fromLatin1(modeObjectName(mode) + 15)));
  paneStack_->addWidget(made);
  ++builds_[static_cast<std::size_t>(mode)];
  return made;
}

void VMDetailView::showPanes(const VMScope& scope) {
  auto& built = panes_[model_.vmName()];
  const VMMode shown = scope.selectedMode;
  for (VMMode mode : {VMMode::chat, VMMode::web, VMMode::terminal, VMMode::info, VMMode::diff}) {
    auto& slot = built[static_cast<std::size_t>(mode)];
    if (!slot && (mode == shown || (mode != VMMode::chat && scope.hasEverShown(mode) && mode != VMMode::diff))) {
      slot = buildPane(mode);
    }
  }
  // The stacked widget hides every pane but the shown one; hidden panes take no input and stay alive.
  if (QWidget* current = built[static_cast<std::size_t>(shown)]) paneStack_->setCurrentWidget(current);
}

void VMDetailView::render() {
  model_.scopes.get();
  model_.inputsVersion.get();
  const VMScope scope = model_.scope();
  const bool creating = model_.isVMBeingCreated();
  for (VMMode mode : {VMMode::chat, VMMode::web, VMMode::terminal, VMMode::info, VMMode::diff}) {
    auto* button = buttons_[static_cast<std::size_t>(mode)];
    button->setChecked(!creating && mode == scope.selectedMode);
    button->setEnabled(!creating || mode == VMMode::info);
    // Only the checked button (the info button while the VM is built) is a Tab stop.
    const bool stop = creating ? mode == VMMode::info : mode == scope.selectedMode;
    button->setFocusPolicy(stop ? Qt::TabFocus : Qt::NoFocus);
  }
  if (creating) {
    if (creating_ && creatingVM_ != model_.vmName()) {
      delete creating_;
      creating_ = nullptr;
    }
    if (!creating_) {
      creating_ = new VMCreatingView(model_, factories_, body_);
      creatingVM_ = model_.vmName();
      body_->addWidget(creating_);
    }
    body_->setCurrentWidget(creating_);
    return;
  }
  if (creating_) {
    creating_->deleteLater();
    creating_ = nullptr;
  }
  body_->setCurrentWidget(panesPage_);
  showPanes(scope);
}

}  // namespace orvek
