/*
 * Runs the account sheet: it loads the profile, changes the region, revokes voice consent, and
 * leads to deleting VMs or the account itself. The model's coroutines call the API and publish
 * results and errors as observed values, and the dialog's rendering callbacks turn those into
 * widget state. User actions go to the model rather than straight to the labels. Page 0 of the
 * stack is the profile, with at most one further page pushed over it, and returning from that page
 * loads the profile again. The separate deletion dialog works on the same model, and a successful
 * deletion closes the sheet.
 */
#include "App/Account/ProfileView.h"

#include "App/Account/AccountLog.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/Look/Icons.h"
#include "App/Look/LineField.h"
#include "Platform/Text.h"
#include "Platform/UserDefaults.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/ErrorText.h"
#include "Platform/Widgets/WidgetDisposal.h"
#include "DrevanKit/APIError.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

namespace orvek {

namespace {

std::string trimmedLower(std::string_view s) { return platform::lowercased(platform::trimmed(s)); }

// The service's own refusal, when it reads as one plain sentence (the rest is in the log).
std::optional<std::string> refusalSentence(const std::exception& error) {
  // The pointer form of dynamic_cast gives null for other exception types, so a network or parsing
  // error yields no sentence here and the caller falls back to its fixed text.
  const auto* api = dynamic_cast<const DrevanKit::APIError*>(&error);
  if (!api || api->kind() != DrevanKit::APIError::Kind::serverMessage) return std::nullopt;
  return platform::plainSentence(api->text());
}


}  // namespace

ProfileModel::ProfileModel(APIClient api, platform::UserDefaults& defaults) : api_(std::move(api)), defaults_(defaults) {
  // The stored flag is copied into an observed value so the view can render it;
  // revokeVoiceConsent() writes both to keep them in step.
  voiceConsentGranted.set(defaults_.boolForKey(kVoiceConsentKey));
}

ProfileModel::~ProfileModel() = default;

QCoro::Task<void> ProfileModel::load() {
  // Loads can overlap, for instance when a page is popped while the first load still waits. If
  // that first load holds 1 and the counter has moved to 2, its result or error is dropped below,
  // and the loading flag is left for the newer call to clear.
  const std::uint64_t generation = ++loadGeneration_;
  loading.set(true);
  loadError.set(std::nullopt);
  APIClient api = api_;
  std::optional<ProfileInfo> info;
  std::optional<std::string> error;
  try {
    info = co_await tasks_.guard(api.fetchProfile());
  } catch (const std::exception& e) {
    // Cancellation leaves the coroutine here, before it could be logged as a failed load or
    // written into the model.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(accountLog(), "Loading the profile");
    error = std::string(kLoadFailedText);
  }
  if (generation != loadGeneration_) co_return;
  loading.set(false);
  // A failed reload sets the error but keeps the earlier profile, so rows that were already
  // showing stay visible beside the message.
  if (error) {
    loadError.set(std::move(error));
  } else {
    profile.set(std::move(info));
  }
}

QCoro::Task<void> ProfileModel::setRegion(std::string code) {
  // Does nothing while another change runs, before a profile is loaded, or when the region is
  // already in force. There is no suspension between this check and setting the flag, so two
  // requests cannot both pass; that is why no generation counter is needed as in load().
  if (changingRegion.peek() || !profile.peek() || profile.peek()->user.region == code) co_return;
  changingRegion.set(true);
  regionError.set(std::nullopt);
  APIClient api = api_;
  std::optional<ProfileRegionResponse> reply;
  std::optional<std::string> error;
  try {
    reply = co_await tasks_.guard(api.setProfileRegion(code));
  } catch (const std::exception& e) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(accountLog(), "Changing the region");
    error = std::string(kRegionFailedText);
  }
  changingRegion.set(false);
  if (error) {
    regionError.set(std::move(error));
    profile.announceMutation();  // the picker returns to the region in force
    co_return;
  }
  // Edits the profile in place, so the VM list and the other fields survive without a reload. Code
  // and display name come from the service's reply, not from the requested code, so the picker
  // shows what was actually answered.
  profile.mutate([&](std::optional<ProfileInfo>& p) {
    if (!p) return;
    p->user.region = reply->region;
    p->user.regionDisplay = reply->regionDisplay;
  });
}

void ProfileModel::revokeVoiceConsent() {
  // The stored value changes before the observed one, so anything reacting to the second already
  // finds consent withdrawn in the defaults.
  defaults_.set(kVoiceConsentKey, false);
  voiceConsentGranted.set(false);
}

std::vector<ProfileBox> ProfileModel::boxes() const {
  const auto& p = profile.get();
  // An unloaded profile and a profile without a VM list both come back as an empty list; a caller
  // that must tell them apart has to look at the profile itself, as the rendering callback does.
  if (!p || !p->boxes) return {};
  return *p->boxes;
}

bool ProfileModel::confirmsDeletion(const std::string& typed) const {
  const auto& p = profile.get();
  // An empty address on the profile never confirms, because blank input would otherwise match it.
  // Apart from that, surrounding whitespace and letter case are ignored on both sides.
  if (!p || p->user.email.empty()) return false;
  return trimmedLower(typed) == trimmedLower(p->user.email);
}

QCoro::Task<void> ProfileModel::deleteAccount(std::string typedEmail, std::optional<std::string> reason) {
  if (deleting.peek()) co_return;
  // Checked here as well as in the button's enabled state, so a call that does not come through
  // the button is held to the same conditions. Passing it also guarantees a loaded profile, which
  // the dereference below relies on.
  if (offersDeleteVMsFirst() || !confirmsDeletion(typedEmail)) {
    deleteError.set(std::string("Type your account\u2019s e-mail address to confirm."));
    co_return;
  }
  deleting.set(true);
  deleteError.set(std::nullopt);
  // The address sent is the profile's own, never the typed text.
  std::string email = profile.peek()->user.email;
  // A reason of nothing but whitespace is sent as absent. Any other text goes out unchanged,
  // including spaces around it.
  if (reason && reason->find_first_not_of(" \t\r\n") == std::string::npos) reason.reset();
  APIClient api = api_;
  std::optional<DeleteAccountResult> result;
  std::optional<std::string> error;
  try {
    result = co_await tasks_.guard(api.deleteAccount(email, reason));
  } catch (const std::exception& e) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(accountLog(), "Deleting the account");
    // The service's own sentence is preferred because it can say why the deletion was refused; the
    // fixed text covers all other failures.
    error = refusalSentence(e).value_or(std::string(kDeleteFailedText));
  }
  deleting.set(false);
  if (error) {
    deleteError.set(std::move(error));
  } else {
    // Set last, because the dialog reacts to this value by telling the owner and closing; the
    // coroutine touches nothing of the model afterwards.
    deleted.set(std::move(result));
  }
}

// ---- ProfileView ----

ProfileView::ProfileView(APIClient api, platform::UserDefaults& defaults, QWidget* parent)
    : QDialog(parent), model_(std::move(api), defaults) {
  // The sheet's bar carries the title of the page shown, a back control while a page is pushed, and Done; the pages
  // sit in a stack under it.
  SheetScaffold sheet(this, {.objectName = QStringLiteral("profile-view"),
                             .title = QStringLiteral("Account"),
                             .header = SheetHeader::toolbar,
                             .titleObjectName = QStringLiteral("profile-title"),
                             .bodyMargins = QMargins(0, 0, 0, 0),
                             .bodySpacing = 0,
                             .width = 460,
                             .height = 460,
                             .returnPressesPrimary = true});
  title_ = sheet.title();
  back_ = new QPushButton(QStringLiteral("Back"), this);
  setButtonRole(back_, ColorRole::primaryText, "chevron.left");  // the chevron follows the palette
  back_->setObjectName(QStringLiteral("profile-back"));
  back_->setAccessibleName(QStringLiteral("Back"));
  back_->setToolTip(QStringLiteral("Back to the account (Escape)"));
  back_->setFlat(true);
  back_->setAutoDefault(false);
  back_->hide();
  sheet.toolbarRow()->insertWidget(0, back_);
  pages_ = new QStackedWidget(this);
  pages_->setObjectName(QStringLiteral("profile-pages"));
  sheet.body()->addWidget(pages_, 1);
  auto* page = new QWidget(pages_);
  page->setObjectName(QStringLiteral("profile-page"));
  // Has to be the first page added: popPage() returns to index 0.
  pages_->addWidget(page);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(Metrics::larger, Metrics::compact, Metrics::larger, Metrics::large);
  layout->setSpacing(Metrics::regular);

  auto* status = new QLabel(page);
  status->setObjectName(QStringLiteral("profile-status"));
  status->setWordWrap(true);
  setAppFont(status, AppFont::callout());
  // A failed load: one sentence and a way to load again.
  auto* retry = new QPushButton(QStringLiteral("Try Again"), page);
  retry->setObjectName(QStringLiteral("profile-retry"));
  retry->setAccessibleName(retry->objectName());
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(status, 1);
  statusRow->addWidget(retry, 0, Qt::AlignVCenter);
  layout->addLayout(statusRow);

  auto* form = new QFormLayout;
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
  auto* email = new QLabel(page);
  email->setObjectName(QStringLiteral("profile-email"));
  email->setTextInteractionFlags(Qt::TextSelectableByMouse);
  form->addRow(QStringLiteral("E-mail:"), email);
  auto* region = new QComboBox(page);
  region->setObjectName(QStringLiteral("profile-region"));
  region->setAccessibleName(region->objectName());
  form->addRow(QStringLiteral("Region:"), region);
  auto* vms = new QLabel(page);
  vms->setObjectName(QStringLiteral("profile-vms"));
  vms->setWordWrap(true);
  // QLabel guesses between plain and rich text by default. Fixing plain text shows a VM name with
  // angle brackets literally and keeps the line breaks that separate the names.
  vms->setTextFormat(Qt::PlainText);
  form->addRow(QStringLiteral("VMs:"), vms);
  layout->addLayout(form);

  auto* regionError = new QLabel(page);
  regionError->setObjectName(QStringLiteral("profile-region-error"));
  regionError->setWordWrap(true);
  setTextRole(regionError, ColorRole::error);
  setAppFont(regionError, AppFont::footnote());
  layout->addWidget(regionError);

  auto* revoke = new QPushButton(QStringLiteral("Revoke Voice (OpenAI) Consent"), page);
  revoke->setObjectName(QStringLiteral("profile-revoke-voice-consent"));
  revoke->setAccessibleName(revoke->objectName());
  layout->addWidget(revoke, 0, Qt::AlignLeft);

  auto* danger = new QGroupBox(QStringLiteral("Danger Zone"), page);
  danger->setObjectName(QStringLiteral("profile-danger-zone"));
  auto* dangerLayout = new QVBoxLayout(danger);
  auto* deleteVMs = new QPushButton(QStringLiteral("Delete My VMs First\u2026"), danger);
  deleteVMs->setObjectName(QStringLiteral("profile-delete-vms"));
  deleteVMs->setAccessibleName(deleteVMs->objectName());
  setButtonRole(deleteVMs, ColorRole::destructive, "trash");
  dangerLayout->addWidget(deleteVMs, 0, Qt::AlignLeft);
  auto* deleteAccount = new QPushButton(QStringLiteral("Delete Account\u2026"), danger);
  deleteAccount->setObjectName(QStringLiteral("profile-delete-account"));
  deleteAccount->setAccessibleName(deleteAccount->objectName());
  setTextRole(deleteAccount, ColorRole::destructive);
  dangerLayout->addWidget(deleteAccount, 0, Qt::AlignLeft);
  auto* dangerNote = new QLabel(danger);
  dangerNote->setObjectName(QStringLiteral("profile-danger-note"));
  dangerNote->setWordWrap(true);
  setAppFont(dangerNote, AppFont::footnote());
  dangerLayout->addWidget(dangerNote);
  layout->addWidget(danger);

  layout->addStretch(1);
  auto* done = sheet.addPrimaryButton(QStringLiteral("Done"), QStringLiteral("profile-done"));
  sheet.finish();

  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  connect(retry, &QPushButton::clicked, this, [this] { model_.load(); });
  connect(revoke, &QPushButton::clicked, this, [this] { model_.revokeVoiceConsent(); });
  connect(deleteVMs, &QPushButton::clicked, this, [this] { openDeleteVMs(); });
  connect(back_, &QPushButton::clicked, this, [this] { popPage(); });
  connect(deleteAccount, &QPushButton::clicked, this, [this] { openDeleteAccount(); });
  // activated fires for a choice made by the user, not for index changes made in code, so
  // refilling the box does not send a region change. The entry added for a region outside the
  // offered list carries no code and is ignored here.
  connect(region, &QComboBox::activated, this, [this, region](int index) {
    const QString code = region->itemData(index).toString();
    if (!code.isEmpty()) model_.setRegion(code.toStdString());
  });

  // The widget pointers are captured by copy because the constructor's locals are gone when this
  // runs again. The widgets themselves are children of the dialog.
  platform::observeRendering(static_cast<QWidget*>(this), [=, this] {
    auto& m = model_;
    const auto& p = m.profile.get();
    const auto& error = m.loadError.get();
    // The loading text is for the first load; a reload with a profile at hand leaves the rows in
    // place and says nothing.
    if (m.loading.get() && !p) {
      status->setText(QStringLiteral("Loading\u2026"));
    } else if (error) {
      status->setText(QString::fromStdString(*error));
    } else {
      status->setText(QString());
    }
    status->setVisible(!status->text().isEmpty());
    retry->setVisible(error.has_value() && !m.loading.get());
    // Without a profile there is nothing to list: the rows wait for one rather than show dashes.
    for (int row = 0; row < form->rowCount(); ++row) form->setRowVisible(row, p.has_value());
    email->setText(p ? QString::fromStdString(p->user.email) : QStringLiteral("\u2014"));

    // Clearing and refilling moves the current index several times; the block keeps those steps
    // from reaching listeners and must be lifted after the last change to the box.
    region->blockSignals(true);
    region->clear();
    if (p) {
      bool current = false;
      if (p->availableRegions) {
        for (const auto& option : *p->availableRegions) {
          region->addItem(QString::fromStdString(option.display), QString::fromStdString(option.code));
          current = current || option.code == p->user.region;
        }
      }
      // A region missing from the offered list is still shown. With "eu" in force and "us" and
      // "ap" offered, its display name goes in at index 0 and is selected. If the list were "us"
      // and "eu", nothing would be inserted and findData() would select index 1.
      if (!current) region->insertItem(0, QString::fromStdString(p->user.regionDisplay), QString());
      region->setCurrentIndex(std::max(0, region->findData(QString::fromStdString(current ? p->user.region : ""))));
    }
    // With no regions to choose from, the box still shows the current one but cannot be opened.
    region->setEnabled(p && p->availableRegions && !p->availableRegions->empty() && !m.changingRegion.get());
    region->blockSignals(false);
    const auto& rErr = m.regionError.get();
    regionError->setText(rErr ? QString::fromStdString(*rErr) : QString());
    regionError->setVisible(rErr.has_value());

    const auto boxes = m.boxes();
    QStringList names;
    for (const auto& b : boxes) {
      // A VM "build" with status "running" is listed as "build (running)"; with an absent or empty
      // status it is just "build".
      names << QString::fromStdString(b.name + (b.status && !b.status->empty() ? " (" + *b.status + ")" : ""));
    }
    vms->setText(p ? (names.isEmpty() ? QStringLiteral("None") : names.join(QStringLiteral("\n")))
                   : QStringLiteral("\u2014"));

    revoke->setVisible(m.voiceConsentGranted.get());
    danger->setVisible(p.has_value());
    // Decides which of the two deletion buttons shows, so the account button stays hidden while
    // VMs have to go first.
    const bool vmsFirst = m.offersDeleteVMsFirst();
    deleteVMs->setVisible(vmsFirst);
    deleteAccount->setVisible(!vmsFirst);
    deleteAccount->setEnabled(!m.deleting.get());
    dangerNote->setText(vmsFirst ? QStringLiteral("Your account can be deleted once it has no VMs.")
                                 : QStringLiteral("Deleting your account can\u2019t be undone."));
  });

  // Once the account is gone, the owner signs out; the sheet closes.
  platform::observeRendering(static_cast<QObject*>(this), [this] {
    // Holds a value once deleteAccount() has succeeded, so earlier runs of this callback do
    // nothing.
    if (const auto& result = model_.deleted.get()) {
      if (onAccountDeleted_) onAccountDeleted_(*result);
      accept();
    }
  });
  // Comes after both callbacks are registered, so the loading text and any error have somewhere to
  // appear.
  model_.load();
}

void ProfileView::openDeleteVMs() {
  // Without a page factory the button has no effect, and a second page is never pushed over the
  // first, since pushed_ can track just one.
  if (!makeDeleteVMsPage_ || pushed_) return;
  // The page keeps the callback and might call it after the sheet is destroyed; QPointer turns
  // null then, where a plain this would dangle.
  QPointer<ProfileView> self(this);
  QWidget* page = makeDeleteVMsPage_(model_.boxes(), pages_, [self] {
    if (self) self->popPage();
  });
  if (!page) return;
  pushed_ = page;
  pages_->addWidget(page);
  pages_->setCurrentWidget(page);
  // The factory is expected to give its page an accessible name, because that becomes the title in
  // the bar.
  title_->setText(page->accessibleName());
  back_->show();
  page->setFocus();
  if (auto* first = page->nextInFocusChain(); first && first != page) first->setFocus(Qt::TabFocusReason);
}

void ProfileView::popPage() {
  // Back, Escape and the page's own callback all lead here, so a call with nothing pushed must be
  // harmless. Clearing pushed_ before the widgets change makes a nested call stop at this check
  // too.
  if (!pushed_) return;
  QWidget* page = pushed_;
  pushed_ = nullptr;
  pages_->setCurrentIndex(0);
  pages_->removeWidget(page);
  // removeWidget() takes the page out of the stack without deleting it. Disposal is put off rather
  // than done on the spot, because this call may come from the page's own callback, whose code is
  // still running.
  platform::discardLater(page);
  title_->setText(QStringLiteral("Account"));
  back_->hide();
  // What the page did (VMs deleted) shows in the profile once it is loaded again.
  model_.load();
}

void ProfileView::keyPressEvent(QKeyEvent* event) {
  // On a pushed page Escape goes back rather than closing the sheet.
  if (pushed_ && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    popPage();
    event->accept();
    return;
  }
  // With no page pushed, Escape reaches QDialog, which rejects the sheet.
  QDialog::keyPressEvent(event);
}

void ProfileView::openDeleteAccount() {
  auto* sheet = new QDialog(this);
  // The dialog is created anew at each opening and deletes itself on closing, so typed text does
  // not carry over to the next time.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  SheetScaffold scaffold(sheet, {.objectName = QStringLiteral("profile-delete-account-sheet"),
                                 .title = QStringLiteral("Delete Account"),
                                 .header = SheetHeader::none});
  QVBoxLayout* layout = scaffold.body();
  auto* text = new QLabel(
      QStringLiteral("This deletes your account for good. Type your account\u2019s e-mail address to confirm."), sheet);
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* typed = new LineField(sheet);
  typed->setObjectName(QStringLiteral("profile-delete-account-email"));
  typed->setPlaceholderText(QStringLiteral("E-mail address"));
  layout->addWidget(typed);
  auto* reason = new LineField(sheet);
  reason->setObjectName(QStringLiteral("profile-delete-account-reason"));
  reason->setPlaceholderText(QStringLiteral("Why are you leaving? (optional)"));
  layout->addWidget(reason);
  auto* error = scaffold.addErrorLabel(QStringLiteral("profile-delete-account-error"), AppFont::footnote());
  scaffold.addCancelButton(QStringLiteral("Cancel"), QStringLiteral("profile-delete-account-cancel"));
  auto* confirm =
      scaffold.addPrimaryButton(QStringLiteral("Delete Account"), QStringLiteral("profile-delete-account-confirm"));
  setTextRole(confirm, ColorRole::destructive);
  scaffold.finish();
  // Both texts are copied into strings that the coroutine takes by value, so closing this dialog
  // during the request does not affect them. Using the dialog as context object ends the
  // connection with it.
  connect(confirm, &QPushButton::clicked, sheet, [this, typed, reason] {
    const std::string why = reason->text().toStdString();
    model_.deleteAccount(typed->text().toStdString(), why.empty() ? std::nullopt : std::optional<std::string>(why));
  });
  platform::observeRendering(static_cast<QWidget*>(sheet), [this, typed, confirm, error] {
    // Re-evaluated on each render of the model; the typed text is re-read on every edit below.
    confirm->setEnabled(model_.confirmsDeletion(typed->text().toStdString()) && !model_.deleting.get());
    SheetScaffold::showError(error, model_.deleteError.get());
  });
  // Typing does not change the model, so the rendering callback alone would not notice it; the
  // button's state has to be worked out again here by the same rule.
  connect(typed, &LineField::textChanged, confirm, [this, typed, confirm] {
    model_.deleteError.set(std::nullopt);  // an earlier refusal no longer applies to the new text
    confirm->setEnabled(model_.confirmsDeletion(typed->text().toStdString()) && !model_.deleting.get());
  });
  sheet->resize(400, sheet->sizeHint().height());
  // open() makes the dialog window-modal and returns at once, unlike exec(), so the widgets
  // captured above must outlive this method; they live on the heap as children of the dialog.
  sheet->open();
}

}  // namespace orvek

#include "moc_ProfileView.cpp"
