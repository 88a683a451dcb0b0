/*
 * Runs the help sheet: a model holds the subject, message, images and send state as observed
 * values, and a dialog copies edits into it and redraws from it. Pasted, picked or dropped images
 * arrive as raw bytes, are converted in a task and join the attachment list, whose limits decide
 * whether Send is enabled. A send passes through one replaceable function, and its outcome comes
 * back only as model state, apart from the dismiss callback that closes the dialog. The `sending`
 * flag is what holds off cancelling, closing and dropping while a message is on its way. The
 * sheet's addresses are settled once per process.
 */
#include "App/Shell/Sheets/HelpFeedbackView.h"

#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "App/Look/FileDialogFolder.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/Clipboard.h"
#include "App/Networking/API/ServiceRecords.h"
#include "App/Shell/ShellLog.h"
#include "App/Look/LineField.h"
#include "DrevanKit/APIError.h"
#include "Platform/Failure.h"
#include "Platform/BundleInfo.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/ErrorText.h"
#include "Platform/Widgets/WidgetDisposal.h"
#include "Platform/Widgets/Desktop.h"

#ifndef ORVEK_COMMUNITY_INVITE_URL
#define ORVEK_COMMUNITY_INVITE_URL "https://discord.gg/orvek"
#endif
#ifndef ORVEK_PRIVACY_POLICY_URL
#define ORVEK_PRIVACY_POLICY_URL "https://orvek.example/privacy"
#endif
#ifndef ORVEK_TERMS_OF_SERVICE_URL
#define ORVEK_TERMS_OF_SERVICE_URL "https://orvek.example/terms"
#endif
#ifndef ORVEK_SUPPORT_EMAIL
#define ORVEK_SUPPORT_EMAIL "support@orvek.example"
#endif

namespace orvek {

namespace {

QUrl helpWebAddress(std::string_view key, const char* fallback) {
  const std::string text = platform::BundleInfo::value(key, fallback);
  QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  // A build setting that is no absolute web address falls back to the built-in one.
  if (!url.isValid() || url.host().isEmpty() || (url.scheme() != QLatin1String("https") &&
                                                  url.scheme() != QLatin1String("http"))) {
    url = QUrl(QString::fromUtf8(fallback), QUrl::StrictMode);
  }
  return url;
}

// Strips Unicode white space at both ends only, so text made of nothing but spaces and line breaks
// becomes empty, which is how canSend() detects a blank field.
std::string helpTrimmed(const std::string& text) {
  return QString::fromStdString(text).trimmed().toStdString();
}

}  // namespace

QUrl HelpFeedbackAddresses::supportMailto() const {
  if (supportEmail.empty() || supportEmail.find_first_of(" \t\r\n?&/") != std::string::npos) return {};
  QUrl url(QStringLiteral("mailto:") + QString::fromStdString(supportEmail), QUrl::StrictMode);
  return url.isValid() ? url : QUrl();
}

const HelpFeedbackAddresses& HelpFeedbackAddresses::build() {
  // The initialisers are matched to the fields by position, and three of them are QUrl, so a
  // swapped pair would still compile and send users to the wrong page. The e-mail address is
  // stored as it is and checked in supportMailto().
  static const HelpFeedbackAddresses addresses{
      helpWebAddress("CommunityInviteURL", ORVEK_COMMUNITY_INVITE_URL),
      helpWebAddress("PrivacyPolicyURL", ORVEK_PRIVACY_POLICY_URL),
      helpWebAddress("TermsOfServiceURL", ORVEK_TERMS_OF_SERVICE_URL),
      platform::BundleInfo::value("SupportEmail", ORVEK_SUPPORT_EMAIL),
  };
  return addresses;
}

// ---- Model ----

HelpFeedbackModel::HelpFeedbackModel(std::shared_ptr<const APIClient> api, platform::Scheduler& clock)
    : HelpFeedbackModel(
          Sender([api](std::string subject, std::string body, std::vector<SupportImage> images) -> QCoro::Task<void> {
            // The captured shared pointer keeps the client alive for as long as the sender is
            // held. An exception from the request passes through this co_await to the catch block
            // in sendBody().
            auto request = api->sendSupportRequest(std::move(subject), std::move(body), std::move(images));
            co_await std::move(request);
          }),
          clock) {}

// Sending is just a function here, so the model works without an APIClient. The clock is kept by
// reference and must outlive the model.
HelpFeedbackModel::HelpFeedbackModel(Sender sender, platform::Scheduler& clock)
    : sender_(std::move(sender)), clock_(clock) {}

HelpFeedbackModel::~HelpFeedbackModel() = default;

// Units are decimal, with steps at 1000 rather than 1024: 532,400 gives "532 KB" and the limit of
// 7,340,032 gives "7.3 MB".
std::string HelpFeedbackModel::formatByteCount(std::int64_t bytes) {
  char buffer[64];
  if (bytes == 0) return "Zero KB";
  if (bytes == 1) return "1 byte";
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  const double b = static_cast<double>(bytes);
  if (bytes < 1'000'000) {
    // std::round takes halves away from zero, where "%.0f" alone would usually take them to the
    // even neighbour: 2,500 bytes shows as "3 KB", not "2 KB".
    std::snprintf(buffer, sizeof buffer, "%.0f KB", std::round(b / 1000.0));
  } else if (bytes < 1'000'000'000) {
    std::snprintf(buffer, sizeof buffer, "%.1f MB", b / 1e6);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.2f GB", b / 1e9);
  }
  return buffer;
}

// The count is checked before the size, so a list that breaks both limits reports the count. Both
// limits are inclusive: ten images pass and eleven do not. Sizes are those of the converted data.
// A total of 9,000,000 reads "Images total 9.0 MB; the limit is 7.3 MB. Remove some."
std::optional<std::string> HelpFeedbackModel::attachmentProblem() const {
  const auto& list = attachments.get();
  if (list.size() > maxAttachments) {
    return "You can attach up to " + std::to_string(maxAttachments) + " images.";
  }
  std::int64_t total = 0;
  for (const auto& a : list) total += a.data.size();
  if (total > maxTotalBytes) {
    return "Images total " + formatByteCount(total) + "; the limit is " + formatByteCount(maxTotalBytes) +
           ". Remove some.";
  }
  return std::nullopt;
}

// An image still being converted blocks sending too, since it would otherwise be missing from the
// message. The view asks both when it draws the button and again at the click.
bool HelpFeedbackModel::canSend() const {
  return loadingImages.get() == 0 && !attachmentProblem() && !helpTrimmed(subject.get()).empty() &&
         !helpTrimmed(messageBody.get()).empty();
}

std::pair<std::string, bool> HelpFeedbackModel::footer() const {
  if (auto problem = attachmentProblem()) return {*problem, true};
  return {defaultFooter, false};
}

std::string HelpFeedbackModel::sendFailureText(const std::exception_ptr& error) {
  // The service's own refusal is shown when it reads as a sentence; anything else (a status, a transport error, a
  // body of JSON or markup) is in the log, and the user gets one sentence and keeps what was typed to send again.
  if (const auto* e = platform::exceptionAs<DrevanKit::APIError>(error);
      e && e->kind() == DrevanKit::APIError::Kind::serverMessage) {
    if (auto sentence = platform::plainSentence(e->text())) return *sentence;
  }
  return std::string(sendFailedText);
}

// The caller checks canSend() first, as the Send button's handler does; a blank subject or too
// many images are not refused here.
platform::TaskHandle<void> HelpFeedbackModel::send() {
  platform::assertMainThread();
  // Requests and conversions run to their end even when the sheet closes; the model is touched only while it lives.
  return tasks_.start([this]() { return sendBody(); });
}

QCoro::Task<void> HelpFeedbackModel::sendBody() {
  error.set(std::nullopt);
  sending.set(true);
  std::vector<SupportImage> images;
  // The images are copied rather than moved out, so the attachments are still in the model if the
  // send fails.
  for (const auto& a : attachments.get()) images.push_back({a.data, a.ext});
  std::optional<std::string> failure;
  try {
    // Only the subject is trimmed: " Crash " goes out as "Crash", while a message of "It
    // crashed.\n" keeps its line break.
    auto request = sender_(helpTrimmed(subject.get()), messageBody.get(), std::move(images));
    co_await tasks_.guard(std::move(request));
  } catch (...) {
    // Comes before the logging so that a cancelled task ends here instead of being reported as a
    // failed send.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(shellLog(), "Sending the message");
    failure = sendFailureText(std::current_exception());
  }
  // Subject, message and attachments are left untouched on this path, and clearing `sending`
  // brings the Send button back for another try.
  if (failure) {
    error.set(std::move(failure));
    sending.set(false);
    co_return;
  }
  // From here the message is out. The form is emptied and the confirmation shows, but `sending`
  // stays true through the delay, so fields, Cancel, Escape and drops remain blocked until the
  // sheet closes itself.
  sentAt.set(clock_.nowWall());
  subject.set(std::string());
  messageBody.set(std::string());
  attachments.setAlways({});
  // Leaves the confirmation on screen for closeDelaySeconds, one second. The scope's token lets
  // the wait end early with the tasks.
  co_await tasks_.guard(platform::sleep(platform::seconds(closeDelaySeconds), tasks_.token()));
  close();
  sending.set(false);
}

// The lambda is mutable because it moves the payloads out of its own capture, so it can deliver
// them only once.
platform::TaskHandle<void> HelpFeedbackModel::addImages(std::vector<QByteArray> payloads) {
  platform::assertMainThread();
  return tasks_.start([this, payloads]() mutable { return addImagesBody(std::move(payloads)); });
}

QCoro::Task<void> HelpFeedbackModel::addImagesBody(std::vector<QByteArray> payloads) {
  if (payloads.empty()) co_return;
  // A counter rather than a flag, because batches can overlap: two pastes take it 0, 1, 2, 1, 0,
  // and the spinner and the block on sending last until the second batch is done.
  loadingImages.set(loadingImages.get() + 1);
  // Must be read before the payloads are moved away. With three payloads of which one is
  // unreadable, two come back, the error is shown and the two are still added.
  const std::size_t requested = payloads.size();
  auto convert = ImageAttachment::attachments(std::move(payloads), keepAsIsLimit);
  std::vector<ImageAttachment> made = co_await tasks_.guard(std::move(convert));
  if (made.size() < requested) error.set(std::string(unreadableImageText));
  if (!made.empty()) {
    // The list is read after the await, so images added or removed during the conversion are
    // respected. Nothing is cut off at the limit: an eleventh image is kept, and
    // attachmentProblem() then blocks sending until one is removed.
    auto list = attachments.get();
    for (auto& a : made) list.push_back(std::move(a));
    attachments.setAlways(std::move(list));
  }
  // Lowered only after the list is updated, so there is no moment when sending is allowed without
  // the new images.
  loadingImages.set(loadingImages.get() - 1);
}

// During a send the list has already been copied, and success clears it, so images added then
// would be lost unsent. True means the payloads were taken for conversion, not that they are
// readable.
bool HelpFeedbackModel::drop(std::vector<QByteArray> payloads) {
  if (sending.get()) return false;
  addImages(std::move(payloads));
  return true;
}

// Matches by id, not position, so a click stays correct when the list has changed; an id no longer
// present removes nothing.
void HelpFeedbackModel::remove(const QUuid& id) {
  auto list = attachments.get();
  std::erase_if(list, [&](const ImageAttachment& a) { return a.id == id; });
  attachments.setAlways(std::move(list));
}

void HelpFeedbackModel::cancel() {
  if (sending.get()) return;
  close();
}

// The callback may be empty: the view clears it when it is destroyed, while the model can live on.
void HelpFeedbackModel::close() {
  if (onDismiss) onDismiss();
}

// ---- Sheet ----

namespace {

// The constructor casts a section's layout to QVBoxLayout without a check, so the layout type made
// here must stay the same.
QGroupBox* helpSection(const QString& title, QWidget* parent) {
  auto* box = new QGroupBox(title, parent);
  auto* layout = new QVBoxLayout(box);
  layout->setSpacing(Metrics::compact);
  return box;
}

// The click handler holds its own copy of the URL because the caller's may be a local that is gone
// by then, as the mail address is. With the button as context, the connection ends with it.
QPushButton* helpLinkButton(const QString& title, std::string_view symbol, const char* name, const QUrl& url,
                            QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setObjectName(QString::fromUtf8(name));
  // Link-coloured text and symbol, in whichever palette is current.
  setButtonRole(button, ColorRole::link, symbol);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setToolTip(url.toString());
  button->setStyleSheet(QStringLiteral("text-align: left; padding: 2px 4px;"));
  // The system's default handler opens the address.
  QObject::connect(button, &QPushButton::clicked, button,
                   [url, button] { platform::openOrExplain(url, "the page", button); });
  return button;
}

// A status line led by its symbol, both in the role's colour.
class HelpStatusLabel final : public QLabel {
 public:
  static constexpr int symbolSize = 16;
  HelpStatusLabel(std::string_view symbol, ColorRole role, QWidget* parent)
      : QLabel(parent), symbol_(symbol), role_(role) {
    // Reserves 22 pixels on the left, 16 for the symbol and 6 as a gap, so that wrapped lines also
    // stay clear of it.
    setContentsMargins(symbolSize + 6, 0, 0, 0);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QLabel::paintEvent(event);
    QPainter painter(this);
    // Centres the symbol on one line's height: a 20-pixel font gives an offset of 2, while a
    // 12-pixel one would give -2 and is held at 0.
    const int top = contentsRect().top() + std::max(0, (fontMetrics().height() - symbolSize) / 2);
    painter.drawPixmap(0, top, Icons::pixmap(symbol_.c_str(), symbolSize, color(role_, this)));
  }

 private:
  std::string symbol_;
  ColorRole role_;
};

QLabel* helpStatusLabel(const char* name, std::string_view symbol, ColorRole role, QWidget* parent) {
  auto* label = new HelpStatusLabel(symbol, role, parent);
  label->setObjectName(QString::fromUtf8(name));
  label->setWordWrap(true);
  // Text is read as markup, so anything not fixed in the code must be HTML-escaped before it is
  // set, as render() does with the error.
  label->setTextFormat(Qt::RichText);
  setTextRole(label, role);
  return label;
}

// Image data is used only when no local file could be read, so a source offering both a file and
// its bitmap yields one image. Web links are skipped: two local files and one https link give two
// payloads. File contents are not examined here; the conversion finds out whether they are images.
std::vector<QByteArray> helpImagesOf(const QMimeData* mime) {
  std::vector<QByteArray> payloads;
  if (!mime) return payloads;
  if (mime->hasUrls()) {
    for (const QUrl& url : mime->urls()) {
      if (!url.isLocalFile()) continue;
      QFile file(url.toLocalFile());
      if (file.open(QIODevice::ReadOnly)) payloads.push_back(file.readAll());
    }
  }
  if (payloads.empty()) {
    if (auto image = ImageFile::fromMimeData(*mime)) payloads.push_back(image->data);
  }
  return payloads;
}

}  // namespace

HelpFeedbackView::HelpFeedbackView(std::shared_ptr<HelpFeedbackModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("help-feedback"),
                             .title = QStringLiteral("Help & Feedback"),
                             .header = SheetHeader::centredHeading,
                             .bodyMargins = QMargins(16, 8, 16, 16),
                             .bodySpacing = 10,
                             .minimumWidth = 480,
                             .returnPressesPrimary = true});
  setAcceptDrops(true);
  QVBoxLayout* root = sheet.body();

  auto* message = helpSection(QStringLiteral("Send us a message"), this);
  auto* messageLayout = static_cast<QVBoxLayout*>(message->layout());
  subject_ = new LineField(message);
  subject_->setObjectName(QStringLiteral("help-feedback-subject"));
  subject_->setPlaceholderText(QStringLiteral("Subject"));
  messageLayout->addWidget(subject_);
  message_ = new QPlainTextEdit(message);
  message_->setObjectName(QStringLiteral("help-feedback-message"));
  message_->setPlaceholderText(QStringLiteral("What's on your mind?"));
  message_->setMinimumHeight(160);
  messageLayout->addWidget(message_);

  auto* strip = new QScrollArea(message);
  strip->setObjectName(QStringLiteral("help-feedback-images"));
  strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip->setFrameShape(QFrame::NoFrame);
  strip->setWidgetResizable(true);
  strip->setFixedHeight(112);
  // Refers to the whole scroll area, not its content, so that hiding it also frees its fixed
  // height.
  imageRow_ = strip;
  auto* stripContent = new QWidget(strip);
  images_ = new QHBoxLayout(stripContent);
  images_->setContentsMargins(Metrics::none, Metrics::small, Metrics::none, Metrics::small);
  images_->setSpacing(Metrics::medium);
  strip->setWidget(stripContent);
  messageLayout->addWidget(strip);

  pickRow_ = new QWidget(message);
  auto* pickLayout = new QHBoxLayout(pickRow_);
  pickLayout->setContentsMargins(Metrics::noMargins);
  pickLayout->setSpacing(Metrics::regular);
  auto* photos = new QPushButton(QStringLiteral("Add Photos"), pickRow_);
  setButtonRole(photos, ColorRole::primaryText, "photo.on.rectangle");
  photos->setObjectName(QStringLiteral("help-feedback-photos"));
  photos->setFlat(true);
  pickLayout->addWidget(photos);
  pickLayout->addStretch(1);
  auto* paste = new QPushButton(QStringLiteral("Paste"), pickRow_);
  setButtonRole(paste, ColorRole::primaryText, "doc.on.doc");
  paste->setObjectName(QStringLiteral("help-feedback-paste"));
  pickLayout->addWidget(paste);
  messageLayout->addWidget(pickRow_);

  footer_ = new QLabel(message);
  footer_->setObjectName(QStringLiteral("help-feedback-footer"));
  footer_->setWordWrap(true);
  setAppFont(footer_, AppFont::footnote());
  messageLayout->addWidget(footer_);
  root->addWidget(message);

  error_ = helpStatusLabel("help-feedback-error", "exclamationmark.triangle.fill", ColorRole::error, this);
  root->addWidget(error_);
  sent_ = helpStatusLabel("help-feedback-sent", "checkmark.circle.fill", ColorRole::success, this);
  sent_->setText(QStringLiteral("Message sent. Thanks!"));
  root->addWidget(sent_);

  const auto& addresses = HelpFeedbackAddresses::build();
  auto* reach = helpSection(QStringLiteral("Other ways to reach us"), this);
  reach->layout()->addWidget(helpLinkButton(QStringLiteral("Join our Discord"), "bubble.left.and.bubble.right",
                                            "help-feedback-discord", addresses.communityInvite, reach));
  if (const QUrl mail = addresses.supportMailto(); mail.isValid()) {
    reach->layout()->addWidget(helpLinkButton(QString::fromStdString(addresses.supportEmail), "envelope",
                                              "help-feedback-email", mail, reach));
  }
  root->addWidget(reach);
  auto* legal = helpSection(QStringLiteral("Legal"), this);
  legal->layout()->addWidget(helpLinkButton(QStringLiteral("Privacy Policy"), "hand.raised", "help-feedback-privacy",
                                            addresses.privacyPolicy, legal));
  legal->layout()->addWidget(helpLinkButton(QStringLiteral("Terms of Service"), "doc.text", "help-feedback-terms",
                                            addresses.termsOfService, legal));
  root->addWidget(legal);

  cancel_ = sheet.addCancelButton(QStringLiteral("Cancel"), QStringLiteral("help-feedback-cancel"), false);
  auto* sending = new QProgressBar(this);
  sending->setObjectName(QStringLiteral("help-feedback-sending"));
  // An empty range turns the bar into Qt's busy indicator, as the progress is not known.
  sending->setRange(0, 0);
  sending->setTextVisible(false);
  sending->setFixedWidth(60);
  sendingIndicator_ = sending;
  sheet.addToButtonRow(sending);
  send_ = sheet.addPrimaryButton(QStringLiteral("Send"), QStringLiteral("help-feedback-send"));
  sheet.finish();

  connect(subject_, &LineField::textChanged, this, [this](const QString& t) { model_->subject.set(t.toStdString()); });
  connect(message_, &QPlainTextEdit::textChanged, this,
          [this] { model_->messageBody.set(message_->toPlainText().toStdString()); });
  connect(cancel_, &QPushButton::clicked, this, [this] { model_->cancel(); });
  connect(send_, &QPushButton::clicked, this, [this] {
    if (model_->canSend()) model_->send();
  });
  connect(paste, &QPushButton::clicked, this, [this] { this->paste(); });
  connect(photos, &QPushButton::clicked, this, [this] { pickPhotos(); });

  // The model is shared and may outlive the dialog, so the callback holds a guarded pointer. It
  // calls done() directly, which bypasses the check in reject() and lets a finished send close the
  // sheet while `sending` is still true. Cancel takes the same route, so the result code is
  // Accepted either way.
  QPointer<HelpFeedbackView> self(this);
  model_->onDismiss = [self] {
    if (self) self->done(QDialog::Accepted);
  };

  // Has to stay after the widgets are created, since render() uses them without null checks.
  platform::observeRendering(this, [this] { render(); });
}

// Takes the callback away from a model that others may still hold. It would also clear one set by
// a second view, so a model should serve one view at a time.
HelpFeedbackView::~HelpFeedbackView() { model_->onDismiss = nullptr; }

// Draws everything from the model and keeps no state of its own, so it can run at any time and any
// number of times.
void HelpFeedbackView::render() {
  const bool sending = model_->sending.get();
  const QString subject = QString::fromStdString(model_->subject.get());
  // Text is written back only when it differs. While the user types, the model already matches;
  // setting it anyway would move the cursor and, in the message box, drop the undo history. After
  // a send the emptied model clears both fields here.
  if (subject_->text() != subject) subject_->setText(subject);
  const QString body = QString::fromStdString(model_->messageBody.get());
  if (message_->toPlainText() != body) message_->setPlainText(body);
  subject_->setEnabled(!sending);
  message_->setEnabled(!sending);
  pickRow_->setEnabled(!sending);
  cancel_->setEnabled(!sending);
  send_->setVisible(!sending);
  sendingIndicator_->setVisible(sending);
  send_->setEnabled(model_->canSend());

  const auto [footerText, isProblem] = model_->footer();
  footer_->setText(QString::fromStdString(footerText));
  setTextRole(footer_, isProblem ? ColorRole::error : ColorRole::secondaryText);

  const auto& attachments = model_->attachments.get();
  const int loading = model_->loadingImages.get();
  // The strip is rebuilt from nothing on each run. takeAt() hands over the layout item, which is
  // deleted here, but not its widget. The widget's disposal is deferred, as the redraw may stem
  // from a click on the remove button inside it.
  while (QLayoutItem* item = images_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      platform::discardLater(w);
    }
    delete item;
  }
  for (const auto& attachment : attachments) {
    // Created without a parent; adding it to the layout below gives it one.
    auto* holder = new QWidget();
    holder->setObjectName(QStringLiteral("help-feedback-image"));
    auto* image = new QLabel(holder);
    if (attachment.thumbnail && !attachment.thumbnail->isNull()) {
      // Scales to a height of 100 with the proportions kept: a 400 by 200 thumbnail becomes 200 by
      // 100.
      const QPixmap pm = QPixmap::fromImage(attachment.thumbnail->scaledToHeight(100, Qt::SmoothTransformation));
      image->setPixmap(pm);
      image->setFixedSize(pm.size());
    } else {
      // A missing thumbnail affects only the display; the attachment still counts towards the
      // limits and is sent.
      image->setPixmap(Icons::pixmap("photo", 28, color(ColorRole::secondaryText, this)));
      image->setAlignment(Qt::AlignCenter);
      image->setFixedSize(60, 100);
    }
    image->setStyleSheet(QStringLiteral("border: 1px solid palette(mid); border-radius: 8px;"));
    holder->setFixedSize(image->size());
    auto* remove = new QToolButton(holder);
    remove->setObjectName(QStringLiteral("help-feedback-remove-image"));
    remove->setAccessibleName(QStringLiteral("Remove"));
    remove->setToolTip(QStringLiteral("Remove"));
    remove->setIcon(Icons::icon("xmark.circle.fill", FixedColor::onScrim));
    remove->setAutoRaise(true);
    remove->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 10px; }").arg(cssColor(FixedColor::scrim)));
    remove->setFixedSize(20, 20);
    // Needs the holder's final width, so the fixed size is set first. In a holder 200 wide the
    // 20-pixel button sits at 176, leaving 4 pixels on the right as at the top.
    remove->move(holder->width() - 24, 4);
    remove->setEnabled(!sending);
    // Copied because the attachment belongs to the model's list, which may have been replaced by
    // the time of the click.
    const QUuid id = attachment.id;
    connect(remove, &QToolButton::clicked, this, [this, id] { model_->remove(id); });
    images_->addWidget(holder);
  }
  // One spinner stands for all running batches, whatever their number.
  if (loading > 0) {
    auto* spinner = new QProgressBar();
    spinner->setObjectName(QStringLiteral("help-feedback-image-loading"));
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 100);
    spinner->setOrientation(Qt::Vertical);
    images_->addWidget(spinner);
  }
  // The loop above removed the previous stretch as well, so it is added anew to keep the images at
  // the left.
  images_->addStretch(1);
  imageRow_->setVisible(!attachments.empty() || loading > 0);

  const auto& errorText = model_->error.get();
  error_->setVisible(errorText.has_value());
  if (errorText) error_->setText(QString::fromStdString(*errorText).toHtmlEscaped());
  sent_->setVisible(model_->sentAt.get().has_value());
}

void HelpFeedbackView::paste() {
  // A copy of the clipboard's offer, which may vanish while it is read.
  const auto mime = clipboardSnapshot();
  auto payloads = helpImagesOf(mime.get());
  // A clipboard with neither a readable local file nor an image does nothing and shows no message.
  if (!payloads.empty()) model_->addImages(std::move(payloads));
}

void HelpFeedbackView::pickPhotos() {
  // Cancelling the dialog returns an empty list, which leads to no payloads and no call to the
  // model.
  const QStringList files = QFileDialog::getOpenFileNames(this, QStringLiteral("Add Photos"), FileDialogFolder::folder(),
                                                          QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.bmp *.webp *.heic *.tiff)"));
  FileDialogFolder::chosen(files);
  std::vector<QByteArray> payloads;
  // At most ten per pick; an item that cannot be read is skipped without a message.
  for (const QString& path : files.mid(0, static_cast<int>(HelpFeedbackModel::maxAttachments))) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) payloads.push_back(file.readAll());
  }
  if (!payloads.empty()) model_->addImages(std::move(payloads));
}

// Judges by the offered formats only, without reading anything. A dragged web link is therefore
// accepted here and turned down in dropEvent(), where no payload results from it.
void HelpFeedbackView::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasImage() || event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void HelpFeedbackView::dropEvent(QDropEvent* event) {
  auto payloads = helpImagesOf(event->mimeData());
  // The emptiness test must come first, because the second operand moves the payloads away.
  if (payloads.empty() || !model_->drop(std::move(payloads))) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void HelpFeedbackView::reject() {
  // Escape and the window's close button close the sheet only while no send runs.
  if (model_->sending.get()) return;
  QDialog::reject();
}

void HelpFeedbackView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Puts the cursor in the message box rather than the subject field, which comes first in the
  // layout.
  message_->setFocus(Qt::OtherFocusReason);
}

}  // namespace orvek

#include "moc_HelpFeedbackView.cpp"
