/*
 * Builds the approval dialog once with a widget for every phase, then lets render() decide from
 * the shared model which of them are visible and what they say. Clicks go to the model or to the
 * browser and do not redraw by themselves: the change in the model brings render() back through
 * observeRendering. The presenter sits one level up, turning changes of the router's request into
 * opening, replacing or closing a sheet. When a sheet finishes on its own the presenter empties
 * the router, so sheet_, shown_ and the router's request have to change in a fixed order.
 */
#include "App/Approval/Views/IntegrationApprovalSheet.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Approval/IntegrationApprovalTexts.h"
#include "App/Approval/Views/ApprovalWidgets.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

using Kind = IntegrationApprovalPhase::Kind;

// Text is plain by default, so a reason, an e-mail address or an error message containing markup
// shows as typed. Only the summary label is switched to rich text by its user. Without a role the
// label's text role is left unset.
QLabel* centredLabel(QWidget* parent, const QString& name, const AppFont& font, std::optional<ColorRole> role = {}) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignHCenter);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  setAppFont(label, font);
  if (role) setTextRole(label, *role);
  return label;
}

QPushButton* fullButton(QWidget* parent, const QString& text, const QString& name) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setMinimumHeight(32);
  setAppFont(button, AppFont::headline());
  return button;
}

}  // namespace

// The parent is held through a QPointer because the prompt may be called long after it was made:
// if the widget is gone by then, the dialog opens without a parent instead of using a dangling
// pointer.
FidoPinPrompt securityKeyPinPrompt(QWidget* parent) {
  QPointer<QWidget> owner(parent);
  return [owner]() -> QCoro::Task<std::optional<std::string>> {
    bool ok = false;
    QString pin = QInputDialog::getText(owner, QStringLiteral("Security Key PIN"),
                                        QStringLiteral("Enter the PIN of your security key:"), QLineEdit::Password,
                                        QString(), &ok);
    std::optional<std::string> out;
    // OK on an empty field gives none, the same answer as Cancel, so the caller never receives an
    // empty PIN.
    if (ok && !pin.isEmpty()) out = pin.toStdString();
    // The result is a separate UTF-8 string, so overwriting the dialog's text here does not change
    // what is returned.
    pin.fill(QChar(0));
    co_return out;
  };
}

// The host test comes first because a relative URL can be valid and still name no host. QUrl keeps
// schemes in lower case, so the plain comparisons also match a page written with HTTPS. Any scheme
// other than https and http is refused.
bool isOpenableApprovalPage(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (url.scheme() == QLatin1String("https")) return true;
  return url.scheme() == QLatin1String("http") && platform::mayCarryBearerToken(url);
}

// Creates all widgets first, then connects them, then starts observing, and starts loading last.
// Options and model are moved into members before the body runs, so everything below must use
// model_ and options_, not the parameters.
IntegrationApprovalSheet::IntegrationApprovalSheet(std::shared_ptr<IntegrationApprovalModel> model,
                                                   IntegrationApprovalSheetOptions options, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), options_(std::move(options)) {
  setWindowModality(Qt::WindowModal);
  SheetScaffold sheet(this, {.objectName = QStringLiteral("integration-approval-sheet"),
                             .title = QStringLiteral("Integration Approval"),
                             .header = SheetHeader::none,
                             .bodyMargins = QMargins(28, 32, 28, 20),
                             .bodySpacing = 0,
                             .minimumWidth = 380,
                             .width = 440});
  QWidget* body = sheet.bodyWidget();
  auto* layout = sheet.body();

  loading_ = new QWidget(body);
  loading_->setObjectName(QStringLiteral("integration-approval-loading"));
  loading_->setMinimumHeight(200);
  {
    auto* column = new QVBoxLayout(loading_);
    column->addStretch();
    auto* bar = new QProgressBar(loading_);
    // An empty range makes QProgressBar show a moving busy indicator, as there is no progress to
    // measure.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(160, 6);
    bar->setAccessibleName(QStringLiteral("Loading"));
    column->addWidget(bar, 0, Qt::AlignHCenter);
    auto* text = centredLabel(loading_, QStringLiteral("integration-approval-loading-text"), AppFont::footnote(),
                              ColorRole::secondaryText);
    text->setText(QStringLiteral("Loading request…"));
    column->addWidget(text);
    column->addStretch();
  }
  layout->addWidget(loading_);

  hero_ = new QLabel(body);
  hero_->setObjectName(QStringLiteral("integration-approval-hero"));
  hero_->setAlignment(Qt::AlignHCenter);
  hero_->setContentsMargins(0, 0, 0, 18);
  layout->addWidget(hero_);

  title_ = centredLabel(body, QStringLiteral("integration-approval-title"), AppFont::title2().withWeight(AppFont::Weight::semibold));
  title_->setContentsMargins(Metrics::none, Metrics::none, Metrics::none, Metrics::medium);
  layout->addWidget(title_);

  summary_ = centredLabel(body, QStringLiteral("integration-approval-summary"), AppFont::body());
  // The summary is the one label fed with HTML from approvaltexts. render() switches it to plain
  // text for failures and back again at each pass.
  summary_->setTextFormat(Qt::RichText);
  layout->addWidget(summary_);

  reason_ = centredLabel(body, QStringLiteral("integration-approval-reason"), AppFont::callout(), ColorRole::secondaryText);
  reason_->setContentsMargins(Metrics::none, Metrics::compact, Metrics::none, Metrics::none);
  layout->addWidget(reason_);

  account_ = centredLabel(body, QStringLiteral("integration-approval-account"), AppFont::footnote(), ColorRole::secondaryText);
  account_->setContentsMargins(Metrics::none, Metrics::snug, Metrics::none, Metrics::none);
  layout->addWidget(account_);

  current_ = centredLabel(body, QStringLiteral("integration-approval-current"), AppFont::footnote(), ColorRole::success);
  current_->setContentsMargins(Metrics::none, Metrics::compact, Metrics::none, Metrics::none);
  layout->addWidget(current_);

  durations_ = new QWidget(body);
  durations_->setObjectName(QStringLiteral("integration-approval-duration"));
  durations_->setAccessibleName(QStringLiteral("Approve for"));
  auto* row = new QHBoxLayout(durations_);
  row->setContentsMargins(Metrics::none, Metrics::sheet, Metrics::none, Metrics::none);
  row->setSpacing(Metrics::none);
  durationGroup_ = new QButtonGroup(durations_);
  durationGroup_->setExclusive(true);
  // buttonClicked comes from user clicks and not from setChecked(), so checking a segment while
  // drawing does not write back to the model. Each segment must carry its value in the
  // durationValue property, since that string is what the model receives.
  connect(durationGroup_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* button) {
    model_->duration.set(button->property("durationValue").toString().toStdString());
  });
  layout->addWidget(durations_);

  error_ = sheet.addErrorLabel(QStringLiteral("integration-approval-error"), AppFont::footnote());
  error_->setAlignment(Qt::AlignHCenter);
  error_->setContentsMargins(Metrics::none, Metrics::roomy, Metrics::none, Metrics::none);

  auto* buttons = new QVBoxLayout();
  buttons->setContentsMargins(Metrics::none, Metrics::sheet, Metrics::none, Metrics::none);
  buttons->setSpacing(Metrics::medium);
  approve_ = fullButton(body, QStringLiteral("Approve"), QStringLiteral("integration-approval-approve"));
  approve_->setDefault(true);
  deny_ = fullButton(body, QStringLiteral("Don't Approve"), QStringLiteral("integration-approval-deny"));
  retry_ = fullButton(body, QStringLiteral("Try Again"), QStringLiteral("integration-approval-retry"));
  openBrowser_ = fullButton(body, QStringLiteral("Open in Browser"), QStringLiteral("integration-approval-open-browser"));
  done_ = fullButton(body, QStringLiteral("Done"), QStringLiteral("integration-approval-done"));
  // All five buttons share one column. Hidden widgets take no room in a Qt layout, so each phase
  // shows its own subset without gaps.
  for (auto* b : {approve_, deny_, retry_, openBrowser_, done_}) buttons->addWidget(b);
  layout->addLayout(buttons);

  hint_ = centredLabel(body, QStringLiteral("integration-approval-hint"), AppFont::footnote(), ColorRole::secondaryText);
  hint_->setContentsMargins(Metrics::none, Metrics::medium, Metrics::none, Metrics::none);
  layout->addWidget(hint_);

  connect(approve_, &QPushButton::clicked, this, [this] {
    // The phase is read at the moment of the click, since the model may have changed after the
    // button was drawn. A passkey request goes to the browser and starts no action on the model;
    // anything else is approved in place.
    const auto& phase = model_->phase.peek();
    if (phase.approver && approvaltexts::needsPasskey(phase.approver->info)) {
      openInBrowser();
    } else {
      startAction("approve");
    }
  });
  connect(deny_, &QPushButton::clicked, this, [this] { startAction("deny"); });
  connect(retry_, &QPushButton::clicked, this, [model = model_] {
    // Not tied to the sheet: its outcome lands in the shared model.
    platform::TaskHandle<>::start([model] { return model->load(); });
  });
  connect(openBrowser_, &QPushButton::clicked, this, [this] { openInBrowser(); });
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
  sheet.finish();

  // Has to follow the creation of the widgets, because render() dereferences every one of them
  // without a null check.
  platform::observeRendering(this, [this] { render(); });

  // A passkey start or a preferred duration has to be handed to load(), so that case always loads.
  // Otherwise the shared model may already hold a result, for example from a card of the same
  // request: loadIfNeeded() covers the first use and refresh() brings the rest up to date. The
  // task sits in a member scope of the sheet because it uses the sheet's options.
  loadTask_.start([this]() -> QCoro::Task<> {
    if (options_.startPasskey || options_.preferredDuration) {
      co_await model_->load(options_.startPasskey, options_.preferredDuration);
    } else {
      model_->loadIfNeeded();
      co_await model_->refresh();
    }
  });
}

IntegrationApprovalSheet::~IntegrationApprovalSheet() = default;

void IntegrationApprovalSheet::startAction(const std::string& label) {
  approvalwidgets::startAction(model_, label);
}

// Without a page, or with one that isOpenableApprovalPage refuses, the method returns before
// accept() and the sheet stays open. On success accept() emits finished, which is how the
// presenter learns to empty the router.
void IntegrationApprovalSheet::openInBrowser() {
  const auto url = options_.approvalPage ? options_.approvalPage() : std::nullopt;
  if (!url || !isOpenableApprovalPage(*url)) return;
  if (options_.openURL) options_.openURL(*url);
  accept();
}

// Redraws from scratch: every optional part is hidden first and each phase then shows what it
// needs, so nothing from the previous phase can linger. A part added to the sheet needs hiding
// here too.
void IntegrationApprovalSheet::render() {
  // All four values are read with get() before any branch, so the drawing depends on each of them
  // whatever the phase. Reading one only inside a branch could miss its later changes.
  const IntegrationApprovalPhase& phase = model_->phase.get();
  const std::string& duration = model_->duration.get();
  const auto& working = model_->working.get();
  const auto& actionError = model_->actionError.get();
  const bool busy = working.has_value();

  // Idle counts as loading, so a sheet opened before the model has begun its work shows the
  // progress bar and not an empty body.
  const bool loading = phase.is(Kind::idle) || phase.is(Kind::loading);
  const bool ready = phase.is(Kind::ready) && phase.approver;
  loading_->setVisible(loading);
  for (QWidget* w : {static_cast<QWidget*>(hero_), static_cast<QWidget*>(title_)}) w->setVisible(!loading);
  summary_->setVisible(false);
  reason_->setVisible(false);
  account_->setVisible(false);
  current_->setVisible(false);
  durations_->setVisible(false);
  hint_->setVisible(false);
  for (auto* b : {approve_, deny_, retry_, openBrowser_, done_}) b->setVisible(false);
  // The action error is cleared here and shown again only in the ready phase, so it does not
  // remain above an outcome or a failure.
  SheetScaffold::showError(error_, std::nullopt);

  auto setHero = [this](std::string_view symbol, ColorRole role) {
    hero_->setPixmap(Icons::pixmap(symbol, 56, color(role, this)));
  };
  summary_->setTextFormat(Qt::RichText);

  if (ready) {
    const auto& info = phase.approver->info;
    const bool passkey = approvaltexts::needsPasskey(info);
    setHero(passkey ? "person.badge.key.fill" : "lock.shield.fill", ColorRole::accent);
    title_->setText(QStringLiteral("Approve Integration?"));
    summary_->setText(approvaltexts::summaryHtml(info));
    summary_->setVisible(true);
    if (!info.reason.empty()) {
      reason_->setText(QStringLiteral("\u201C") + QString::fromStdString(info.reason) + QStringLiteral("\u201D"));
      reason_->setVisible(true);
    }
    // The address only helps to tell accounts apart: with one account, or without an accountCount
    // callback, the line stays hidden, and with two it shows if the approver has an e-mail.
    if (options_.accountCount && options_.accountCount() >= 2 && phase.approver->email) {
      account_->setText(QString::fromStdString(*phase.approver->email));
      account_->setVisible(true);
    }
    if (!info.approvedUntil.empty()) {
      current_->setText(QStringLiteral("\u2713 Approved until ") + QString::fromStdString(info.approvedUntil));
      current_->setVisible(true);
    }
    // A single duration leaves nothing to choose, so the row needs at least two. Passkey requests
    // never show it, whatever durations they carry.
    if (!passkey && info.durations.size() >= 2) {
      approvalwidgets::showDurationSegments(durations_, durationGroup_, shownDurations_, info, duration,
                                            QStringLiteral("integration-approval-duration-"));
      durations_->setEnabled(!busy);
      durations_->setVisible(true);
    }
    SheetScaffold::showError(error_, actionError);
    // The strings compared here are the labels the two buttons pass to startAction. With working
    // set to "approve", this button reads "Approving…", the other keeps "Don't Approve", and both
    // are disabled because busy is true for either label.
    approve_->setText(working == std::optional<std::string>("approve") ? QStringLiteral("Approving…")
                                                                        : (passkey ? QStringLiteral("Approve with Passkey")
                                                                                   : QStringLiteral("Approve")));
    deny_->setText(working == std::optional<std::string>("deny") ? QStringLiteral("Refusing…") : QStringLiteral("Don't Approve"));
    approve_->setEnabled(!busy);
    deny_->setEnabled(!busy);
    approve_->setVisible(true);
    deny_->setVisible(true);
    if (passkey) {
      hint_->setText(info.hasPasskeys ? QStringLiteral("Opens Orvek in your browser to use your passkey.")
                                      : QStringLiteral("Opens Orvek in your browser to add a passkey first."));
      hint_->setVisible(true);
    }
  } else if (phase.is(Kind::approved) || phase.is(Kind::denied)) {
    const bool approved = phase.is(Kind::approved);
    setHero(approved ? "checkmark.shield.fill" : "xmark.shield.fill", approved ? ColorRole::success : ColorRole::secondaryText);
    title_->setText(approved ? QStringLiteral("Approved") : QStringLiteral("Not Approved"));
    // The outcome may arrive without request details; an empty info then stands in, so outcomeHtml
    // always gets an object.
    const IntegrationApprovalInfo info = phase.info.value_or(IntegrationApprovalInfo{});
    // The end time is given only for an approval and only when the environment has a scheduler.
    // The current time comes from that scheduler and not from the system clock, so the text
    // follows a virtual clock as well. A refusal passes an empty string.
    const QString until = approved && model_->environment().scheduler
                              ? approvaltexts::untilText(phase.until, model_->environment().scheduler->nowWall())
                              : QString();
    summary_->setText(approvaltexts::outcomeHtml(info, approved, until));
    summary_->setVisible(true);
    done_->setVisible(true);
  } else if (phase.is(Kind::failed) && phase.error) {
    setHero("exclamationmark.shield.fill", ColorRole::warning);
    title_->setText(approvaltexts::failureTitle(phase.error->kind()));
    // A failure message is not HTML, so it is shown literally. The next pass through render()
    // restores rich text before any phase is drawn.
    summary_->setTextFormat(Qt::PlainText);
    summary_->setText(QString::fromStdString(phase.error->message()));
    summary_->setVisible(true);
    // One value is compared twice, so at most one of the retry and browser buttons shows. Done is
    // there in either case, so a failure can always be dismissed.
    const auto button = approvaltexts::failureButton(phase.error->kind());
    retry_->setVisible(button == approvaltexts::FailureButton::retry);
    openBrowser_->setVisible(button == approvaltexts::FailureButton::openInBrowser);
    done_->setVisible(true);
  }
  // The title's object name follows the phase, so a lookup by name also tells which layout is up:
  // after a failure "integration-approval-title" no longer finds this label.
  title_->setObjectName(phase.is(Kind::failed)                                  ? QStringLiteral("integration-approval-failure")
                        : phase.is(Kind::approved) || phase.is(Kind::denied) ? QStringLiteral("integration-approval-outcome")
                                                                              : QStringLiteral("integration-approval-title"));
  // Showing and hiding parts changes the height needed, so the dialog is fitted again after each
  // pass.
  adjustSize();
}

IntegrationApprovalSheetPresenter::IntegrationApprovalSheetPresenter(
    std::shared_ptr<IntegrationApprovalRouter> router, std::shared_ptr<IntegrationApprovalModels> models,
    std::function<bool()> isFrontWindow,
    std::function<IntegrationApprovalSheetOptions(const IntegrationApprovalPush&)> options, QWidget* window)
    : QObject(window),
      router_(std::move(router)),
      models_(std::move(models)),
      isFrontWindow_(std::move(isFrontWindow)),
      options_(std::move(options)),
      window_(window) {
  // Reading presented with get() ties the observation to it, while routerChanged() itself uses
  // peek(). The request is therefore what drives the presenter, not the duration or passkey flag
  // beside it.
  platform::observeRendering(this, [this] {
    (void)router_->presented.get();
    routerChanged();
  });
}

void IntegrationApprovalSheetPresenter::routerChanged() {
  const auto& presented = router_->presented.peek();
  // Only a new request is held back in a window that is not in front. An empty router passes this
  // test, so a window in the background still closes its sheet.
  if (presented && isFrontWindow_ && !isFrontWindow_()) return;
  // Nothing to do if the same request already has its sheet, or if both sides are empty. The same
  // request without a sheet goes on and gets a new one.
  if (presented == shown_ && (sheet_ || !presented)) return;
  shown_ = presented;
  if (sheet_) {
    IntegrationApprovalSheet* old = sheet_;
    // Clearing sheet_ and disconnecting must come before close(). Closing emits finished, and the
    // handler below would otherwise empty the router and lose the request that is replacing this
    // one.
    sheet_ = nullptr;
    old->disconnect(this);
    old->close();
    old->deleteLater();
  }
  if (!shown_) return;
  auto options = options_ ? options_(*shown_) : IntegrationApprovalSheetOptions{};
  // The router's values replace whatever the options callback put in these two fields.
  options.startPasskey = router_->startPasskey.peek();
  options.preferredDuration = router_->duration.peek();
  auto* sheet = new IntegrationApprovalSheet(models_->model(*shown_), std::move(options), window_);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet_ = sheet;
  connect(sheet, &QDialog::finished, this, [this, sheet] {
    if (sheet_ != sheet) return;  // replaced by another request: the router is left alone
    // Both members are cleared before the router. Emptying it leads back to routerChanged(), which
    // then finds no request and none shown and returns early; with shown_ still set it would go on
    // to the replacement steps.
    sheet_ = nullptr;
    shown_.reset();
    router_->presented.set(std::nullopt);
  });
  sheet->open();
}

}  // namespace orvek
