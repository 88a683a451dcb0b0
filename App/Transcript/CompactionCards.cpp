/*
 * Builds the transcript rows for compaction and distillation: centred status lines, a foldable
 * summary and a card whose text can be edited in a sheet. Both cards render text through
 * formattedText and call the host's invalidateRowSize before their content changes, so that a
 * remembered height is not used for the new content. In the distillation card, edit() opens a
 * sheet on liveContent_, the editor reports back through saved(), and renderBody() swaps the body
 * widget. sheet_ is non-null for as long as a sheet object exists, and that keeps a second one
 * from opening.
 */
#include "App/Transcript/CompactionCards.h"

#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "App/VM/AgentFileEditor.h"
#include "App/Look/AppFont.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/Networking/API/APIClient.h"
#include "App/Transcript/CardFrame.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/ToolCallViews.h"
#include "Platform/Widgets/WidgetDisposal.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

// A wrapping label that asks for the width of its text on one line, so that it wraps only when the row is narrower.
class CentredWrapLabel : public QLabel {
 public:
  CentredWrapLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}
  QSize sizeHint() const override {
    const int w = fontMetrics().horizontalAdvance(text()) + 2;
    // The height is asked for at that one-line width, two pixels more than the text's advance. A
    // narrower row still wraps, because word wrap gives the label a height-for-width.
    return QSize(w, heightForWidth(w));
  }
};

QLabel* centredLabel(const QString& text, const AppFont& font, ColorRole role, QWidget* parent) {
  auto* label = new CentredWrapLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  setAppFont(label, font);
  setTextRole(label, role);
  return label;
}

// Renders through the Markdown view when the host has one, else as a plain wrapping label at the
// same 15 point size. The fallback ignores the key, and its PlainText format shows markup
// characters literally instead of interpreting them.
QWidget* formattedText(const std::string& text, std::optional<std::string> key, const TranscriptCardHost& host,
                       QWidget* parent) {
  if (host.markdown) {
    return makeFormattedText(text, std::move(key), *host.markdown, AppFont::points(15), parent, host.counters);
  }
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  setAppFont(label, AppFont::points(15));
  return label;
}

}  // namespace

// ---- Compaction ----

CompactionStatusLine::CompactionStatusLine(const std::string& emoji, const std::string& text, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Metrics::large, Metrics::none, Metrics::large, Metrics::none);
  row->setSpacing(Metrics::snug);
  // Equal stretches before and after the content share the spare width, which keeps the glyph and
  // text centred together.
  row->addStretch(1);
  auto* glyph = new QLabel(QString::fromStdString(emoji), this);
  setAppFont(glyph, AppFont::footnote());
  row->addWidget(glyph);
  row->addWidget(makeToolLabel(QString::fromStdString(text), AppFont::footnote(), ColorRole::secondaryText, this));
  row->addStretch(1);
  // Emoji and text are separate labels; the name on the row joins them into one phrase for
  // assistive tools.
  setAccessibleName(QString::fromStdString(emoji + " " + text));
}

InPlaceCompactionRow::InPlaceCompactionRow(QWidget* parent)
    : CompactionStatusLine(CompactionTexts::inPlaceEmoji(), CompactionTexts::inPlaceText(), parent) {
  setObjectName("inplace-compaction");
}

CarriedForwardRow::CarriedForwardRow(std::int64_t count, QWidget* parent) : QWidget(parent) {
  setObjectName("carried-forward");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Metrics::large, Metrics::none, Metrics::large, Metrics::none);
  row->setSpacing(Metrics::snug);
  row->addStretch(1);
  row->addWidget(new SymbolLabel("arrow.turn.down.right", AppFont::points(11, AppFont::Weight::semibold),
                                 ColorRole::secondaryText, this),
                 0, Qt::AlignVCenter);
  // The label's size hint is its one-line width, so the stretches can centre icon and text as a
  // pair until the row gets too narrow and the text wraps.
  text_ = centredLabel(QString::fromStdString(CompactionTexts::carriedForwardText(count)), AppFont::footnote(),
                       ColorRole::secondaryText, this);
  row->addWidget(text_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  setAccessibleName(text_->text());
}

QString CarriedForwardRow::text() const { return text_->text(); }

// The initializers rely on the declaration order of the members: text_ comes before cacheKey_, so
// the key is computed from the text already moved into the member. Reading the parameter there
// instead would see a moved-from string. The card starts folded, and the summary view is not built
// until the first expansion.
CompactionSummaryCard::CompactionSummaryCard(const MessageSnapshot& message, std::string text,
                                             TranscriptCardHost host, QWidget* parent)
    : QWidget(parent),
      text_(std::move(text)),
      cacheKey_(CompactionTexts::summaryCacheKey(message, text_)),
      host_(std::move(host)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  auto* card = new CardFrame(CardTint::fixedColor(kCompactionPurple), 0.08, 10, this);
  card->setObjectName("compaction-summary");
  column_ = new QVBoxLayout(card);
  column_->setContentsMargins(Metrics::regular, Metrics::compact, Metrics::regular, Metrics::compact);
  column_->setSpacing(Metrics::compact);
  auto* header = new PlainRowButton(card);
  header->setObjectName("compaction-summary-toggle");
  header->setAccessibleName(tr("Compaction summary"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::snug);
  row->addWidget(new SymbolLabel("text.append", AppFont::subheadline(), ColorRole::secondaryText, header));
  row->addWidget(makeToolLabel(tr("Compaction summary"), AppFont::subheadline().withWeight(AppFont::Weight::medium),
                               ColorRole::secondaryText, header));
  row->addStretch(1);
  chevron_ = new SymbolLabel("chevron.down", AppFont::points(11, AppFont::Weight::semibold), ColorRole::secondaryText,
                             header);
  row->addWidget(chevron_);
  // The labels and icons lie on top of the button and would otherwise take the mouse events
  // themselves. The loop reaches only children that exist at this point, so anything added to the
  // header has to be created before it.
  for (auto* child : header->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(header, &QPushButton::clicked, this, [this] { toggleExpanded(); });
  header_ = header;
  column_->addWidget(header);
  outer->addWidget(card);
}

// Flips the fold state and builds or drops the summary view to match. The size is invalidated
// first, since the row's height differs between the two states.
void CompactionSummaryCard::toggleExpanded() {
  host_.invalidateRowSize(this);
  expanded_ = !expanded_;
  chevron_->setSymbol(expanded_ ? "chevron.up" : "chevron.down");
  if (expanded_) {
    // The parent is the card frame that holds the header, the same widget that column_ lays out.
    // The view is made afresh on each expansion, with the same cacheKey_ every time.
    summary_ = formattedText(text_, cacheKey_, host_, header_->parentWidget());
    summary_->setObjectName("compaction-summary-text");
    column_->addWidget(summary_);
  } else if (summary_) {
    column_->removeWidget(summary_);
    // Deletion waits for the event loop, but the pointer is cleared at once, so summary() is null
    // as soon as the card is folded and the next expansion starts from a clean state.
    summary_->deleteLater();
    summary_ = nullptr;
  }
}

// ---- Distillation ----

DistillStatusRow::DistillStatusRow(const DistillStatusInfo& info, QWidget* parent) : QWidget(parent) {
  // The object name depends on the status, so a lookup by name finds a row in one particular
  // state.
  setObjectName(QString::fromStdString(DistillTexts::statusIdentifier(info.status)));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Metrics::large, Metrics::snug, Metrics::large, Metrics::snug);
  row->setSpacing(Metrics::snug);
  row->addStretch(1);
  // Only a running distillation gets a spinner; for the other states spinner_ stays null, which is
  // what showsSpinner() reports.
  if (info.status == DistillStatus::inProgress) {
    spinner_ = new MiniSpinner(10, this);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
  }
  text_ = centredLabel(QString::fromStdString(DistillTexts::statusText(info.status, info.sourceSlug, info.isCompact)),
                       AppFont::subheadline().italic(),
                       info.status == DistillStatus::error ? ColorRole::error : ColorRole::secondaryText, this);
  row->addWidget(text_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  setAccessibleName(text_->text());
}

QString DistillStatusRow::text() const { return text_->text(); }

// liveContent_ starts as a copy of info_.initialContent. It is read from the member, not from the
// moved-from parameter, and that works because info_ is declared before liveContent_.
DistilledHandoffCard::DistilledHandoffCard(const MessageSnapshot& message, DistilledMessageInfo info,
                                           TranscriptCardHost host, QWidget* parent)
    : QWidget(parent), info_(std::move(info)), host_(std::move(host)), liveContent_(info_.initialContent) {
  (void)message;
  setObjectName("distilled-handoff");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  auto* card = new CardFrame(CardTint::role(ColorRole::accent), 0.07, 14, this);
  card->setBorder(CardTint::role(ColorRole::accent), 0.35, 1);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::none);

  auto* header = new QHBoxLayout();
  header->setContentsMargins(Metrics::regular, Metrics::medium, Metrics::regular, Metrics::small);
  header->addWidget(makeToolLabel(tr("Editable distillation"),
                                  AppFont::subheadline().withWeight(AppFont::Weight::semibold),
                                  ColorRole::primaryText, card));
  header->addStretch(1);
  // The stretch can shrink to nothing in a narrow card; this fixed gap still keeps the title and
  // the button apart.
  header->addSpacing(8);
  edit_ = new QPushButton(tr("Edit"), card);
  edit_->setObjectName("distillation-edit");
  edit_->setCursor(Qt::PointingHandCursor);
  setAppFont(edit_, AppFont::caption().withWeight(AppFont::Weight::semibold));
  // The colours are worked out from the palette handed in, not captured when the card is built, so
  // the function gives matching colours for whichever palette it is called with. The outline is
  // the accent at half opacity.
  setRoleStyleSheet(edit_, [](const QPalette& p) {
    const QColor accent = color(ColorRole::accent, p);
    QColor outline = accent;
    outline.setAlphaF(0.5f);
    return QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: 9px; "
                          "padding: 4px 10px; background: transparent; }")
        .arg(cssColor(accent), cssColor(outline));
  });
  connect(edit_, &QPushButton::clicked, this, [this] { edit(); });
  header->addWidget(edit_);
  column->addLayout(header);

  auto* source = new QVBoxLayout();
  source->setContentsMargins(Metrics::regular, Metrics::none, Metrics::regular, Metrics::compact);
  source->setSpacing(Metrics::tight);
  source->addWidget(makeToolLabel(tr("Shown from editable file"), AppFont::caption(), ColorRole::secondaryText, card));
  auto* path = new ElidedLabel(QString::fromStdString(info_.filePath), Qt::ElideMiddle, card);
  path->setObjectName("distillation-path");
  // The label elides the middle of a long path, so the tooltip carries the whole of it.
  path->setToolTip(plainToolTip(QString::fromStdString(info_.filePath)));
  setAppFont(path, AppFont::caption().monospaced());
  setTextRole(path, ColorRole::primaryText);
  source->addWidget(path);
  column->addLayout(source);

  auto* divider = new RoleFill(ColorRole::accent, 0.25, card);
  divider->setFixedHeight(1);
  column->addWidget(divider);

  // The body has a holder and layout of its own, so renderBody() can replace it without touching
  // the header, path or divider above.
  auto* bodyHolder = new QWidget(card);
  bodyLayout_ = new QVBoxLayout(bodyHolder);
  bodyLayout_->setContentsMargins(Metrics::regular, Metrics::medium, Metrics::regular, Metrics::medium);
  column->addWidget(bodyHolder);
  outer->addWidget(card);
  // Comes last because it needs bodyLayout_, which is set just above.
  renderBody();
}

// Replaces the body with a view of liveContent_. It runs once from the constructor, when body_ is
// still null and there is nothing to remove, and again after each save.
void DistilledHandoffCard::renderBody() {
  host_.invalidateRowSize(this);
  if (body_) {
    bodyLayout_->removeWidget(body_);
    platform::discardLater(body_);
  }
  // Empty content gets a placeholder line; otherwise the card would show a blank area under the
  // divider.
  if (liveContent_.empty()) {
    body_ = makeToolLabel(tr("Empty distillation"), AppFont::body().italic(), ColorRole::secondaryText,
                          bodyLayout_->parentWidget());
  } else {
    // No key is passed here, unlike in the summary card: this text can change with every save.
    body_ = formattedText(liveContent_, std::nullopt, host_, bodyLayout_->parentWidget());
  }
  body_->setObjectName("distillation-body");
  bodyLayout_->addWidget(body_);
}

// Called by the editor with the text it saved; this method itself writes no file. As edit() starts
// from liveContent_, reopening the sheet shows the saved text and not the initial one.
void DistilledHandoffCard::saved(const std::string& text) {
  liveContent_ = text;
  renderBody();
}

// Cuts the sheet's destroyed connection. Without that, deleting the child sheet would run the
// lambda, which writes sheet_ in a card whose own members are already gone.
DistilledHandoffCard::~DistilledHandoffCard() {
  // An open sheet is a child, which ~QWidget deletes after this card has gone.
  if (sheet_) sheet_->disconnect(this);
}

void DistilledHandoffCard::edit() {
  // A sheet that was closed but not yet deleted still counts as open, because sheet_ is cleared
  // only by the destroyed signal.
  if (sheet_) return;
  // Both are dereferenced below, so the editor needs the client as well as the URL; if either is
  // missing, the explanatory sheet opens instead.
  if (host_.api && host_.drevanURL) {
    sheet_ = new DistillationEditorView(*host_.api, *host_.drevanURL, info_.filePath, liveContent_,
                                        [this](const std::string& text) { saved(text); }, this);
  } else {
    // No client for this VM's agent: the sheet says so rather than standing empty.
    sheet_ = new QDialog(this);
    SheetScaffold scaffold(sheet_, {.objectName = "distillation-editor-empty", .title = tr("Editable distillation")});
    auto* line = new QLabel(tr("This distillation can't be edited here: the VM's agent isn't reachable from this "
                               "window."),
                            scaffold.bodyWidget());
    line->setObjectName("distillation-editor-unavailable");
    line->setWordWrap(true);
    setAppFont(line, AppFont::body());
    setTextRole(line, ColorRole::secondaryText);
    scaffold.body()->addWidget(line);
    QPushButton* done = scaffold.addPrimaryButton(tr("Done"), "distillation-editor-done");
    // Accepting also deletes this sheet: QDialog honours WA_DeleteOnClose, set below for both
    // kinds of sheet, when it finishes.
    QObject::connect(done, &QPushButton::clicked, sheet_, &QDialog::accept);
    scaffold.finish();
  }
  sheet_->setWindowModality(Qt::WindowModal);
  sheet_->setAttribute(Qt::WA_DeleteOnClose);
  // Resets the pointer once the sheet is really gone, which lets edit() open a new one. It is
  // connected before open(), which returns at once and leaves the sheet running.
  connect(sheet_, &QObject::destroyed, this, [this] { sheet_ = nullptr; });
  sheet_->open();
}

}  // namespace orvek

#include "moc_CompactionCards.cpp"
