/*
 * Shows approval requests as cards, one for each token, and lets the user answer them in place or
 * in the browser. A card builds all its widgets once in the constructor; from then on render()
 * only hides, shows and relabels them to match the model's phase. Clicks do not touch the widgets:
 * they write to the model or start a task on it, and the change comes back through render().
 * Showing a card loads its model and starts the expiry watch, and hiding it drops that watch.
 */
#include "App/Approval/Views/IntegrationApprovalCards.h"

#include <QtGui/QPainter>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Approval/IntegrationApprovalTexts.h"
#include "App/Approval/Views/ApprovalWidgets.h"
#include "App/Approval/Views/IntegrationApprovalSheet.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

using Kind = IntegrationApprovalPhase::Kind;

}  // namespace

IntegrationApprovalCard::IntegrationApprovalCard(std::shared_ptr<IntegrationApprovalModel> model,
                                                 std::function<std::optional<QUrl>(const std::string&)> approvalPage,
                                                 std::function<void(const QUrl&)> openURL, QWidget* parent)
    : QFrame(parent), model_(std::move(model)), approvalPage_(std::move(approvalPage)), openURL_(std::move(openURL)) {
  setObjectName(QStringLiteral("integration-approval-card"));
  setMaximumWidth(440);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(Metrics::medium);

  auto* lineRow = new QHBoxLayout();
  lineRow->setSpacing(Metrics::compact);
  symbol_ = new QLabel(this);
  symbol_->setAlignment(Qt::AlignTop);
  line_ = new QLabel(this);
  line_->setWordWrap(true);
  // The text format is fixed to rich text, so plain text put in this label must be escaped first.
  line_->setTextFormat(Qt::RichText);
  setAppFont(line_, AppFont::subheadline());
  lineRow->addWidget(symbol_);
  lineRow->addWidget(line_, 1);
  column->addLayout(lineRow);

  durations_ = new QWidget(this);
  durations_->setObjectName(QStringLiteral("integration-approval-card-duration"));
  durations_->setAccessibleName(QStringLiteral("Approve for"));
  // showDurationSegments() adds its buttons through the container's layout, so the layout has to
  // exist before the first render.
  auto* segments = new QHBoxLayout(durations_);
  segments->setContentsMargins(Metrics::noMargins);
  segments->setSpacing(Metrics::none);
  durationGroup_ = new QButtonGroup(durations_);
  // The click only stores the value in the model; render() then checks the segment that matches
  // it.
  connect(durationGroup_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* b) {
    model_->duration.set(b->property("durationValue").toString().toStdString());
  });
  column->addWidget(durations_);

  buttons_ = new QWidget(this);
  auto* row = new QHBoxLayout(buttons_);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::compact);
  approve_ = new QPushButton(QStringLiteral("Approve"), buttons_);
  approve_->setObjectName(QStringLiteral("integration-approval-card-approve"));
  deny_ = new QPushButton(QStringLiteral("Don't Approve"), buttons_);
  deny_->setObjectName(QStringLiteral("integration-approval-card-deny"));
  retry_ = new QPushButton(QStringLiteral("Try Again"), buttons_);
  retry_->setObjectName(QStringLiteral("integration-approval-card-retry"));
  openBrowser_ = new QPushButton(QStringLiteral("Open in Browser"), buttons_);
  openBrowser_->setObjectName(QStringLiteral("integration-approval-card-open-browser"));
  for (auto* b : {approve_, deny_, retry_, openBrowser_}) row->addWidget(b);
  row->addStretch();
  column->addWidget(buttons_);

  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("integration-approval-card-error"));
  error_->setWordWrap(true);
  setAppFont(error_, AppFont::footnote());
  setTextRole(error_, ColorRole::error);
  column->addWidget(error_);

  // The phase is looked up at the click, not when the button was built, because the same button
  // serves both ways: a request that needs a passkey goes to the browser, and any other is
  // approved here.
  connect(approve_, &QPushButton::clicked, this, [this] {
    const auto& phase = model_->phase.peek();
    if (phase.approver && approvaltexts::needsPasskey(phase.approver->info)) {
      openInBrowser();
      return;
    }
    approvalwidgets::startAction(model_, "approve");
  });
  connect(deny_, &QPushButton::clicked, this,
          [this] { approvalwidgets::startAction(model_, "deny"); });
  // The task gets its own share of the model rather than the card, so a load under way does not
  // need the card to stay alive.
  connect(retry_, &QPushButton::clicked, this,
          [this] { platform::TaskHandle<>::start([model = model_] { return model->load(); }); });
  connect(openBrowser_, &QPushButton::clicked, this, [this] { openInBrowser(); });

  // This comes last because render() uses every widget created above.
  platform::observeRendering(this, [this] { render(); });
}

void IntegrationApprovalCard::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  model_->loadIfNeeded();
  // Without a scheduler there is no expiry watch, and the card still loads and renders. A new show
  // replaces the watch held from an earlier one.
  if (model_->environment().scheduler) expiry_ = watchApprovalExpiry(model_, *model_->environment().scheduler);
}

void IntegrationApprovalCard::hideEvent(QHideEvent* event) {
  // Assigning an empty timer lets go of the watch, so a hidden card holds none until it is shown
  // again.
  expiry_ = platform::ScopedTimer();
  QFrame::hideEvent(event);
}

// Opens the page for this request's token. The click does nothing when there is no page function,
// no URL for the token, a URL that isOpenableApprovalPage() refuses, or no function to open it
// with.
void IntegrationApprovalCard::openInBrowser() {
  const auto url = approvalPage_ ? approvalPage_(model_->push().token) : std::nullopt;
  if (url && isOpenableApprovalPage(*url) && openURL_) openURL_(*url);
}

// Draws the current phase from scratch. The model's values are read before the branches, so each
// pass reads the same four whichever phase it ends up drawing.
void IntegrationApprovalCard::render() {
  const auto& phase = model_->phase.get();
  const std::string& duration = model_->duration.get();
  const bool busy = model_->working.get().has_value();
  const auto& actionError = model_->actionError.get();

  // Sets icon, text and object name together; the label's object name therefore tells which state
  // the card is in.
  auto status = [this](std::string_view symbol, ColorRole role, const QString& html, const QString& name) {
    symbol_->setPixmap(Icons::pixmap(symbol, 16, color(role, this)));
    line_->setText(html);
    line_->setObjectName(name);
  };
  // Everything optional is hidden first, so each branch names only what it shows and nothing is
  // left over from the phase before, such as an old error under a finished request.
  durations_->setVisible(false);
  for (auto* b : {approve_, deny_, retry_, openBrowser_}) b->setVisible(false);
  buttons_->setVisible(false);
  error_->setVisible(false);
  bool bare = false;

  if (phase.is(Kind::idle) || phase.is(Kind::loading)) {
    status("lock.shield", ColorRole::secondaryText,
           QStringLiteral("<span style=\"color:%1\">Approval request…</span>").arg(cssColor(color(ColorRole::secondaryText, this))),
           QStringLiteral("integration-approval-card-loading"));
  } else if (phase.is(Kind::ready) && phase.approver && !phase.approver->info.approvedUntil.empty()) {
    // A ready request that already carries an approval end is shown as approved, without buttons.
    // This case must be tested before the plain ready one, which would match as well and offer the
    // choice again.
    const auto& info = phase.approver->info;
    status("checkmark.shield.fill", ColorRole::success,
           approvaltexts::outcomeHtml(info, true, " until " + QString::fromStdString(info.approvedUntil)),
           QStringLiteral("integration-approval-card-approved"));
  } else if (phase.is(Kind::ready) && phase.approver) {
    const auto& info = phase.approver->info;
    const bool passkey = approvaltexts::needsPasskey(info);
    status(passkey ? "person.badge.key.fill" : "lock.shield.fill", ColorRole::accent, approvaltexts::summaryHtml(info),
           QStringLiteral("integration-approval-card-summary"));
    // A choice is offered only when there are two or more durations. With a passkey it is left
    // out, since the approve button then leads to the browser and the duration picked here would
    // not be used.
    if (!passkey && info.durations.size() >= 2) {
      approvalwidgets::showDurationSegments(durations_, durationGroup_, shownDurations_, info, duration,
                                            QStringLiteral("integration-approval-card-duration-"));
      durations_->setVisible(true);
    }
    // The label follows the action under way. With "deny" working, the other button reads
    // "Refusing…" while this one keeps its usual title, and both are disabled so that a second
    // answer cannot be clicked meanwhile.
    approve_->setText(passkey ? QStringLiteral("Approve in Browser")
                              : (model_->working.peek() == std::optional<std::string>("approve") ? QStringLiteral("Approving…")
                                                                                                 : QStringLiteral("Approve")));
    deny_->setText(model_->working.peek() == std::optional<std::string>("deny") ? QStringLiteral("Refusing…")
                                                                                : QStringLiteral("Don't Approve"));
    approve_->setEnabled(!busy);
    deny_->setEnabled(!busy);
    approve_->setVisible(true);
    deny_->setVisible(true);
    buttons_->setVisible(true);
    if (actionError) {
      error_->setText(QString::fromStdString(*actionError));
      error_->setVisible(true);
    }
  } else if (phase.is(Kind::approved) || phase.is(Kind::denied)) {
    const bool approved = phase.is(Kind::approved);
    // A phase without request details falls back to an empty info, so the outcome is still drawn.
    const auto info = phase.info.value_or(IntegrationApprovalInfo{});
    // The end time is worded relative to the scheduler's wall clock, so it is left empty when
    // there is no scheduler, and also for a refusal.
    const QString until = approved && model_->environment().scheduler
                              ? approvaltexts::untilText(phase.until, model_->environment().scheduler->nowWall())
                              : QString();
    status(approved ? "checkmark.shield.fill" : "xmark.shield.fill", approved ? ColorRole::success : ColorRole::secondaryText,
           approvaltexts::outcomeHtml(info, approved, until),
           approved ? QStringLiteral("integration-approval-card-approved") : QStringLiteral("integration-approval-card-denied"));
  } else if (phase.is(Kind::failed) && phase.error) {
    const auto kind = phase.error->kind();
    // An expired request is drawn bare: gray text with a clock, no frame and no margins. Other
    // failures keep the frame and the warning color.
    bare = kind == IntegrationApprovalError::Kind::expired;
    // The message goes into a rich text label, so it is escaped: "<" in it shows as a character
    // and does not start a tag.
    const QString text = QString::fromStdString(phase.error->message()).toHtmlEscaped();
    status(bare ? "clock" : "exclamationmark.shield.fill", bare ? ColorRole::secondaryText : ColorRole::warning,
           bare ? QStringLiteral("<span style=\"color:%1\">%2</span>").arg(cssColor(color(ColorRole::secondaryText, this)), text)
                : text,
           QStringLiteral("integration-approval-card-failure"));
    // The kind of failure picks at most one button, and the row itself stays hidden when there is
    // none, so it takes no space in the column.
    const auto button = approvaltexts::failureButton(kind);
    retry_->setVisible(button == approvaltexts::FailureButton::retry);
    openBrowser_->setVisible(button == approvaltexts::FailureButton::openInBrowser);
    buttons_->setVisible(button != approvaltexts::FailureButton::none);
  }
  // The margins follow the frame: 12 on each side inside it, zero when bare, which lines the text
  // up with the card's edge.
  layout()->setContentsMargins(bare ? QMargins() : QMargins(12, 12, 12, 12));
  // paintEvent() reads this flag, and update() asks for a repaint even when no child widget
  // changed.
  bare_ = bare;
  update();
}

void IntegrationApprovalCard::paintEvent(QPaintEvent* event) {
  if (!bare_) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color(ColorRole::separator, this), 0.5));
    painter.setBrush(color(ColorRole::groupedBackground, this));
    // The outline is inset by half the pen's width so that the stroke is not cut off at the edge.
    // On a card 440 wide the path runs from 0.25 to 439.75, and the 0.5 pen covers exactly 0 to
    // 440.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 12, 12);
  }
  QFrame::paintEvent(event);
}

// Cards keep the order of the tokens, and an empty list gives an empty column. Each card is a
// child of this widget, which deletes it; cards_ only points to them.
IntegrationApprovalCards::IntegrationApprovalCards(std::shared_ptr<IntegrationApprovalModels> models,
                                                   const std::vector<std::string>& tokens,
                                                   std::optional<std::string> accountID,
                                                   std::function<std::optional<QUrl>(const std::string&)> approvalPage,
                                                   std::function<void(const QUrl&)> openURL, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("integration-approval-cards"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Metrics::none, Metrics::tight, Metrics::none, Metrics::snug);
  column->setSpacing(Metrics::compact);
  for (const auto& token : tokens) {
    // A token alone is enough to get a model: it is wrapped in a push marked as coming from a
    // link, with the same account for every card.
    IntegrationApprovalPush push;
    push.token = token;
    push.source = IntegrationApprovalPush::Source::link;
    push.accountID = accountID;
    // Both callbacks are copied, not moved, because the next card in the loop needs them too.
    auto* card = new IntegrationApprovalCard(models->model(push), approvalPage, openURL, this);
    cards_.push_back(card);
    column->addWidget(card);
  }
}

}  // namespace orvek
