/*
 * Shows one VM's settings on a scrolling page and lets its owner change them. The constructor
 * builds the sections once; render() then reads the model and fills, shows, hides or disables
 * them, and rebuilds the tag, link and shared-VM rows when their data differs from the copy last
 * shown. Clicks go the other way, into the model, either directly or after a sheet or
 * confirmation, and their outcome returns through a later render. Sheets and menus hold weak
 * pointers to the model or the view, so an answer that comes too late does nothing.
 */
#include "App/VM/Info/VMInfoView.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Composer/PopUpAnchor.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/VM/Info/AddTagSheet.h"
#include "App/VM/Info/EmojiPopover.h"
#include "App/VM/Info/InfoRows.h"
#include "App/VM/Info/InlineCommentField.h"
#include "App/VM/SharingViews.h"
#include "AppCore/VMEmoji.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Widgets/WidgetDisposal.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

void name(QWidget* widget, const char* objectName, const QString& accessible = QString()) {
  widget->setObjectName(QString::fromLatin1(objectName));
  // Without an accessible text the object name is announced instead, so a widget named here is
  // never left nameless.
  widget->setAccessibleName(accessible.isEmpty() ? widget->objectName() : accessible);
}

QLabel* infoText(const QString& text, ColorRole role, QWidget* parent, const AppFont& font = AppFont::body()) {
  return roleLabel(text, font, role, parent);
}

// A symbol that follows the palette, drawn as an inert tool button.
QToolButton* infoSymbol(const char* symbol, ColorRole role, int size, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  // The symbol is a button only for its palette-following icon. Mouse events pass through it, so
  // that a click on the chevron of the port row, for example, reaches the row's button.
  button->setAttribute(Qt::WA_TransparentForMouseEvents);
  setButtonRole(button, role, symbol);
  button->setIconSize(QSize(size, size));
  button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
  return button;
}

QToolButton* iconButton(const char* symbol, const char* objectName, const QString& accessible, QWidget* parent) {
  auto* button = new QToolButton(parent);
  name(button, objectName, accessible);
  button->setToolTip(accessible);
  button->setAutoRaise(true);
  setButtonRole(button, ColorRole::accent, symbol);
  return button;
}

// A row of a symbol and a text in one colour: the error rows.
QWidget* symbolRow(const char* symbol, ColorRole role, QLabel** text, const AppFont& font, QWidget* parent) {
  // The row owns the label and also hands it out through `text`, because the message is filled in
  // later, at each render.
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::snug);
  // Top alignment keeps the symbol beside the first line when a long message wraps.
  layout->addWidget(infoSymbol(symbol, role, 14, row), 0, Qt::AlignTop);
  *text = infoText(QString(), role, row, font);
  (*text)->setWordWrap(true);
  (*text)->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(*text, 1);
  return row;
}

}  // namespace

VMInfoView* VMInfoView::make(VMListItem vm, std::shared_ptr<APIClient> api, std::function<void()> onChanged,
                             std::function<void()> onDeleted, ShareViewModel::InfoLog log, QWidget* parent) {
  auto model = VMInfoModel::make({.vm = std::move(vm),
                                  .api = std::move(api),
                                  .onChanged = std::move(onChanged),
                                  .onDeleted = std::move(onDeleted),
                                  .log = std::move(log),
                                  .copy = {}});
  // The view shares ownership of the model. The view itself belongs to `parent`, or to the caller
  // if that is null.
  return new VMInfoView(std::move(model), parent);
}

VMInfoView::VMInfoView(std::shared_ptr<VMInfoModel> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("vm-info"));
  // The pane must be able to hold the focus itself: render() parks it here while a command
  // disables the controls, and F5 arrives through it.
  setFocusPolicy(Qt::StrongFocus);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  auto* scroll = new QScrollArea(this);
  scroll_ = scroll;
  scroll->setObjectName(QStringLiteral("vm-info-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  content->setObjectName(QStringLiteral("vm-info-content"));
  content->setMaximumWidth(640);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(Metrics::larger, Metrics::large, Metrics::larger, Metrics::larger);
  column->setSpacing(Metrics::large);
  scroll->setWidget(content);

  // Sections appear in the order in which they are added to the column, so the order of these
  // calls is the order on the page.
  buildHeader(column);
  shared_ = new InfoSection(tr("Shared VM"), content);
  name(shared_, "vm-info-shared-section", tr("Shared VM"));
  sharedRows_ = shared_->rows();
  column->addWidget(shared_);
  buildOwnSections(column);
  buildDetails(column);

  errorRow_ = symbolRow("exclamationmark.triangle", ColorRole::error, &error_, AppFont::body(), content);
  name(errorRow_, "vm-info-error", tr("Error"));
  error_->setObjectName(QStringLiteral("vm-info-error-text"));
  column->addWidget(errorRow_);
  detailErrorRow_ =
      symbolRow("exclamationmark.triangle", ColorRole::secondaryText, &detailError_, AppFont::caption(), content);
  name(detailErrorRow_, "vm-info-detail-error", tr("Details unavailable"));
  column->addWidget(detailErrorRow_);
  // The stretch takes up spare height, which keeps the sections together at the top when the page
  // is taller than its content.
  column->addStretch(1);

  // This has to stay last: render() uses the widget pointers without checking them, so every
  // section must have been built before it can run.
  platform::observeRendering(this, [this] { render(); });
}

VMInfoView::~VMInfoView() = default;

void VMInfoView::buildHeader(QVBoxLayout* column) {
  // The column is already installed on the content widget, so parentWidget() gives the parent for
  // the new widgets. A layout not yet on a widget would give null. The other build methods rely on
  // this too.
  QWidget* content = column->parentWidget();
  auto* row = new QHBoxLayout;
  auto* header = new QPushButton(content);
  name(header, "vm-info-edit-emoji", tr("Edit emoji"));
  header->setFlat(true);
  header->setAutoDefault(false);
  auto* layout = new QHBoxLayout(header);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::roomy);
  emoji_ = new EmojiBadge(56, 32, header);
  emoji_->setObjectName(QStringLiteral("vm-info-emoji"));
  layout->addWidget(emoji_);
  name_ = new ElidingLabel(Qt::ElideMiddle, header);
  name_->setObjectName(QStringLiteral("vm-info-name"));
  // The name lies on top of the header button. Letting the mouse through makes the whole header
  // one click target, as the badge does for itself.
  name_->setAttribute(Qt::WA_TransparentForMouseEvents);
  setAppFont(name_, AppFont::title3().withWeight(AppFont::Weight::semibold).monospaced());
  setTextRole(name_, ColorRole::primaryText);  // in every state, also while the button is disabled
  layout->addWidget(name_, 1);
  // A QPushButton takes its size from its own text and icon, not from a layout placed inside it.
  // The minimum of 60 px makes room for the 56 px badge.
  header->setMinimumHeight(60);
  headerButton_ = header;
  row->addWidget(header, 1);
  auto* refresh = iconButton("arrow.clockwise", "vm-info-refresh", tr("Refresh (F5)"), content);
  row->addWidget(refresh, 0, Qt::AlignVCenter);
  column->addLayout(row);
  connect(header, &QPushButton::clicked, this, [this] { openEmojiEditor(); });
  // The handler holds the model weakly, so the connection does not keep it alive.
  const std::weak_ptr<VMInfoModel> weak = model_;
  connect(refresh, &QToolButton::clicked, this, [weak] {
    if (auto model = weak.lock()) {
      platform::TaskHandle<void>::start([model]() -> QCoro::Task<void> { co_await model->refresh(); });
    }
  });
}

void VMInfoView::buildOwnSections(QVBoxLayout* column) {
  QWidget* content = column->parentWidget();
  tags_ = new InfoSection(tr("Tags"), content);
  name(tags_, "vm-info-tags-section", tr("Tags"));
  // The tag rows get a layout of their own, so renderTags() can empty it without removing the "No
  // tags yet" line and the Add Tag button below.
  tagRows_ = new QVBoxLayout;
  tagRows_->setSpacing(Metrics::snug);
  tags_->rows()->addLayout(tagRows_);
  noTags_ = infoText(tr("No tags yet"), ColorRole::secondaryText, tags_->box(), AppFont::subheadline());
  noTags_->setObjectName(QStringLiteral("vm-info-no-tags"));
  tags_->rows()->addWidget(noTags_);
  addTag_ = new QPushButton(tr("Add Tag"), tags_->box());
  name(addTag_, "vm-info-add-tag", tr("Add Tag"));
  addTag_->setFlat(true);
  setButtonRole(addTag_, ColorRole::accent, "plus.circle");
  tags_->rows()->addWidget(addTag_, 0, Qt::AlignLeft);
  column->addWidget(tags_);
  connect(addTag_, &QPushButton::clicked, this, [this] { openAddTag(); });

  comment_ = new InfoSection(tr("Comment"), content);
  name(comment_, "vm-info-comment-section", tr("Comment"));
  const std::weak_ptr<VMInfoModel> weak = model_;
  commentField_ = new InlineCommentField(
      [weak](std::string text) {
        if (auto model = weak.lock()) model->saveComment(std::move(text));
      },
      comment_->box());
  comment_->rows()->addWidget(commentField_);
  column->addWidget(comment_);

  buildSharing(column);
}

void VMInfoView::buildSharing(QVBoxLayout* column) {
  QWidget* content = column->parentWidget();
  sharingLoading_ = new InfoSection(tr("Sharing"), content);
  auto* spinner = new QProgressBar(sharingLoading_->box());
  // An empty range, 0 to 0, turns the bar into a busy indicator with no percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(60, 6);
  name(spinner, "vm-info-sharing-loading", tr("Loading sharing"));
  sharingLoading_->rows()->addWidget(spinner, 0, Qt::AlignHCenter);
  column->addWidget(sharingLoading_);

  // A first load that failed leaves the sections out; this says why instead of leaving a silent gap.
  sharingUnavailable_ = new InfoSection(tr("Sharing"), content);
  sharingUnavailable_->setObjectName(QStringLiteral("vm-info-sharing-unavailable"));
  sharingUnavailableText_ = new QLabel(sharingUnavailable_->box());
  sharingUnavailableText_->setObjectName(QStringLiteral("vm-info-sharing-unavailable-text"));
  sharingUnavailableText_->setWordWrap(true);
  sharingUnavailableText_->setTextFormat(Qt::PlainText);
  setAppFont(sharingUnavailableText_, AppFont::footnote());
  setTextRole(sharingUnavailableText_, ColorRole::secondaryText);
  sharingUnavailable_->rows()->addWidget(sharingUnavailableText_);
  column->addWidget(sharingUnavailable_);

  // One container holds the public, port, link and share-links sections, so a single setVisible()
  // shows or hides them together.
  sharing_ = new QWidget(content);
  sharing_->setObjectName(QStringLiteral("vm-info-sharing"));
  auto* sections = new QVBoxLayout(sharing_);
  sections->setContentsMargins(Metrics::noMargins);
  sections->setSpacing(Metrics::large);

  publicSection_ = new InfoSection(tr("Sharing"), sharing_);
  public_ = new QCheckBox(publicSection_->box());
  name(public_, "vm-info-toggle-public", tr("Public"));
  auto* publicRow = new LabeledRow(tr("Public"), public_, publicSection_->box());
  publicRow->label()->setBuddy(public_);
  publicSection_->rows()->addWidget(publicRow);
  sections->addWidget(publicSection_);
  connect(public_, &QCheckBox::clicked, this, [this](bool on) {
    // A checkbox has already flipped by the time clicked arrives. On a private VM a click gives on
    // = true and a checked box; this line unchecks it again while `on` still carries the wish, and
    // the box gets its tick from render() once the VM is public. setChecked() does not emit
    // clicked, so the handler is not entered again.
    public_->setChecked(model_->share()->isPublic());  // the toggle only ever shows the service's state
    if (on) confirmPublic();
    else model_->makePrivate();
  });

  auto* portSection = new InfoSection(QString(), sharing_);
  port_ = new QPushButton(portSection->box());
  name(port_, "vm-info-edit-port", tr("Port"));
  port_->setFlat(true);
  port_->setAutoDefault(false);
  auto* portRow = new QHBoxLayout(port_);
  portRow->setContentsMargins(Metrics::none, Metrics::tight, Metrics::none, Metrics::tight);
  auto* portLabel = infoText(tr("Port"), ColorRole::primaryText, port_);
  portLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
  portRow->addWidget(portLabel);
  portRow->addStretch(1);
  portNumber_ = infoText(QString(), ColorRole::secondaryText, port_);
  portNumber_->setObjectName(QStringLiteral("vm-info-port-number"));
  portNumber_->setAttribute(Qt::WA_TransparentForMouseEvents);
  portRow->addWidget(portNumber_);
  portRow->addWidget(infoSymbol("chevron.right", ColorRole::tertiaryText, 10, port_));
  // As with the header, the button ignores the layout inside it, so the row's height is passed on
  // by hand.
  port_->setMinimumHeight(portRow->sizeHint().height());
  portSection->rows()->addWidget(port_);
  sections->addWidget(portSection);
  connect(port_, &QPushButton::clicked, this, [this] { showPortMenu(); });

  linkSection_ = new InfoSection(tr("Link"), sharing_);
  link_ = new ElidingLabel(Qt::ElideMiddle, linkSection_->box());
  link_->setObjectName(QStringLiteral("vm-info-link"));
  link_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setAppFont(link_, AppFont::caption().monospaced());
  linkSection_->rows()->addWidget(link_);
  auto* linkButtons = new QHBoxLayout;
  linkButtons->setSpacing(Metrics::roomy);
  linkButtons->addStretch(1);
  copyLink_ = iconButton("doc.on.doc", "vm-info-copy-link", tr("Copy link"), linkSection_->box());
  shareLink_ = iconButton("square.and.arrow.up", "vm-info-share-link", tr("Share link"), linkSection_->box());
  linkButtons->addWidget(copyLink_);
  linkButtons->addWidget(shareLink_);
  linkSection_->rows()->addLayout(linkButtons);
  sections->addWidget(linkSection_);
  connect(copyLink_, &QToolButton::clicked, this, [this] { model_->copyShareLink(); });
  connect(shareLink_, &QToolButton::clicked, this, [this] { model_->presentShareLink(); });

  linksSection_ = new InfoSection(tr("Share Links"), sharing_);
  linksSection_->setFooter(tr("Anyone with a share link can access this VM until you remove the link."));
  // The link rows too have their own layout, which keeps the create button out of renderLinks()'
  // clearing loop.
  linkRows_ = new QVBoxLayout;
  linkRows_->setSpacing(Metrics::snug);
  linksSection_->rows()->addLayout(linkRows_);
  createLink_ = new QPushButton(tr("Create Share Link"), linksSection_->box());
  name(createLink_, "vm-info-create-share-link", tr("Create Share Link"));
  createLink_->setFlat(true);
  setButtonRole(createLink_, ColorRole::accent, "plus.circle");
  linksSection_->rows()->addWidget(createLink_, 0, Qt::AlignLeft);
  sections->addWidget(linksSection_);
  connect(createLink_, &QPushButton::clicked, this, [this] { model_->createLink(); });
  column->addWidget(sharing_);
}

void VMInfoView::buildDetails(QVBoxLayout* column) {
  QWidget* content = column->parentWidget();
  auto* details = new InfoSection(tr("Details"), content);
  name(details, "vm-info-details-section", tr("Details"));
  QWidget* box = details->box();

  auto* statusValue = new QWidget(box);
  auto* statusLayout = new QHBoxLayout(statusValue);
  statusLayout->setContentsMargins(Metrics::noMargins);
  statusLayout->setSpacing(Metrics::snug);
  statusDot_ = new StatusDot(statusValue);
  statusDot_->setObjectName(QStringLiteral("vm-info-status-dot"));
  statusLayout->addWidget(statusDot_, 0, Qt::AlignVCenter);
  status_ = infoText(QString(), ColorRole::secondaryText, statusValue);
  status_->setObjectName(QStringLiteral("vm-info-status"));
  statusLayout->addWidget(status_);
  details->rows()->addWidget(new LabeledRow(tr("Status"), statusValue, box));

  image_ = new ElidingLabel(Qt::ElideMiddle, box);
  image_->setObjectName(QStringLiteral("vm-info-image"));
  setTextRole(image_, ColorRole::secondaryText);
  image_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // An eliding label accepts a width of zero. The floor of 120 px keeps some of the image name
  // readable in a narrow pane.
  image_->setMinimumWidth(120);
  imageRow_ = new LabeledRow(tr("Image"), image_, box);
  details->rows()->addWidget(imageRow_);

  region_ = infoText(QString(), ColorRole::secondaryText, box);
  region_->setObjectName(QStringLiteral("vm-info-region"));
  regionRow_ = new LabeledRow(tr("Region"), region_, box);
  details->rows()->addWidget(regionRow_);

  sshRow_ = new QWidget(box);
  auto* sshLayout = new QHBoxLayout(sshRow_);
  sshLayout->setContentsMargins(Metrics::noMargins);
  sshLayout->addWidget(infoText(tr("SSH"), ColorRole::primaryText, sshRow_));
  sshLayout->addStretch(1);
  ssh_ = new ElidingLabel(Qt::ElideMiddle, sshRow_);
  ssh_->setObjectName(QStringLiteral("vm-info-ssh"));
  ssh_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ssh_->setMinimumWidth(120);
  setAppFont(ssh_, AppFont::subheadline().monospaced());
  setTextRole(ssh_, ColorRole::secondaryText);
  sshLayout->addWidget(ssh_, 1);
  copySSH_ = iconButton("doc.on.doc", "vm-info-copy-ssh", tr("Copy SSH hostname"), sshRow_);
  sshLayout->addWidget(copySSH_);
  details->rows()->addWidget(sshRow_);
  // The copy takes fullText(), since text() may be the shortened form with an ellipsis in the
  // middle.
  connect(copySSH_, &QToolButton::clicked, this, [this] { model_->copySSHDestination(ssh_->fullText().toStdString()); });
  column->addWidget(details);

  actions_ = new InfoSection(QString(), content);
  name(actions_, "vm-info-actions-section", tr("Actions"));
  auto* restartRow = new QHBoxLayout;
  restart_ = new QPushButton(actions_->box());
  name(restart_, "vm-info-restart-vm", tr("Restart VM"));
  restart_->setFlat(true);
  setButtonRole(restart_, ColorRole::primaryText, "arrow.clockwise");
  restartRow->addWidget(restart_);
  restartProgress_ = new QProgressBar(actions_->box());
  restartProgress_->setObjectName(QStringLiteral("vm-info-restart-progress"));
  // Here too the empty range means a running bar without a percentage. render() shows it only
  // while a restart is under way.
  restartProgress_->setRange(0, 0);
  restartProgress_->setTextVisible(false);
  restartProgress_->setFixedSize(36, 6);
  restartRow->addWidget(restartProgress_, 0, Qt::AlignVCenter);
  restartRow->addStretch(1);
  actions_->rows()->addLayout(restartRow);
  delete_ = new QPushButton(tr("Delete VM\u2026"), actions_->box());
  name(delete_, "vm-info-delete-vm", tr("Delete VM"));
  delete_->setFlat(true);
  setButtonRole(delete_, ColorRole::destructive, "trash");
  actions_->rows()->addWidget(delete_, 0, Qt::AlignLeft);
  column->addWidget(actions_);
  connect(restart_, &QPushButton::clicked, this, [this] { confirmRestart(); });
  connect(delete_, &QPushButton::clicked, this, [this] { confirmDelete(); });
}

// Brings the whole page in line with the model. It may run at any time and repeatedly, so it has
// to give the same page for the same model state. The scroll position, the focus and the
// visibility of the error row are dealt with first, because the changes further down would disturb
// them.
void VMInfoView::render() {
  auto& m = *model_;
  const VMListItem& vm = m.vm.get();
  const auto& detail = m.detail.get();
  // This is a count rather than a flag: with two commands running, the end of one leaves 1, and
  // the controls stay disabled until the other has finished too.
  const bool busy = m.runningCommands.get() > 0;
  const bool own = vm.shareKind == VMShareKind::own;
  const auto& share = m.share();
  const auto& info = share->info.get();
  const bool shareBusy = share->isBusy.get();
  const bool loadingShare = share->isLoading.get();
  // A command disables the controls, the focused one among them (the button a closing sheet gave the focus back
  // to): Qt would hand the focus on to the next control and the pane would scroll to it. The pane takes the focus
  // instead, and keeps where the reader had scrolled to.
  const int scrolledTo = scroll_->verticalScrollBar()->value();
  // isAncestorOf() is false for the pane itself and for widgets in other windows, so the focus is
  // neither moved twice nor taken from an open dialog. This must come before the setEnabled()
  // calls below, which would already make Qt pass the focus on.
  if (QWidget* focused = QApplication::focusWidget(); (busy || shareBusy) && focused && isAncestorOf(focused)) {
    setFocus(Qt::OtherFocusReason);
  }
  // Read before the row is updated, so that the end of this method can tell a new failure from one
  // that was already on the page.
  const bool errorWasShown = errorRow_->isVisible();

  // Header.
  // Only the exact "running" shows the emoji undimmed.
  emoji_->setEmoji(qs(VMEmoji::display(vm.emoji, vm.vmName)), vm.status != "running");
  name_->setFullText(qs(vm.vmName));
  // A shared VM's header is no control at all (its name stays readable); an own VM's waits while a command runs.
  headerButton_->setEnabled(!own || !busy);
  // For a shared VM the button stays enabled so that its name is not greyed, so mouse, Tab focus
  // and tool tip have to be taken away one by one.
  headerButton_->setAttribute(Qt::WA_TransparentForMouseEvents, !own);
  headerButton_->setFocusPolicy(own ? Qt::StrongFocus : Qt::NoFocus);
  headerButton_->setProperty("inert", !own);
  headerButton_->setToolTip(own ? tr("Change the emoji") : QString());

  // Shared VM.
  shared_->setVisible(!own);
  // The rows are rebuilt on the first render of a shared VM and after that only when the record
  // differs from the one shown.
  if (!own && (!shownShared_ || !(*shownShared_ == vm))) renderShared(vm);

  // Tags, comment, sharing.
  tags_->setVisible(own);
  comment_->setVisible(own);
  // Rebuilding replaces the remove buttons, so it is left out while the tags are unchanged.
  // Otherwise each render would take the focus and hover state away from them.
  if (vm.tags != shownTags_) renderTags(vm.tags);
  noTags_->setVisible(vm.tags.empty());
  addTag_->setEnabled(!busy);
  // Details that have not loaded and a VM without a comment both arrive as an empty text. A
  // comment being edited is not overwritten, because the field holds back while it has the focus.
  commentField_->setSaved(detail && detail->comment ? *detail->comment : std::string());
  commentField_->setEnabled(!busy);

  // The sharing part has three faces that exclude one another: the spinner while there is no info
  // and a load runs, the explanation when there is no info, no load and an error, and the sections
  // as soon as there is info. A reload that fails later therefore leaves the known settings in
  // view.
  sharingLoading_->setVisible(own && !info && loadingShare);
  const auto& shareError = share->error.get();
  sharingUnavailable_->setVisible(own && !info && !loadingShare && shareError.has_value());
  if (shareError) {
    sharingUnavailableText_->setText(tr("The sharing settings of this VM could not be loaded. Refresh to try again.") +
                                     QStringLiteral("\n") + qs(*shareError));
  }
  sharing_->setVisible(own && info.has_value());
  if (info) {
    const bool isPublic = share->isPublic();
    // This is where the public checkbox gets its state. Setting it in code does not emit clicked,
    // so no confirmation opens.
    public_->setChecked(isPublic);
    public_->setEnabled(!shareBusy);
    publicSection_->setFooter(isPublic ? tr("Anyone with the link can access this VM.")
                                       : tr("Only you and shared users can access this VM."));
    portNumber_->setText(QString::number(info->port));
    port_->setEnabled(!shareBusy);
    // The value is dropped on purpose: the read itself ties this render to the URL, while the text
    // comes from shownLinkText().
    m.primaryShareURL.get();
    link_->setFullText(qs(m.shownLinkText()));
    copyLink_->setEnabled(!shareBusy);
    shareLink_->setEnabled(!shareBusy);
    setButtonRole(copyLink_, ColorRole::accent, m.copied.get() ? "checkmark" : "doc.on.doc");
    linkSection_->setFooter(isPublic ? tr("Anyone with this link can access this VM.")
                                     : tr("Only signed-in users you\u2019ve shared with can use this link."));
    createLink_->setEnabled(!shareBusy);
    // The whole info is compared, not just the list of links, because each row's URL is built from
    // info.url as well.
    if (!shownLinks_ || *shownLinks_ != *info) {
      // Stored before the call, since renderLinks() reads shownLinks_ and needs it to hold a
      // value.
      shownLinks_ = info;
      renderLinks();
    }
  }
  if (const auto& url = m.shareSheetURL.get()) {
    // `url` refers to the model's own value, so it is copied before shareSheetShown() has a chance
    // to change it. The model is told before the sheet opens, so that a further render does not
    // present the same request again.
    const QUrl shown = *url;
    m.shareSheetShown();
    presentShareSheet(shown);
  }

  // Details.
  const std::string status = VMInfoModel::statusText(vm);
  statusDot_->setStatus(status);
  status_->setText(qs(status));
  imageRow_->setVisible(vm.image && !vm.image->empty());
  image_->setFullText(qs(vm.image.value_or("")));
  const auto region = detail ? detail->shownRegion() : std::nullopt;
  regionRow_->setVisible(region && !region->empty());
  region_->setText(qs(region.value_or("")));
  // An absent and an empty destination count alike. The flag also guards the dereference of detail
  // two lines below.
  const bool hasSSH = detail && detail->sshDest && !detail->sshDest->empty();
  sshRow_->setVisible(hasSSH);
  ssh_->setFullText(qs(hasSSH ? *detail->sshDest : std::string()));
  setButtonRole(copySSH_, ColorRole::accent, m.sshCopied.get() ? "checkmark" : "doc.on.doc");

  // Actions.
  actions_->setVisible(own);
  const bool restarting = m.restarting.get();
  restart_->setText(restarting ? tr("Restarting\u2026") : tr("Restart VM\u2026"));
  restartProgress_->setVisible(restarting);
  restart_->setEnabled(!busy);
  delete_->setEnabled(!busy);

  // Errors.
  const auto& error = m.errorMessage.get();
  errorRow_->setVisible(error.has_value());
  error_->setText(qs(error.value_or("")));
  const auto& detailError = m.detailError.get();
  // A failed detail load is reported only while there are no details at all. If a later refresh
  // fails, the older details stay without this row.
  detailErrorRow_->setVisible(detailError && !detail);
  detailError_->setText(qs(detailError.value_or("")));

  // Undoes any scrolling that the focus move and the updates above have caused.
  scroll_->verticalScrollBar()->setValue(scrolledTo);
  // A failure that has just come is brought into view, once the layout has made room for it.
  if (error && !errorWasShown) {
    // A zero timer fires once control is back in the event loop. With `this` as context it is
    // dropped if the view is destroyed first, and the visibility is asked again because a render
    // in between may have cleared the error.
    QTimer::singleShot(0, this, [this] {
      if (errorRow_->isVisible()) scroll_->ensureWidgetVisible(errorRow_, 0, Metrics::large);
    });
  }
}

void VMInfoView::renderTags(const std::vector<std::string>& tags) {
  shownTags_ = tags;
  // takeAt(0) returns null once the layout is empty, which ends the loop. Deleting a layout item
  // does not delete its widget, so the two are disposed of separately.
  while (auto* item = tagRows_->takeAt(0)) {
    if (auto* widget = item->widget()) {
      // The row is discarded later rather than on the spot, because the click that led here may
      // have come from its own remove button, whose handler could still be running.
      platform::discardLater(widget);
    }
    delete item;
  }
  for (const auto& tag : tags) {
    auto* row = new QWidget(tags_->box());
    row->setObjectName(QStringLiteral("vm-info-tag-") + qs(tag));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(Metrics::noMargins);
    layout->addWidget(infoSymbol("tag", ColorRole::secondaryText, 12, row));
    auto* text = infoText(qs(tag), ColorRole::primaryText, row);
    layout->addWidget(text);
    layout->addStretch(1);
    const QString label = tr("Remove tag %1").arg(qs(tag));
    auto* remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("vm-info-remove-tag-") + qs(tag));
    remove->setAccessibleName(label);
    // The tag is the user's own text, so the tool tip goes through plainToolTip(), whereas the
    // fixed texts of iconButton() do not need it.
    remove->setToolTip(plainToolTip(label));
    remove->setAutoRaise(true);
    setButtonRole(remove, ColorRole::destructive, "trash");
    layout->addWidget(remove);
    const std::weak_ptr<VMInfoModel> weak = model_;
    // The tag is captured by value, so the handler does not depend on the list this row was built
    // from.
    connect(remove, &QToolButton::clicked, this, [weak, tag] {
      if (auto model = weak.lock()) model->removeTag(tag);
    });
    tagRows_->addWidget(row);
  }
}

void VMInfoView::renderShared(const VMListItem& vm) {
  shownShared_ = vm;
  while (auto* item = sharedRows_->takeAt(0)) {
    if (auto* widget = item->widget()) {
      platform::discardLater(widget);
    }
    delete item;
  }
  for (const auto& row : VMInfoModel::sharedVMRows(vm)) {
    // An owner is shortened in the middle, which keeps its beginning and end. Other values lose
    // their beginning, so their end stays readable.
    auto* value = new ElidingLabel(row.label == "Owner" ? Qt::ElideMiddle : Qt::ElideLeft, shared_->box());
    value->setFullText(qs(row.value));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setMinimumWidth(120);
    setTextRole(value, ColorRole::secondaryText);
    auto* labeled = new LabeledRow(qs(row.label), value, shared_->box());
    // The object name comes from the label in lower case: "Owner" gives "vm-info-shared-owner".
    // Renaming a label in the model therefore renames the row as well.
    labeled->setObjectName(QStringLiteral("vm-info-shared-") + qs(row.label).toLower());
    sharedRows_->addWidget(labeled);
  }
  shared_->setFooter(qs(VMInfoModel::sharedVMFooter(vm)));
}

// Rebuilds one row per link from shownLinks_, which must hold a value: it is dereferenced here
// without a check, and render() sets it just before the call.
void VMInfoView::renderLinks() {
  while (auto* item = linkRows_->takeAt(0)) {
    if (auto* widget = item->widget()) {
      platform::discardLater(widget);
    }
    delete item;
  }
  const auto& info = *shownLinks_;
  QPointer<VMInfoView> self(this);
  for (const auto& link : info.links) {
    auto* row = new ShareLinkRow(
        link, shareLinkURL(info.url, link.token),
        [self](const QUrl& url) {
          // The row reports a share request back to the view, which opens the same sheet as the
          // main link's button. The weak pointer turns a late request into nothing.
          if (self) self->presentShareSheet(url);
        },
        [weak = std::weak_ptr<VMInfoModel>(model_), token = link.token] {
          // Removal is keyed by the link's token, captured by value, so it still names the right
          // link after the list has changed.
          if (auto model = weak.lock()) model->removeLink(token);
        },
        linksSection_->box());
    linkRows_->addWidget(row);
  }
}

void VMInfoView::presentShareSheet(const QUrl& url) {
  auto* sheet = new QDialog(this);
  // The dialog deletes itself on closing, so no member points to it. As a child of the view it
  // also goes when the view does.
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  SheetScaffold scaffold(sheet, {.objectName = QStringLiteral("vm-info-share-sheet"),
                                 .title = tr("Share Link"),
                                 .width = 380});
  scaffold.body()->addWidget(new ActivityView({QVariant(url)}, sheet));
  auto* done = scaffold.addPrimaryButton(tr("Done"), QStringLiteral("vm-info-share-sheet-done"));
  connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
  scaffold.finish();
  // open() returns at once, unlike exec(), so the render that asked for the sheet can run to its
  // end.
  sheet->open();
}

// ---- Presentations ----

void VMInfoView::openEmojiEditor() {
  const auto& vm = model_->vm.peek();
  // The header button stays enabled for a shared VM, so the ownership is checked here as well as
  // in render(). A running command also stops the editor from opening.
  if (vm.shareKind != VMShareKind::own || model_->busy()) return;
  const std::weak_ptr<VMInfoModel> weak = model_;
  // The popover gets the stored emoji, empty if none was set, and separately the emoji that the
  // page displays, as its fallback.
  auto* popover = new EmojiPopover(vm.emoji.value_or(""), VMEmoji::display(vm.emoji, vm.vmName),
                                   [weak](std::string emoji) {
                                     if (auto model = weak.lock()) model->saveEmoji(std::move(emoji));
                                   },
                                   this);
  popover->popUp(headerButton_);
}

EmojiPopover* VMInfoView::emojiPopover() const {
  for (auto* popover : findChildren<EmojiPopover*>()) {
    // A closed popover lives on until its deferred deletion runs, so a child that is merely found
    // may already be finished. The visibility test picks the one in use.
    if (popover->isVisible()) return popover;
  }
  return nullptr;
}

void VMInfoView::openAddTag() {
  if (model_->busy()) return;
  const std::weak_ptr<VMInfoModel> weak = model_;
  // The tags and summaries are handed over by value as they are now. A change in the model while
  // the sheet is open does not reach it.
  auto* sheet = new AddTagSheet(model_->vm.peek().tags, model_->tagSummaries.peek(),
                                [weak](std::vector<std::string> tags) {
                                  if (auto model = weak.lock()) model->addTags(std::move(tags));
                                },
                                this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

AddTagSheet* VMInfoView::addTagSheet() const {
  for (auto* sheet : findChildren<AddTagSheet*>()) {
    if (sheet->isVisible()) return sheet;
  }
  return nullptr;
}

void VMInfoView::confirmRestart() {
  const QString vm = qs(model_->vm.peek().vmName);
  auto* box = new QMessageBox(QMessageBox::Question, tr("Restart %1?").arg(vm), tr("Restart %1?").arg(vm),
                              QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("vm-info-restart-confirm"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  auto* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("vm-info-restart-cancel"));
  auto* go = box->addButton(tr("Restart"), QMessageBox::AcceptRole);
  go->setObjectName(QStringLiteral("vm-info-restart-confirm-restart"));
  // Cancel is the default button, so a stray Return does not restart the VM. Its reject role also
  // makes it the answer to Escape.
  box->setDefaultButton(cancel);
  const std::weak_ptr<VMInfoModel> weak = model_;
  // The action hangs on this button's click alone, so closing the box in another way has no effect
  // on the VM.
  connect(go, &QPushButton::clicked, this, [weak] {
    if (auto model = weak.lock()) model->restart();
  });
  box->open();
}

void VMInfoView::confirmDelete() {
  const QString vm = qs(model_->vm.peek().vmName);
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Delete %1?").arg(vm), tr("Delete %1?").arg(vm),
                              QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("vm-info-delete-confirm"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setInformativeText(tr("This permanently deletes %1 and all its data. This can\u2019t be undone.").arg(vm));
  auto* keep = box->addButton(tr("Keep VM"), QMessageBox::RejectRole);
  keep->setObjectName(QStringLiteral("vm-info-delete-keep"));
  auto* forever = box->addButton(tr("Delete forever"), QMessageBox::DestructiveRole);
  forever->setObjectName(QStringLiteral("vm-info-delete-confirm-delete"));
  box->setDefaultButton(keep);
  const std::weak_ptr<VMInfoModel> weak = model_;
  // The view does not close itself here. The deletion is left to the model, which was given an
  // onDeleted callback in make().
  connect(forever, &QPushButton::clicked, this, [weak] {
    if (auto model = weak.lock()) model->deleteVM();
  });
  box->open();
}

// Only switching to public is confirmed; switching back runs at once from the checkbox handler.
// Cancel needs no clean-up, since the handler has already put the checkbox back to the service's
// state.
void VMInfoView::confirmPublic() {
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Make this VM publicly accessible?"),
                              tr("Make this VM publicly accessible?"), QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("vm-info-public-confirm"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setInformativeText(tr("Anyone with the link will be able to reach this VM. You can revert this anytime."));
  auto* go = box->addButton(tr("Make Public"), QMessageBox::DestructiveRole);
  go->setObjectName(QStringLiteral("vm-info-public-confirm-make-public"));
  auto* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("vm-info-public-cancel"));
  box->setDefaultButton(cancel);
  const std::weak_ptr<VMInfoModel> weak = model_;
  connect(go, &QPushButton::clicked, this, [weak] {
    if (auto model = weak.lock()) model->makePublic();
  });
  box->open();
}

std::vector<PopUpItem> VMInfoView::portMenuItems() {
  const auto& info = model_->share()->info.peek();
  // Without sharing info there is no current port to mark, and the empty list tells showPortMenu()
  // to open nothing.
  if (!info) return {};
  std::vector<PopUpItem> items;
  const std::weak_ptr<VMInfoModel> weak = model_;
  for (const auto port : VMInfoModel::portMenuPorts(info->port)) {
    // The port in use gets the mark: with info->port at 8080, the entry "8080" is marked and the
    // others are not. Each entry captures its own number, so it does not depend on the info still
    // being there when chosen.
    items.push_back(PopUpItem::item(std::to_string(port), port == info->port, true, std::nullopt, [weak, port] {
      if (auto model = weak.lock()) model->choosePort(port);
    }));
  }
  items.push_back(PopUpItem::separator());
  QPointer<VMInfoView> self(this);
  items.push_back(PopUpItem::item("Custom\u2026", false, true, std::nullopt, [self] {
    // This entry opens a dialog of the view, so it guards the view, while the numbered entries
    // need just the model.
    if (self) self->openPortPicker();
  }));
  return items;
}

void VMInfoView::showPortMenu() {
  auto items = portMenuItems();
  if (items.empty()) return;
  // The menu is anchored to the number at the right end of the row, not to the button that spans
  // the whole width.
  PopUpAnchor anchor(portNumber_);
  QMenu* menu = anchor.popUp(items, false);
  // The result is tested because popUp() hands back a pointer and setObjectName() needs a real
  // menu.
  if (menu) menu->setObjectName(QStringLiteral("vm-info-port-menu"));
}

void VMInfoView::openPortPicker() {
  const auto& info = model_->share()->info.peek();
  const std::weak_ptr<VMInfoModel> weak = model_;
  // The picker starts from the current port, or from 80 if the sharing info is not there.
  auto* picker = new PortPickerView(info ? info->port : 80,
                                    [weak](std::int64_t port) {
                                      if (auto model = weak.lock()) model->setPort(port);
                                    },
                                    this);
  picker->setAttribute(Qt::WA_DeleteOnClose);
  picker->open();
}

// ---- Lifecycle ----

void VMInfoView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show and hide events can come many times in the life of one view, for instance when switching
  // between pages, so appear() and disappear() are called repeatedly and not just once at start
  // and end.
  model_->appear();
}

void VMInfoView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_->disappear();
}

void VMInfoView::keyPressEvent(QKeyEvent* event) {
  // A key that the focused child ignores travels up to its parents, so F5 works from most places
  // on the page. It does the same as the refresh button and stops here; other keys go on to the
  // base class.
  if (event->key() == Qt::Key_F5) {
    const auto model = model_;
    platform::TaskHandle<void>::start([model]() -> QCoro::Task<void> { co_await model->refresh(); });
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace orvek

#include "moc_VMInfoView.cpp"
