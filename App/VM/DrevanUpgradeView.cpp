/*
 * Builds the widgets of the agent upgrade sheet once and then shows, hides and fills them from the
 * model's observed values. build() lays out the sections and records the widgets in Parts;
 * render() maps the model's current state onto them, and renderCommits() rebuilds the changelog
 * rows when the commit list differs from the one last drawn. Clicks never change the widgets'
 * state by hand: they start work on the model, whose new values come back through render(). That
 * work holds the model and not the view, so it may outlive the dialog, while the first load on
 * showing goes through the view's own tasks_.
 */
#include "App/VM/DrevanUpgradeView.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QShowEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "Platform/Cancellation.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Widgets/Desktop.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

// The bytes are read as UTF-8, so text from the agent and the model must be UTF-8.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// A rounded fill, resolved from the palette at each paint so it follows a change of the colour scheme: a colour role,
// or (without one) the palette's base, the fill of a grouped form's rows.
class GroupedPanel : public QWidget {
 public:
  GroupedPanel(std::optional<ColorRole> role, int radius, QWidget* parent)
      : QWidget(parent), role_(role), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    // Without antialiasing the rounded corners would show stepped edges.
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(path, role_ ? color(*role_, palette()) : palette().color(QPalette::Base));
  }

 private:
  std::optional<ColorRole> role_;
  int radius_;
};

QLabel* textLabel(const QString& text, const AppFont& font, ColorRole role, QWidget* parent,
                  const QString& objectName = {}) {
  auto* label = new QLabel(text, parent);
  // Plain text is set explicitly because QLabel otherwise guesses the format: a commit message or
  // an error that contains tags would be rendered as HTML instead of being shown as it came.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  setAppFont(label, font);
  setTextRole(label, role);
  // Without a name the label keeps Qt's empty object name, so it can't be found through
  // findChild().
  if (!objectName.isEmpty()) label->setObjectName(objectName);
  return label;
}

// A symbol before a text, both in the role's colour.
QWidget* symbolLabel(std::string_view symbol, const QString& text, const AppFont& font, ColorRole role,
                     QWidget* parent, const QString& objectName) {
  auto* box = new QWidget(parent);
  box->setObjectName(objectName);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::snug);
  auto* icon = new QLabel(box);
  // The symbol is drawn into a pixmap here, with the colour the parent's palette gives at this
  // moment; GroupedPanel in contrast looks its colour up in each paint.
  icon->setPixmap(Icons::pixmap(symbol, 14, color(role, parent)));
  icon->setFixedSize(16, 16);
  row->addWidget(icon, 0, Qt::AlignTop);
  // The text label is named after the box plus "-text". build() finds the browser success label by
  // that name, so the suffix must stay the same in both places.
  row->addWidget(textLabel(text, font, role, box, objectName + QStringLiteral("-text")), 1);
  return box;
}

QProgressBar* busyIndicator(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  // A range of 0 to 0 puts QProgressBar in its indeterminate mode, which shows activity without a
  // percentage.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(40, 8);
  return bar;
}

// A full-width button whose centred label is its text, or a busy indicator, 4 points and the busy text.
struct BusyButton {
  // The button owns the other two widgets through Qt's parent tree; the struct holds plain
  // pointers and can be copied freely.
  QPushButton* button = nullptr;
  QProgressBar* indicator = nullptr;
  QLabel* text = nullptr;

  // The button's own text stays empty. Its content is a layout inside the button, because a
  // QPushButton can't show a progress bar next to its text. `prominent` only picks the text
  // colour.
  static BusyButton make(const QString& objectName, bool prominent, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    // In a QDialog push buttons are auto-default unless told otherwise, and Enter pressed
    // elsewhere in the sheet could then start this button's work.
    button->setAutoDefault(false);
    button->setMinimumHeight(30);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(Metrics::regular, Metrics::small, Metrics::regular, Metrics::small);
    row->setSpacing(Metrics::small);
    auto* indicator = busyIndicator(button);
    auto* text = new QLabel(button);
    text->setObjectName(objectName + QStringLiteral("-text"));
    text->setTextFormat(Qt::PlainText);
    // The label covers part of the button. With this attribute a click on the text goes to the
    // button beneath instead of stopping at the label.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    setAppFont(text, AppFont::body().withWeight(AppFont::Weight::semibold));
    setTextRole(text, prominent ? ColorRole::accent : ColorRole::primaryText);
    // Equal stretches on both sides keep the content centred; a hidden indicator takes no room, so
    // the idle text is centred alone.
    row->addStretch(1);
    row->addWidget(indicator, 0, Qt::AlignVCenter);
    row->addWidget(text, 0, Qt::AlignVCenter);
    row->addStretch(1);
    return {button, indicator, text};
  }

  // Sets the enabled state and the content but not whether the button is visible; render() decides
  // that separately. A busy button is disabled, so the same work can't be started twice from it.
  void show(bool busy, const QString& idle, const QString& working) {
    button->setEnabled(!busy);
    indicator->setVisible(busy);
    text->setText(busy ? working : idle);
    // The button has no text of its own, so assistive tools would find it nameless without this.
    // It follows the label, so the busy text is announced too.
    button->setAccessibleName(text->text());
  }
};

}  // namespace

// A row of the changelog: the commit's message (at most three lines) over its short sha; a link to the commit.
class CommitLink : public QWidget {
 public:
  CommitLink(const DrevanCommitInfo& commit, std::optional<QUrl> url, std::function<void(const QUrl&)> open,
             QWidget* parent)
      : QWidget(parent), url_(std::move(url)), open_(std::move(open)) {
    setObjectName(QStringLiteral("drevan-upgrade-commit-") + qs(commit.sha));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Metrics::none, Metrics::tight, Metrics::none, Metrics::tight);
    column->setSpacing(Metrics::tight);
    // Cuts at line breaks: a message of five lines keeps its first three, and one of two lines is
    // kept whole, since mid() stops at the end of the list.
    const QStringList lines = qs(commit.message).split(QLatin1Char('\n'));
    auto* message = textLabel(lines.mid(0, 3).join(QLatin1Char('\n')), AppFont::callout(), ColorRole::primaryText,
                              this, QStringLiteral("drevan-upgrade-commit-message"));
    // The cut above counts line breaks only, while a long line also wraps. The height limit covers
    // that case: with a line spacing of 16 the label gets at most 16 * 3 + 2 = 50 pixels.
    message->setMaximumHeight(message->fontMetrics().lineSpacing() * 3 + 2);
    column->addWidget(message);
    column->addWidget(textLabel(qs(DrevanUpgradeModel::shortSha(commit.sha)), AppFont::caption().monospaced(),
                                ColorRole::secondaryText, this, QStringLiteral("drevan-upgrade-commit-sha")));
    // A commit without a web address stays plain text: no hand cursor, no keyboard focus and no
    // tooltip, so it doesn't look like a link.
    if (url_) {
      setCursor(Qt::PointingHandCursor);
      setFocusPolicy(Qt::StrongFocus);
      setToolTip(plainToolTip(url_->toString()));
      setAccessibleName(message->text());
    }
  }

 protected:
  // The message and sha labels have no text interaction, so they ignore mouse events and Qt passes
  // them up to this row; a click on the text therefore arrives here as well.
  void mouseReleaseEvent(QMouseEvent* event) override {
    QWidget::mouseReleaseEvent(event);
    activate();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
      // Returning here leaves the key event accepted. Passed on to QWidget it would be ignored and
      // travel up to the dialog, where Enter can press a default button.
      activate();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  void activate() {
    // Rows without an address still receive clicks, so the address has to be checked before it is
    // read.
    if (url_ && open_) open_(*url_);
  }
  std::optional<QUrl> url_;
  std::function<void(const QUrl&)> open_;
};

// Plain pointers into the dialog's widget tree; Qt's parents own the widgets. build() must set
// every one of them, since render() uses them without a null check.
struct DrevanUpgradeView::Parts {
  QPushButton* refresh = nullptr;
  QWidget* checking = nullptr;
  QWidget* failed = nullptr;
  QLabel* failedText = nullptr;
  QWidget* statusSection = nullptr;
  QWidget* versions = nullptr;

  // Status.
  QWidget* upgradeControls = nullptr;
  // The waiting row and the upgrade button take turns: the row is visible once an upgrade has
  // started, the button until then.
  QWidget* waiting = nullptr;
  QLabel* waitingText = nullptr;
  QLabel* upgradeError = nullptr;
  BusyButton upgrade{};
  QWidget* reinstall = nullptr;
  // The success line and the offer exclude each other; the offer holds the warning, the error, the
  // install button and the manual command.
  QWidget* reinstallDone = nullptr;
  QWidget* reinstallOffer = nullptr;
  QLabel* reinstallError = nullptr;
  BusyButton install{};
  // Takes the place of the install button when the VM's name is empty, because the service needs a
  // name to install to.
  QWidget* manual = nullptr;
  QWidget* upToDate = nullptr;

  QWidget* autoSection = nullptr;
  QCheckBox* autoToggle = nullptr;

  // The browser has two separate sections, this one and browserUpToDateSection, because they sit
  // on different sides of the "Drevan" section. Each has its own value labels, filled from the
  // same fields.
  QWidget* browserUpgradeSection = nullptr;
  QLabel* browserError = nullptr;
  QWidget* browserSuccess = nullptr;
  QLabel* browserSuccessText = nullptr;
  BusyButton browserButton{};
  QLabel* browserCurrent = nullptr;
  QWidget* browserLatestRow = nullptr;
  QLabel* browserLatest = nullptr;

  QLabel* current = nullptr;
  QWidget* builtRow = nullptr;
  QLabel* built = nullptr;
  QWidget* latestRow = nullptr;
  QLabel* latest = nullptr;
  QWidget* releasedRow = nullptr;
  QLabel* released = nullptr;
  // An error reported inside a version answer. failedText in contrast is for a check that brought
  // no answer at all.
  QLabel* agentError = nullptr;

  QWidget* browserUpToDateSection = nullptr;
  QLabel* upToDateCurrent = nullptr;
  QWidget* upToDateLatestRow = nullptr;
  QLabel* upToDateLatest = nullptr;

  QWidget* changelogSection = nullptr;
  QWidget* commitsLoading = nullptr;
  QWidget* commitList = nullptr;
  // The layout of commitList, emptied and refilled by renderCommits(); its rows are the only
  // widgets replaced after build().
  QVBoxLayout* commitRows = nullptr;
  QLabel* noCommits = nullptr;
  QLabel* compare = nullptr;
};

// Builds the model and hands it to the other constructor. The repository address and the app
// context are not named here, so they keep the defaults from Inputs.
DrevanUpgradeView::DrevanUpgradeView(std::shared_ptr<APIClient> api, std::string drevanURL, std::string vmName,
                                     std::function<void()> onUpgradeComplete, QWidget* parent)
    : DrevanUpgradeView(DrevanUpgradeModel::make({.api = std::move(api),
                                                  .drevanURL = std::move(drevanURL),
                                                  .vmName = std::move(vmName),
                                                  .onUpgradeComplete = std::move(onUpgradeComplete)}),
                        parent) {}

DrevanUpgradeView::DrevanUpgradeView(std::shared_ptr<DrevanUpgradeModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), parts_(std::make_shared<Parts>()) {
  // The link handlers look openURL up at the time of the click and test it first, so a function
  // assigned later takes effect and an empty one makes links do nothing.
  openURL = [this](const QUrl& url) { platform::openOrExplain(url, "the link", this); };
  build();
}

void DrevanUpgradeView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for example when a minimised window is
  // restored. Together with appeared_ this limits the first load to once per dialog, even if it is
  // hidden and shown again.
  if (appeared_ || event->spontaneous()) return;
  appeared_ = true;
  const auto model = model_;
  tasks_.start([this, model]() -> QCoro::Task<void> { co_await tasks_.guard(model->appear()); });
}

// Runs work that may go on after the dialog is gone, such as the wait of up to 60 seconds for the
// agent. `work` must therefore capture values only: neither `this` nor a widget.
void DrevanUpgradeView::startDetached(std::function<QCoro::Task<void>(DrevanUpgradeModel&)> work) {
  // The task keeps the model alive; it never touches the view.
  platform::TaskHandle<void>::start([model = model_, work = std::move(work)]() -> QCoro::Task<void> {
    // Awaiting the work inside this task keeps the captured model alive until the work ends, so
    // the reference handed to it stays valid throughout.
    co_await work(*model);
  });
}

// Runs once, from the constructor. Each section() call appends to the sheet's body, so the order
// of the blocks below is the order on screen.
void DrevanUpgradeView::build() {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("drevan-upgrade-sheet"),
                             .title = tr("Drevan Version"),
                             .header = SheetHeader::toolbar,
                             .titleObjectName = QStringLiteral("drevan-upgrade-title"),
                             .scrolls = true,
                             .scrollObjectName = QStringLiteral("drevan-upgrade-scroll"),
                             .bodySpacing = 6,
                             .minimumWidth = 480,
                             .width = 560,
                             .height = 600});
  Parts& p = *parts_;
  QWidget* body = sheet.bodyWidget();
  QVBoxLayout* layout = sheet.body();

  sheet.addCancelButton(tr("Done"), QStringLiteral("drevan-upgrade-done"));
  // An icon-only button: its text is empty, so the tooltip and the accessible name below carry its
  // meaning.
  p.refresh = sheet.addPrimaryButton(QString(), QStringLiteral("drevan-upgrade-refresh"));
  p.refresh->setIcon(Icons::icon("arrow.clockwise"));
  p.refresh->setToolTip(tr("Check again"));
  p.refresh->setAccessibleName(tr("Check again"));
  // Keeps Enter from triggering a new check while the focus is elsewhere in the sheet.
  p.refresh->setAutoDefault(false);
  connect(p.refresh, &QPushButton::clicked, this,
          [this] { startDetached([](DrevanUpgradeModel& m) { return m.load(true); }); });

  // A section: its header above a grouped panel of rows.
  const auto section = [&](const QString& title, const QString& objectName, QWidget** box) -> QVBoxLayout* {
    // `box` receives this outer holder, not the panel, so hiding it takes the header along. The
    // returned layout is the panel's, where the caller adds its rows. An empty title gives no
    // header.
    auto* holder = new QWidget(body);
    holder->setObjectName(objectName);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(Metrics::none, Metrics::snug, Metrics::none, Metrics::none);
    column->setSpacing(Metrics::small);
    if (!title.isEmpty()) {
      column->addWidget(textLabel(title.toUpper(), AppFont::footnote(), ColorRole::secondaryText, holder));
    }
    auto* panel = new GroupedPanel(std::nullopt, 10, holder);
    auto* rows = new QVBoxLayout(panel);
    rows->setContentsMargins(Metrics::large, Metrics::medium, Metrics::large, Metrics::medium);
    rows->setSpacing(Metrics::compact);
    column->addWidget(panel);
    layout->addWidget(holder);
    *box = holder;
    return rows;
  };
  // A "Title    value" row.
  const auto valueRow = [](QVBoxLayout* rows, const QString& title, QLabel** value, const AppFont& font,
                           const QString& objectName) -> QWidget* {
    // Created without a parent on purpose of the layout: rows->addWidget() below reparents it to
    // the panel that carries the layout.
    auto* row = new QWidget();
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(Metrics::noMargins);
    line->addWidget(textLabel(title, AppFont::body(), ColorRole::primaryText, row));
    *value = textLabel(QString(), font, ColorRole::secondaryText, row, objectName);
    (*value)->setWordWrap(false);
    (*value)->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The value gets all the spare width and sits at the right edge. The wrapping that textLabel()
    // turns on is switched off for it, so a tag or date stays on one line.
    line->addWidget(*value, 1, Qt::AlignRight | Qt::AlignVCenter);
    (*value)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rows->addWidget(row);
    return row;
  };

  // Before the first answer.
  {
    QVBoxLayout* rows = section({}, QStringLiteral("drevan-upgrade-checking"), &p.checking);
    auto* row = new QHBoxLayout();
    row->addWidget(busyIndicator(p.checking));
    row->addWidget(textLabel(tr("Checking for updates\u2026"), AppFont::body(), ColorRole::secondaryText, p.checking), 1);
    rows->addLayout(row);
  }
  {
    QVBoxLayout* rows = section({}, QStringLiteral("drevan-upgrade-load-error"), &p.failed);
    p.failedText = textLabel(QString(), AppFont::body(), ColorRole::error, p.failed,
                             QStringLiteral("drevan-upgrade-load-error-text"));
    // Lets the user select the error and copy it.
    p.failedText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(p.failedText);
    auto* retry = new QPushButton(tr("Retry"), p.failed);
    retry->setObjectName(QStringLiteral("drevan-upgrade-retry"));
    retry->setAutoDefault(false);
    connect(retry, &QPushButton::clicked, this,
            [this] { startDetached([](DrevanUpgradeModel& m) { return m.load(true); }); });
    rows->addWidget(retry, 0, Qt::AlignLeft);
  }

  // Status.
  QVBoxLayout* status = section({}, QStringLiteral("drevan-upgrade-status"), &p.statusSection);
  // The panel holds three alternatives: upgrade controls, reinstall and up to date. All are built
  // here, and render() shows the one that matches the model's status.
  QWidget* statusSection = p.statusSection;
  {
    p.upgradeControls = new QWidget(statusSection);
    auto* column = new QVBoxLayout(p.upgradeControls);
    column->setContentsMargins(Metrics::noMargins);
    column->setSpacing(Metrics::snug);
    p.waiting = new QWidget(p.upgradeControls);
    p.waiting->setObjectName(QStringLiteral("drevan-upgrade-waiting"));
    auto* waitRow = new QHBoxLayout(p.waiting);
    waitRow->setContentsMargins(Metrics::noMargins);
    waitRow->setSpacing(Metrics::compact);
    waitRow->addWidget(busyIndicator(p.waiting));
    p.waitingText = textLabel(QString(), AppFont::body(), ColorRole::secondaryText, p.waiting,
                              QStringLiteral("drevan-upgrade-waiting-text"));
    waitRow->addWidget(p.waitingText, 1);
    column->addWidget(p.waiting);
    p.upgradeError = textLabel(QString(), AppFont::caption(), ColorRole::error, p.upgradeControls,
                               QStringLiteral("drevan-upgrade-error"));
    column->addWidget(p.upgradeError);
    p.upgrade = BusyButton::make(QStringLiteral("drevan-upgrade-button"), true, p.upgradeControls);
    connect(p.upgrade.button, &QPushButton::clicked, this, [this] {
      // Copies the answer on display at the click. The model may replace `info` while the upgrade
      // runs, but the wait needs the tag from before it to recognise that another version came
      // back.
      const auto shown = model_->info.peek();
      if (!shown) return;
      startDetached([shown = *shown](DrevanUpgradeModel& m) { return m.upgrade(shown); });
    });
    column->addWidget(p.upgrade.button);
    status->addWidget(p.upgradeControls);
  }
  {
    p.reinstall = new QWidget(statusSection);
    p.reinstall->setObjectName(QStringLiteral("drevan-upgrade-reinstall"));
    auto* column = new QVBoxLayout(p.reinstall);
    column->setContentsMargins(Metrics::noMargins);
    column->setSpacing(Metrics::compact);
    p.reinstallDone = symbolLabel("checkmark.circle", tr("Drevan reinstalled. It should reconnect shortly."),
                                  AppFont::callout(), ColorRole::success, p.reinstall,
                                  QStringLiteral("drevan-upgrade-reinstall-done"));
    column->addWidget(p.reinstallDone);
    p.reinstallOffer = new QWidget(p.reinstall);
    auto* offer = new QVBoxLayout(p.reinstallOffer);
    offer->setContentsMargins(Metrics::noMargins);
    offer->setSpacing(Metrics::compact);
    offer->addWidget(symbolLabel("exclamationmark.triangle", tr("This VM can't check for updates on its own."),
                                 AppFont::callout().withWeight(AppFont::Weight::semibold), ColorRole::warning,
                                 p.reinstallOffer, QStringLiteral("drevan-upgrade-reinstall-warning")));
    offer->addWidget(textLabel(tr("Orvek can install the current Drevan directly over SSH. This works even for old "
                                  "versions that can't upgrade themselves."),
                               AppFont::caption(), ColorRole::secondaryText, p.reinstallOffer));
    p.reinstallError = textLabel(QString(), AppFont::caption(), ColorRole::error, p.reinstallOffer,
                                 QStringLiteral("drevan-upgrade-reinstall-error"));
    p.reinstallError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    offer->addWidget(p.reinstallError);
    p.install = BusyButton::make(QStringLiteral("drevan-upgrade-server-install-button"), true, p.reinstallOffer);
    // Works like the upgrade button: the VM name and the shown answer are copied into the task,
    // since it can run longer than this dialog exists.
    connect(p.install.button, &QPushButton::clicked, this, [this] {
      const auto shown = model_->info.peek();
      if (!shown) return;
      startDetached([vm = model_->vmName(), shown = *shown](DrevanUpgradeModel& m) {
        return m.installViaService(vm, shown);
      });
    });
    offer->addWidget(p.install.button);
    p.manual = new QWidget(p.reinstallOffer);
    auto* manual = new QVBoxLayout(p.manual);
    manual->setContentsMargins(Metrics::noMargins);
    manual->setSpacing(Metrics::small);
    manual->addWidget(textLabel(tr("Run this from the Orvek shell:"), AppFont::caption(), ColorRole::secondaryText,
                                p.manual));
    auto* box = new GroupedPanel(ColorRole::groupedBackground, 8, p.manual);
    box->setObjectName(QStringLiteral("drevan-upgrade-manual-command"));
    auto* boxRow = new QVBoxLayout(box);
    boxRow->setContentsMargins(Metrics::compact, Metrics::compact, Metrics::compact, Metrics::compact);
    // The label is plain text, so "<vm>" appears literally; as rich text it would be taken for a
    // tag and vanish. The command isn't passed through tr(), because it must be typed exactly like
    // this.
    auto* command = textLabel(QStringLiteral("drevan install <vm>"), AppFont::caption().monospaced(),
                              ColorRole::primaryText, box, QStringLiteral("drevan-upgrade-manual-command-text"));
    command->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    boxRow->addWidget(command);
    manual->addWidget(box);
    offer->addWidget(p.manual);
    column->addWidget(p.reinstallOffer);
    status->addWidget(p.reinstall);
  }
  p.upToDate = symbolLabel("checkmark.circle", tr("Drevan is up to date."), AppFont::body(), ColorRole::secondaryText,
                           statusSection, QStringLiteral("drevan-upgrade-up-to-date"));
  status->addWidget(p.upToDate);

  // Auto-upgrade.
  {
    QVBoxLayout* rows = section({}, QStringLiteral("drevan-upgrade-auto"), &p.autoSection);
    p.autoToggle = new QCheckBox(tr("Auto-upgrade when idle"), p.autoSection);
    p.autoToggle->setObjectName(QStringLiteral("drevan-upgrade-auto-toggle"));
    setAppFont(p.autoToggle, AppFont::body());
    rows->addWidget(p.autoToggle);
    auto* note = textLabel(tr("Drevan checks daily and upgrades itself when no conversation is active."),
                           AppFont::caption(), ColorRole::secondaryText, p.autoSection);
    // Only the left margin is set, which indents the note beneath the checkbox.
    note->setContentsMargins(Metrics::sheet, Metrics::none, Metrics::none, Metrics::none);
    rows->addWidget(note);
    // `clicked` is not emitted by setChecked(), unlike `toggled`. Only the user's own change is
    // therefore saved, not the value render() writes into the box.
    connect(p.autoToggle, &QCheckBox::clicked, this, [this](bool on) {
      startDetached([on](DrevanUpgradeModel& m) { return m.setAutoUpgrade(on); });
    });
  }

  // Browser, while an update is there.
  {
    QVBoxLayout* rows = section(tr("Browser"), QStringLiteral("drevan-upgrade-browser"), &p.browserUpgradeSection);
    p.browserError = textLabel(QString(), AppFont::caption(), ColorRole::error, p.browserUpgradeSection,
                               QStringLiteral("drevan-upgrade-browser-error"));
    rows->addWidget(p.browserError);
    p.browserSuccess = symbolLabel("checkmark.circle", QString(), AppFont::caption(), ColorRole::success,
                                   p.browserUpgradeSection, QStringLiteral("drevan-upgrade-browser-success"));
    // symbolLabel() returns the box, but render() has to change the text inside it. The name must
    // match the box's name plus "-text"; otherwise this is null and render() would dereference it.
    p.browserSuccessText = p.browserSuccess->findChild<QLabel*>(QStringLiteral("drevan-upgrade-browser-success-text"));
    rows->addWidget(p.browserSuccess);
    p.browserButton = BusyButton::make(QStringLiteral("drevan-upgrade-browser-button"), false, p.browserUpgradeSection);
    connect(p.browserButton.button, &QPushButton::clicked, this,
            [this] { startDetached([](DrevanUpgradeModel& m) { return m.upgradeBrowser(); }); });
    rows->addWidget(p.browserButton.button);
    // The returned row is not kept, as "Current" is visible whenever its section is. Rows that
    // render() hides on their own, like "Latest" below, are stored in Parts.
    valueRow(rows, tr("Current"), &p.browserCurrent, AppFont::caption(), QStringLiteral("drevan-upgrade-browser-current"));
    p.browserLatestRow = valueRow(rows, tr("Latest"), &p.browserLatest, AppFont::caption(),
                                  QStringLiteral("drevan-upgrade-browser-latest"));
  }

  // Drevan.
  {
    QVBoxLayout* rows = section(tr("Drevan"), QStringLiteral("drevan-upgrade-versions"), &p.versions);
    QWidget* holder = p.versions;
    valueRow(rows, tr("Current"), &p.current, AppFont::body(), QStringLiteral("drevan-upgrade-current"));
    p.builtRow = valueRow(rows, tr("Built"), &p.built, AppFont::caption(), QStringLiteral("drevan-upgrade-built"));
    p.latestRow = valueRow(rows, tr("Latest"), &p.latest, AppFont::body(), QStringLiteral("drevan-upgrade-latest"));
    p.releasedRow =
        valueRow(rows, tr("Released"), &p.released, AppFont::caption(), QStringLiteral("drevan-upgrade-released"));
    // Sits below the version rows, so an error that came with the answer appears beside the
    // versions and doesn't replace them.
    p.agentError = textLabel(QString(), AppFont::caption(), ColorRole::error, holder,
                             QStringLiteral("drevan-upgrade-agent-error"));
    rows->addWidget(p.agentError);
  }

  // Browser, up to date.
  {
    QVBoxLayout* rows =
        section(tr("Browser"), QStringLiteral("drevan-upgrade-browser-current-section"), &p.browserUpToDateSection);
    valueRow(rows, tr("Current"), &p.upToDateCurrent, AppFont::body(),
             QStringLiteral("drevan-upgrade-browser-up-to-date-current"));
    p.upToDateLatestRow = valueRow(rows, tr("Latest"), &p.upToDateLatest, AppFont::body(),
                                   QStringLiteral("drevan-upgrade-browser-up-to-date-latest"));
    rows->addWidget(symbolLabel("checkmark.circle", tr("Browser is up to date."), AppFont::caption(),
                                ColorRole::secondaryText, p.browserUpToDateSection,
                                QStringLiteral("drevan-upgrade-browser-up-to-date")));
  }

  // Changelog.
  {
    QVBoxLayout* rows = section(tr("Changelog"), QStringLiteral("drevan-upgrade-changelog"), &p.changelogSection);
    // The loading row, the commit list and the "No commits found" text share this place; render()
    // shows exactly one of them.
    p.commitsLoading = new QWidget(p.changelogSection);
    p.commitsLoading->setObjectName(QStringLiteral("drevan-upgrade-changelog-loading"));
    auto* loadingRow = new QHBoxLayout(p.commitsLoading);
    loadingRow->setContentsMargins(Metrics::noMargins);
    loadingRow->addWidget(busyIndicator(p.commitsLoading));
    loadingRow->addWidget(textLabel(tr("Loading\u2026"), AppFont::body(), ColorRole::secondaryText, p.commitsLoading), 1);
    rows->addWidget(p.commitsLoading);
    p.commitList = new QWidget(p.changelogSection);
    p.commitList->setObjectName(QStringLiteral("drevan-upgrade-commits"));
    p.commitRows = new QVBoxLayout(p.commitList);
    p.commitRows->setContentsMargins(Metrics::noMargins);
    p.commitRows->setSpacing(Metrics::compact);
    rows->addWidget(p.commitList);
    p.noCommits = textLabel(tr("No commits found"), AppFont::body(), ColorRole::secondaryText, p.changelogSection,
                            QStringLiteral("drevan-upgrade-no-commits"));
    rows->addWidget(p.noCommits);
    p.compare = new QLabel(p.changelogSection);
    p.compare->setObjectName(QStringLiteral("drevan-upgrade-compare"));
    // Needs rich text to hold a link, unlike the labels from textLabel(). Whatever render() puts
    // in it must therefore be HTML-escaped.
    p.compare->setTextFormat(Qt::RichText);
    p.compare->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    p.compare->setFocusPolicy(Qt::StrongFocus);
    setAppFont(p.compare, AppFont::caption());
    // QLabel emits linkActivated because it isn't set to open links itself, so this link takes the
    // same route through openURL as the commit rows. Strict parsing leaves a malformed address
    // invalid instead of repairing it.
    connect(p.compare, &QLabel::linkActivated, this, [this](const QString& link) {
      if (openURL) openURL(QUrl(link, QUrl::StrictMode));
    });
    rows->addWidget(p.compare);
  }

  sheet.finish();
  setMaximumSize(680, 720);
  setMinimumHeight(360);

  // Has to stay the last step: render() uses every pointer in Parts, and the blocks above set
  // them.
  platform::observeRendering(this, [this] { render(); });
}

// Writes the complete state each time instead of tracking what changed, so it may run at any
// moment and as often as needed. It must not start any work on the model.
void DrevanUpgradeView::render() {
  Parts& p = *parts_;
  DrevanUpgradeModel& m = *model_;
  const auto& info = m.info.get();
  const bool loading = m.isLoading.get();
  const auto& loadError = m.loadError.get();
  p.refresh->setEnabled(!loading);
  // This panel and the next are for the time before the first answer: loading without info shows
  // "Checking", and a failure without info shows the error with Retry. During a later refresh info
  // is set, so the sections stay on screen and only the refresh button is disabled.
  p.checking->setVisible(loading && !info);
  p.failed->setVisible(!info && !loading && loadError.has_value());
  p.failedText->setText(qs(loadError.value_or(std::string())));

  const bool answered = info.has_value();
  p.statusSection->setVisible(answered);
  p.versions->setVisible(answered);
  p.autoSection->setVisible(answered && m.autoUpgradeLoaded.get());
  // `answered` comes first so that *info is read only when there is a value.
  p.browserUpgradeSection->setVisible(answered && DrevanUpgradeModel::showsBrowserUpgrade(*info));
  p.browserUpToDateSection->setVisible(answered && DrevanUpgradeModel::showsBrowserUpToDate(*info));
  p.changelogSection->setVisible(answered && DrevanUpgradeModel::showsChangelog(*info));
  // Everything below reads `info` directly and relies on this return. It comes after the
  // visibility calls, so the sections are already hidden when there is no answer.
  if (!answered) return;

  // Treats an empty string like a missing value, so an answer with an empty latest tag, for
  // example, gives no blank "Latest" row.
  const auto present = [](const std::optional<std::string>& text) { return text && !text->empty(); };

  // Status.
  const auto status = DrevanUpgradeModel::status(*info);
  p.upgradeControls->setVisible(status == DrevanUpgradeModel::Status::upgradeControls);
  p.reinstall->setVisible(status == DrevanUpgradeModel::Status::reinstall);
  p.upToDate->setVisible(status == DrevanUpgradeModel::Status::upToDate);
  const bool started = m.upgradeStarted.get();
  // upgradeStarted also stays set when the wait ends at its deadline, so the message row remains
  // and the button doesn't come back by itself at that point.
  p.waiting->setVisible(started);
  p.waitingText->setText(qs(m.restartStatusMessage.get()));
  const auto& refused = m.upgradeError.get();
  // A refused upgrade starts no wait, so the error is shown next to the button; once an upgrade
  // has started, an older error is hidden.
  p.upgradeError->setVisible(refused.has_value() && !started);
  p.upgradeError->setText(qs(refused.value_or(std::string())));
  p.upgrade.button->setVisible(!started);
  p.upgrade.show(m.upgrading.get(), tr("Upgrade Drevan"), tr("Upgrading\u2026"));

  const bool done = m.serverInstallDone.get();
  p.reinstallDone->setVisible(done);
  // After a finished install the whole offer goes, its button and any error included.
  p.reinstallOffer->setVisible(!done);
  const auto& installError = m.serverInstallError.get();
  p.reinstallError->setVisible(installError.has_value());
  p.reinstallError->setText(qs(installError.value_or(std::string())));
  const bool hasVM = !m.vmName().empty();
  p.install.button->setVisible(hasVM);
  p.install.show(m.serverInstalling.get(), tr("Upgrade Drevan via Orvek"), tr("Upgrading\u2026"));
  // Exactly one of the two is visible: the install button with a VM name, the command without one.
  p.manual->setVisible(!hasVM);

  // Auto-upgrade.
  {
    // Writing the model's value back must not look like a change to anything listening to the box.
    // This is also how the switch returns to its old position after a failed save. The blocker
    // ends with this block.
    const QSignalBlocker quiet(p.autoToggle);
    p.autoToggle->setChecked(m.autoUpgrade.get());
  }
  // Locked while a save is running, so a second value can't be sent before the first is settled.
  p.autoToggle->setEnabled(!m.autoUpgradeSaving.get());

  // Browser.
  const auto& browserError = m.headlessError.get();
  p.browserError->setVisible(browserError.has_value());
  p.browserError->setText(qs(browserError.value_or(std::string())));
  const auto& browserSuccess = m.headlessSuccess.get();
  p.browserSuccess->setVisible(browserSuccess.has_value());
  p.browserSuccessText->setText(qs(browserSuccess.value_or(std::string())));
  // Success replaces the button. After a failure the button stays, under the error, for another
  // try.
  p.browserButton.button->setVisible(!browserSuccess.has_value());
  p.browserButton.show(m.headlessUpgrading.get(), tr("Upgrade Browser"), tr("Upgrading Browser\u2026"));
  p.browserCurrent->setText(qs(info->headlessShellCurrent.value_or(std::string())));
  p.browserLatestRow->setVisible(present(info->headlessShellLatest));
  p.browserLatest->setText(qs(info->headlessShellLatest.value_or(std::string())));
  // Both browser sections are filled in every pass, whichever of them is visible, so neither holds
  // an old value when it appears.
  p.upToDateCurrent->setText(qs(info->headlessShellCurrent.value_or(std::string())));
  p.upToDateLatestRow->setVisible(present(info->headlessShellLatest));
  p.upToDateLatest->setText(qs(info->headlessShellLatest.value_or(std::string())));

  // Drevan.
  p.current->setText(qs(DrevanUpgradeModel::currentVersionText(*info)));
  p.builtRow->setVisible(present(info->currentCommitTime));
  // A missing time becomes an empty text, which formatDate() returns as it came; the row is hidden
  // in that case.
  p.built->setText(qs(DrevanUpgradeModel::formatDate(info->currentCommitTime.value_or(std::string()))));
  const bool latestShown = present(info->latestTag);
  p.latestRow->setVisible(latestShown);
  p.latest->setText(qs(info->latestTag.value_or(std::string())));
  // The latest tag stands out in semibold and the primary colour only while there is an update.
  // Both branches set font and colour, so the emphasis is also taken back after the upgrade.
  setAppFont(p.latest, info->hasUpdate ? AppFont::body().withWeight(AppFont::Weight::semibold) : AppFont::body());
  setTextRole(p.latest, info->hasUpdate ? ColorRole::primaryText : ColorRole::secondaryText);
  // The release date belongs to the latest tag, so it is hidden without one, even if the answer
  // has a date.
  p.releasedRow->setVisible(latestShown && present(info->publishedAt));
  p.released->setText(qs(DrevanUpgradeModel::formatDate(info->publishedAt.value_or(std::string()))));
  p.agentError->setVisible(present(info->error));
  p.agentError->setText(qs(info->error.value_or(std::string())));

  // Changelog.
  const bool loadingCommits = m.loadingCommits.get();
  const auto& commits = m.commits.get();
  p.commitsLoading->setVisible(loadingCommits);
  p.commitList->setVisible(!loadingCommits && !commits.empty());
  p.noCommits->setVisible(!loadingCommits && commits.empty());
  // render() runs for many other changes too. Rebuilding the rows only for a different list keeps
  // the existing ones, and with them the keyboard focus on a commit.
  if (commits != shownCommits_) renderCommits();
  const auto compare = DrevanUpgradeModel::showsChangelog(*info)
                           ? m.compareURL(info->currentTag.value_or(std::string()), info->latestTag.value_or(std::string()))
                           : std::nullopt;
  p.compare->setVisible(compare.has_value());
  if (compare) {
    // The two-argument arg() replaces both markers in one pass. Chained calls would not do: a tag
    // "release/2" is encoded as "release%2F2", and a second arg() would take the "%2" in it for
    // its marker. Escaping keeps quotes and "&" from breaking the HTML.
    p.compare->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                           .arg(compare->toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                tr("View full diff on GitHub").toHtmlEscaped()));
  }
}

void DrevanUpgradeView::renderCommits() {
  Parts& p = *parts_;
  // Stored before the rows are built, so render() finds both lists equal next time and leaves the
  // rows alone.
  shownCommits_ = model_->commits.peek();
  // takeAt() returns null once the layout is empty, which ends the loop. It hands over the layout
  // item but not the widget, so both are freed here.
  while (QLayoutItem* item = p.commitRows->takeAt(0)) {
    // Deleted later, not at once, because the rebuild could be reached while one of these rows is
    // still handling an event.
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  for (const auto& commit : shownCommits_) {
    // The link function is built around openURL instead of copying it, so each click uses its
    // current value. The rows belong to commitList, which lives inside the dialog, so `this`
    // outlives them.
    p.commitRows->addWidget(new CommitLink(commit, model_->commitURL(commit.sha),
                                           [this](const QUrl& url) {
                                             if (openURL) openURL(url);
                                           },
                                           p.commitList));
  }
}

}  // namespace orvek

#include "moc_DrevanUpgradeView.cpp"
