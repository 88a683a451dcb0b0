#include "App/TellDrevan/TellDrevanWindow.h"

#include <fstream>

#include <QtCore/QBuffer>
#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeySequence>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/FileDialogFolder.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Networking/Clipboard.h"
#include "App/Composer/ImageAttachment.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Widgets/WidgetDisposal.h"
#include "Platform/Widgets/Desktop.h"

namespace orvek::TellDrevan {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A checkbox drawn as a plain button whose symbol shows the state.
QPushButton* makeCheckbox(const QString& title, const QString& objectName, QWidget* parent) {
  auto* box = new QPushButton(title, parent);
  box->setObjectName(objectName);
  box->setFlat(true);
  box->setCheckable(true);
  box->setFocusPolicy(Qt::StrongFocus);
  return box;
}

void showCheckbox(QPushButton* box, bool on, const QColor& ink) {
  box->setChecked(on);
  box->setIcon(Icons::icon(on ? "checkmark.square.fill" : "square", ink));
  box->setAccessibleDescription(on ? QStringLiteral("On") : QStringLiteral("Off"));
}

std::string minutesSeconds(double seconds) {
  const int total = static_cast<int>(seconds);
  char text[16];
  std::snprintf(text, sizeof text, "%d:%02d", total / 60, total % 60);
  return text;
}

}  // namespace

Composer::Composer(std::shared_ptr<Model> model, std::function<void()> close, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), close_(std::move(close)) {
  setObjectName(QStringLiteral("tell-drevan-sheet"));
  setAcceptDrops(true);
  setMinimumSize(420, 420);
  openURL = [this](const QUrl& url) { platform::openOrExplain(url, "the conversation", this); };
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  outer->setSpacing(Metrics::none);

  main_ = new QStackedWidget(this);
  outer->addWidget(main_, 1);

  // The form.
  auto* scroll = new QScrollArea(main_);
  scroll->setObjectName(QStringLiteral("tell-drevan-form"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* form = new QWidget(scroll);
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(Metrics::larger, Metrics::large, Metrics::larger, Metrics::large);
  column->setSpacing(Metrics::roomy);

  auto* noteBox = new QWidget(form);
  auto* noteLayout = new QVBoxLayout(noteBox);
  noteLayout->setContentsMargins(Metrics::noMargins);
  note_ = new QPlainTextEdit(noteBox);
  note_->setObjectName(QStringLiteral("tell-drevan-note"));
  note_->setAccessibleName(QStringLiteral("Note"));
  note_->setMinimumHeight(150);
  note_->setTabChangesFocus(true);
  setAppFont(note_, AppFont::body());
  noteLayout->addWidget(note_);
  prompt_ = new QLabel(QStringLiteral("What should Drevan change?"), note_->viewport());
  prompt_->setObjectName(QStringLiteral("tell-drevan-prompt"));
  prompt_->setAttribute(Qt::WA_TransparentForMouseEvents);
  prompt_->move(5, 5);
  setAppFont(prompt_, AppFont::body());
  setTextRole(prompt_, ColorRole::tertiaryText);
  connect(note_, &QPlainTextEdit::textChanged, this, [this] {
    const std::string text = note_->toPlainText().toStdString();
    if (text != model_->text.peek()) model_->text.set(text);
  });
  column->addWidget(noteBox);

  auto* stripScroll = new QScrollArea(form);
  stripScroll->setObjectName(QStringLiteral("tell-drevan-attachments"));
  stripScroll->setFrameShape(QFrame::NoFrame);
  stripScroll->setWidgetResizable(true);
  stripScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  stripScroll->setFixedHeight(128);
  strip_ = stripScroll;
  auto* stripContent = new QWidget(stripScroll);
  stripRow_ = new QHBoxLayout(stripContent);
  stripRow_->setContentsMargins(Metrics::none, Metrics::tight, Metrics::none, Metrics::tight);
  stripRow_->setSpacing(Metrics::medium);
  stripRow_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  stripScroll->setWidget(stripContent);
  column->addWidget(stripScroll);

  controls_ = new QWidget(form);
  auto* controlsRow = new QHBoxLayout(controls_);
  controlsRow->setContentsMargins(Metrics::noMargins);
  controlsRow->setSpacing(Metrics::medium);
  auto* photos = new QPushButton(Icons::icon("photo.on.rectangle"), QStringLiteral("Photos"), controls_);
  photos->setObjectName(QStringLiteral("tell-drevan-photos"));
  connect(photos, &QPushButton::clicked, this, [this] { pickPhotos(); });
  auto* pasteButton = new QPushButton(Icons::icon("doc.on.doc"), QStringLiteral("Paste"), controls_);
  pasteButton->setObjectName(QStringLiteral("tell-drevan-paste"));
  connect(pasteButton, &QPushButton::clicked, this, [this] { paste(); });
  screenshotBox_ = makeCheckbox(QStringLiteral("Screenshot"), QStringLiteral("tell-drevan-include-screenshot"), controls_);
  connect(screenshotBox_, &QPushButton::clicked, this,
          [this] { model_->includeScreenshot.set(!model_->includeScreenshot.peek()); });
  monoThreadBox_ = makeCheckbox(QStringLiteral("Mono-thread"), QStringLiteral("tell-drevan-mono-thread"), controls_);
  connect(monoThreadBox_, &QPushButton::clicked, this, [this] { model_->setMonoThread(!model_->monoThread()); });
  controlsRow->addWidget(photos);
  controlsRow->addWidget(pasteButton);
  controlsRow->addStretch(1);
  controlsRow->addWidget(screenshotBox_);
  controlsRow->addWidget(monoThreadBox_);
  column->addWidget(controls_);

  error_ = new QLabel(form);
  error_->setObjectName(QStringLiteral("tell-drevan-error"));
  error_->setWordWrap(true);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setAppFont(error_, AppFont::footnote());
  setTextRole(error_, ColorRole::error);
  column->addWidget(error_);

  status_ = new QLabel(form);
  status_->setObjectName(QStringLiteral("tell-drevan-status"));
  status_->setWordWrap(true);
  setAppFont(status_, AppFont::footnote());
  setTextRole(status_, ColorRole::secondaryText);
  column->addWidget(status_);
  column->addStretch(1);
  scroll->setWidget(form);
  main_->addWidget(scroll);

  // The confirmation.
  auto* done = new QWidget(main_);
  done->setObjectName(QStringLiteral("tell-drevan-sent"));
  auto* doneColumn = new QVBoxLayout(done);
  doneColumn->setContentsMargins(Metrics::sheet, Metrics::sheet, Metrics::sheet, Metrics::sheet);
  doneColumn->setSpacing(Metrics::roomy);
  doneColumn->addStretch(1);
  auto* check = new QLabel(done);
  check->setAlignment(Qt::AlignCenter);
  check->setPixmap(Icons::icon("checkmark.circle.fill", color(ColorRole::success, this)).pixmap(56, 56));
  doneColumn->addWidget(check);
  auto* title = new QLabel(QStringLiteral("Sent to Drevan"), done);
  title->setAlignment(Qt::AlignCenter);
  setAppFont(title, AppFont::title2().withWeight(AppFont::Weight::bold));
  doneColumn->addWidget(title);
  detail_ = new QLabel(done);
  detail_->setObjectName(QStringLiteral("tell-drevan-sent-detail"));
  detail_->setAlignment(Qt::AlignCenter);
  detail_->setWordWrap(true);
  setTextRole(detail_, ColorRole::secondaryText);
  doneColumn->addWidget(detail_);
  doneColumn->addSpacing(6);
  auto* openButton = new QPushButton(QStringLiteral("Open the Conversation"), done);
  openButton->setObjectName(QStringLiteral("tell-drevan-open"));
  connect(openButton, &QPushButton::clicked, this, [this] {
    const Phase& phase = model_->phase.peek();
    if (phase.kind == Phase::Kind::sent && openURL) openURL(phase.conversation);
  });
  doneColumn->addWidget(openButton, 0, Qt::AlignHCenter);
  doneColumn->addStretch(1);
  main_->addWidget(done);

  divider_ = new QWidget(this);
  divider_->setFixedHeight(1);
  outer->addWidget(divider_);

  auto* footer = new QWidget(this);
  auto* footerRow = new QHBoxLayout(footer);
  footerRow->setContentsMargins(Metrics::regular, Metrics::regular, Metrics::regular, Metrics::regular);
  footerRow->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), footer);
  cancel_->setObjectName(QStringLiteral("tell-drevan-cancel"));
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (close_) close_();
  });
  send_ = new QPushButton(Icons::icon("paperplane.fill"), QStringLiteral("Send"), footer);
  send_->setObjectName(QStringLiteral("tell-drevan-send"));
  send_->setDefault(true);
  connect(send_, &QPushButton::clicked, this, [this] { startSend(); });
  footerRow->addWidget(cancel_);
  footerRow->addWidget(send_);
  outer->addWidget(footer);

  // Escape closes the window through the dialog's own reject.
  auto* commandReturn = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
  connect(commandReturn, &QShortcut::activated, this, [this] { startSend(); });

  platform::observeRendering(this, [this] { render(); });
}

void Composer::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Symbols and the divider take their colours from the palette.
  if (event->type() == QEvent::PaletteChange) render();
}

void Composer::render() {
  divider_->setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(color(ColorRole::separator, this))));
  const Phase phase = model_->phase.get();
  const bool sending = phase.kind == Phase::Kind::sending;
  const std::string& text = model_->text.get();
  if (note_->toPlainText().toStdString() != text) note_->setPlainText(qs(text));
  prompt_->setVisible(text.empty());
  note_->setEnabled(!sending);
  controls_->setEnabled(!sending);
  main_->setCurrentIndex(phase.kind == Phase::Kind::sent ? 1 : 0);
  renderStrip();
  bool hasScreenshot = false;
  for (const auto& a : model_->attachments.get()) hasScreenshot |= a.isScreenshot;
  screenshotBox_->setVisible(hasScreenshot);
  const QColor ink = color(ColorRole::primaryText, this);
  showCheckbox(screenshotBox_, model_->includeScreenshot.get(), ink);
  showCheckbox(monoThreadBox_, model_->monoThread(), ink);
  const auto& error = model_->error.get();
  error_->setVisible(error.has_value());
  if (error) error_->setText(QStringLiteral("\u26A0 ") + qs(*error));
  status_->setText(sending ? qs(phase.status) : qs(model_->destinationText()));
  setTextRole(status_, sending ? ColorRole::primaryText : ColorRole::secondaryText);
  const std::string cwd = model_->config.get().cwd;
  detail_->setText(model_->monoThread() ? QStringLiteral("Your note is in the mono-thread.")
                                        : QStringLiteral("A new conversation is starting in %1.")
                                              .arg(cwd.empty() ? QStringLiteral("the repo") : qs(cwd)));
  cancel_->setText(phase.kind == Phase::Kind::sent ? QStringLiteral("Done") : QStringLiteral("Cancel"));
  send_->setVisible(phase.kind != Phase::Kind::sent);
  send_->setEnabled(model_->canSend());
}

void Composer::renderStrip() {
  while (QLayoutItem* item = stripRow_->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      platform::discardLater(old);  // gone from the picture now; deleted once control is back in the event loop
    }
    delete item;
  }
  const auto& attachments = model_->attachments.get();
  const int loading = model_->loading.get();
  const bool includeScreenshot = model_->includeScreenshot.get();
  const bool sending = model_->phase.get().kind == Phase::Kind::sending;
  strip_->setVisible(!attachments.empty() || loading > 0);
  QWidget* row = stripRow_->parentWidget();
  for (const auto& a : attachments) {
    auto* tile = new QToolButton(row);
    tile->setObjectName(a.isScreenshot ? QStringLiteral("tell-drevan-screenshot-tile")
                                       : QStringLiteral("tell-drevan-attachment"));
    tile->setFixedHeight(120);
    tile->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 8px; padding: 1px; }")
                            .arg(cssColor(color(ColorRole::separator, this))));
    if (a.thumbnail && !a.thumbnail->isNull()) {
      QPixmap pixmap = QPixmap::fromImage(a.thumbnail->scaledToHeight(116, Qt::SmoothTransformation));
      tile->setIcon(pixmap);
      tile->setIconSize(pixmap.size());
      tile->setFixedWidth(pixmap.width() + 4);
    } else if (a.kind == Attachment::Kind::audio) {
      tile->setText(QStringLiteral("Voice recording\n") + qs(minutesSeconds(a.duration)));
      tile->setObjectName(QStringLiteral("tell-drevan-voice-attachment"));
      tile->setFixedWidth(90);
    } else {
      tile->setIcon(Icons::icon(a.kind == Attachment::Kind::video ? "play.circle.fill" : "photo"));
      tile->setIconSize(QSize(32, 32));
      tile->setFixedWidth(60);
    }
    if (a.isScreenshot && !includeScreenshot) {
      // Left out of the note: drawn at 0.3 opacity.
      auto* dim = new QGraphicsOpacityEffect(tile);
      dim->setOpacity(0.3);
      tile->setGraphicsEffect(dim);
    }
    tile->setAccessibleName(a.isScreenshot ? QStringLiteral("Screenshot")
                                           : (a.kind == Attachment::Kind::video ? QStringLiteral("Video")
                                                                                : QStringLiteral("Image")));
    if (a.isScreenshot) {
      connect(tile, &QToolButton::clicked, this,
              [this] { model_->includeScreenshot.set(!model_->includeScreenshot.peek()); });
    } else {
      auto* remove = new QToolButton(tile);
      remove->setObjectName(QStringLiteral("tell-drevan-remove-image"));
      remove->setAccessibleName(QStringLiteral("Remove"));
      remove->setToolTip(QStringLiteral("Remove"));
      remove->setIcon(Icons::icon("xmark.circle.fill"));
      remove->setAutoRaise(true);
      remove->setEnabled(!sending);
      remove->move(tile->width() - 24, 4);
      const QUuid id = a.id;
      connect(remove, &QToolButton::clicked, this, [this, id] { model_->removeAttachment(id); });
    }
    stripRow_->addWidget(tile);
    tile->show();
  }
  for (int i = 0; i < loading; ++i) {
    auto* spinner = new QProgressBar(row);
    spinner->setObjectName(QStringLiteral("tell-drevan-loading"));
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(90, 120);
    stripRow_->addWidget(spinner);
    spinner->show();
  }
}

void Composer::startSend() {
  if (!model_->canSend()) return;
  // The send keeps the model, not this sheet: it finishes even when the window closes.
  auto model = model_;
  [](std::shared_ptr<Model> m) -> QCoro::Task<void> {
    auto sending = m->send();
    co_await std::move(sending);
  }(model);
}

void Composer::pickPhotos() {
  std::vector<std::filesystem::path> files;
  if (pick) {
    files = pick();
  } else {
    const QStringList chosen = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Photos"), FileDialogFolder::folder(),
        QStringLiteral("Images and videos (*.png *.jpg *.jpeg *.gif *.heic *.webp *.bmp *.mov *.mp4 *.m4v *.webm *.mkv)"));
    FileDialogFolder::chosen(chosen);
    for (const QString& file : chosen) files.emplace_back(file.toStdString());
  }
  if (files.size() > 6) files.resize(6);
  if (files.empty()) return;
  auto model = model_;
  [](std::shared_ptr<Model> m, std::vector<std::filesystem::path> f) -> QCoro::Task<void> {
    auto adding = m->addPicked(std::move(f));
    co_await std::move(adding);
  }(model, std::move(files));
}

void Composer::paste() {
  // A copy of the clipboard's offer, which may vanish while it is read.
  const auto mime = clipboardSnapshot();
  if (!mime) return;
  if (auto image = ImageFile::fromMimeData(*mime)) model_->addImages({image->data});
}

void Composer::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData() && ImageFile::fromMimeData(*event->mimeData())) event->acceptProposedAction();
}

void Composer::dropEvent(QDropEvent* event) {
  if (event->mimeData()) {
    if (auto image = ImageFile::fromMimeData(*event->mimeData())) model_->addImages({image->data});
  }
  event->acceptProposedAction();
}

void Composer::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!focusedOnce_) {
    focusedOnce_ = true;
    note_->setFocus(Qt::OtherFocusReason);
  }
}

// ---- The feature ----

std::string hardwareModel() {
  std::ifstream in("/sys/class/dmi/id/product_name");
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

Feature::Feature(Inputs inputs) : inputs_(std::move(inputs)) {}

Feature::~Feature() {
  if (window_) delete window_.data();
  // Picked movies were copied here for this run only.
  std::error_code ec;
  if (!inputs_.temporaryFolder.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(inputs_.temporaryFolder, ec)) {
      if (entry.path().filename().string().rfind("tell-drevan-", 0) == 0) std::filesystem::remove(entry.path(), ec);
    }
  }
}

std::shared_ptr<Model> Feature::makeModel(const Config& config, const std::optional<QByteArray>& screenshot,
                                          std::string context) {
  Model::Inputs in;
  in.config = config;
  in.context = std::move(context);
  in.net = inputs_.net;
  in.defaults = inputs_.defaults;
  in.hardware = hardwareModel;
  in.temporaryFolder = inputs_.temporaryFolder;
  auto model = std::make_shared<Model>(std::move(in));
  model->diagnostics.set(inputs_.timingReport ? inputs_.timingReport() : std::string());
  std::vector<Attachment> attachments;
  if (draft_) {
    model->text.set(draft_->text);
    for (const auto& a : draft_->attachments) {
      if (!a.isScreenshot) attachments.push_back(a);
    }
  }
  if (screenshot) {
    if (auto shot = Attachment::image(*screenshot, true)) attachments.insert(attachments.begin(), std::move(*shot));
  }
  model->attachments.setAlways(std::move(attachments));
  return model;
}

void Feature::open(QWidget* source) {
  if (window_) {
    window_->raise();
    window_->activateWindow();
    return;
  }
  if (opening_) return;
  auto config = inputs_.config();
  if (!config) return;
  opening_ = true;
  QWidget* from = source ? source->window() : nullptr;
  const bool dark = from && from->palette().color(QPalette::Window).lightnessF() < 0.5;
  std::optional<QByteArray> screenshot;
  if (from && from->isVisible()) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (from->grab().save(&buffer, "PNG")) screenshot = png;
  }
  opening_ = false;
  present(makeModel(*config, screenshot, dark ? "dark mode" : "light mode"), from);
}

void Feature::present(std::shared_ptr<Model> model, QWidget* source) {
  auto* window = new QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  window->setObjectName(QStringLiteral("tell-drevan-window"));
  window->setWindowTitle(QStringLiteral("Tell Drevan"));
  window->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(Metrics::noMargins);
  auto* composer = new Composer(model, [window] { window->close(); }, window);
  layout->addWidget(composer);
  window->resize(520, 540);
  if (source) {
    const QRect frame = source->frameGeometry();
    window->move(frame.center().x() - window->frameGeometry().width() / 2, frame.top() + 40);
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(260, 270));
  }
  QObject::connect(window, &QDialog::finished, window, [this, model] {
    // Kept for the next opening unless the note went out.
    if (model->phase.peek().kind == Phase::Kind::sent) {
      draft_.reset();
    } else {
      draft_ = Draft{model->text.peek(), model->attachments.peek()};
    }
    if (model_ == model) model_.reset();
  });
  window_ = window;
  model_ = model;
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace orvek::TellDrevan
