/*
 * Turns a conversation's message groups into labelled landmarks and shows them as rows of a popup
 * list opened from a tool button. A function in the group kind's descriptor decides whether a
 * group gets an entry, and the fixed top and bottom entries enclose the result. Opening the popup
 * calls the entries callback, stores the result in shown_ and makes one list row per entry, so a
 * row number is the index into shown_. The row delegate measures and paints from the item data set
 * at that moment. A pick goes back from row number to entry and on to the selection callback.
 */
#include "App/Transcript/ConversationTOC.h"

#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "App/Look/AppFont.h"
#include "App/Look/Metrics.h"
#include "App/Look/ScreenFit.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Transcript/GroupKindTable.h"
#include "ChatModel/SlackEvent.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"
#include "Transcript/ChannelMessageGroup.h"

namespace orvek {

namespace {

// Tests single ASCII bytes. The bytes of a multi-byte UTF-8 character are 0x80 or above and so do
// not match, which makes a byte-wise scan of UTF-8 text correct here.
bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// White space counts as a marker so that mixed prefixes go in one sweep: "## - Plan" becomes
// "Plan".
bool isMarker(unsigned char c) { return c == '#' || c == '>' || c == '*' || c == '-' || c == '`' || isSpace(c); }

}  // namespace

std::string TOCEntry::cleanedLabel(std::string_view text, std::size_t limit) {
  // One pass collapses white space runs into one space; the leading markers and both ends are trimmed after.
  std::string collapsed;
  // The reservation is bounded by the limit, not by a long message: 4 * 70 + 64 = 344 bytes for a
  // limit of 70. Longer text still fits, as the string grows.
  collapsed.reserve(std::min<std::size_t>(text.size(), 4 * limit + 64));
  bool inSpace = false;
  for (const char ch : text) {
    if (isSpace(static_cast<unsigned char>(ch))) {
      // The run is only noted here. Its one space is written when the next visible byte arrives,
      // so a run at the end of the text leaves nothing behind.
      inSpace = true;
      continue;
    }
    if (inSpace && !collapsed.empty()) collapsed.push_back(' ');
    inSpace = false;
    collapsed.push_back(ch);
  }
  // Text made of markers alone ends up empty. Markers further in stay: "**Note** this" becomes
  // "Note** this".
  std::size_t start = 0;
  while (start < collapsed.size() && isMarker(static_cast<unsigned char>(collapsed[start]))) ++start;
  std::string_view marked = std::string_view(collapsed).substr(start);
  std::string_view cleaned = marked;
  while (!cleaned.empty() && isSpace(static_cast<unsigned char>(cleaned.front()))) cleaned.remove_prefix(1);
  while (!cleaned.empty() && isSpace(static_cast<unsigned char>(cleaned.back()))) cleaned.remove_suffix(1);
  // Cut by characters: at most `limit`, else limit - 1 and an ellipsis.
  std::size_t pos = 0;
  // `count` is the number of characters passed, `pos` and `cutAt` are byte offsets. With limit 5,
  // "abcde" comes back whole; for "abcdefg" cutAt becomes 4, the sixth character exceeds the
  // limit, and the result is "abcd" with the ellipsis, five characters again.
  std::size_t count = 0;
  std::size_t cutAt = 0;
  while (pos < cleaned.size()) {
    if (count == limit - 1) cutAt = pos;
    // Stepping by grapheme keeps a combined emoji or an accented letter in one piece at the cut.
    pos = platform::nextGraphemeBoundary(cleaned, pos);
    if (++count > limit) return std::string(cleaned.substr(0, cutAt)) + "\u2026";
  }
  return std::string(cleaned);
}

// A single message is cleaned without building a joined copy. A group without messages gives an
// empty label.
std::string TOCEntry::labelFor(const ChannelMessageGroup& group, std::size_t limit) {
  if (group.messages.size() == 1) return cleanedLabel(group.messages.front().displayText(), limit);
  std::string joined;
  for (std::size_t i = 0; i < group.messages.size(); ++i) {
    // The space keeps the last word of one message apart from the first of the next; surplus ones
    // collapse in cleanedLabel.
    if (i > 0) joined.push_back(' ');
    joined += group.messages[i].displayText();
  }
  return cleanedLabel(joined, limit);
}

// A kind without a landmark function has no entry, and a landmark function may itself decline a
// group by returning none.
std::optional<TOCEntry> TOCEntry::entry(const ChannelMessageGroup& group, const SlackNames& slackNames) {
  const GroupKindDescriptor& kind = groupKind(group.kind);
  return kind.landmark ? kind.landmark(group, slackNames) : std::nullopt;
}

std::vector<TOCEntry> TOCEntry::entries(const std::vector<ChannelMessageGroup>& groups, const SlackNames& slackNames) {
  std::vector<TOCEntry> out;
  // A capacity guess, not a bound: half the groups plus the two fixed entries, so 7 for 10 groups.
  out.reserve(groups.size() / 2 + 2);
  out.push_back({"top", {TOCEntryKind::Case::top}, "Top of conversation", "conversation-header"});
  for (const auto& group : groups) {
    if (auto e = entry(group, slackNames)) out.push_back(std::move(*e));
  }
  out.push_back({"bottom", {TOCEntryKind::Case::bottom}, "End of conversation", "bottom"});
  return out;
}

namespace {

// `text` points at a string literal, so a Glyph can be copied freely and nothing has to free it.
struct Glyph {
  const char* text;
  QColor color;
};

Glyph glyphOf(const TOCEntryKind& kind, const QWidget* widget) {
  const QColor accent = color(ColorRole::accent, widget);
  switch (kind.value) {
    case TOCEntryKind::Case::top: return {"\u2191", accent};
    case TOCEntryKind::Case::user: return {"\u2022", color(ColorRole::tintBlue, true)};
    case TOCEntryKind::Case::eot: return {"\u2713", color(ColorRole::tintGreen, widget)};
    case TOCEntryKind::Case::bottom: return {"\u2193", accent};
    case TOCEntryKind::Case::generation: return {"\u2726", color(ColorRole::tintPurple, false)};
  }
  return {"", accent};
}

// The custom roles start one above Qt::UserRole because that role already holds the row's
// "toc-row-" id.
constexpr int kGlyphRole = Qt::UserRole + 1;
constexpr int kGlyphColorRole = Qt::UserRole + 2;
constexpr int kHorizontalPadding = 14;
constexpr int kVerticalPadding = 8;
constexpr int kGlyphWidth = 16;
constexpr int kGlyphSpacing = 10;
// Equals kHorizontalPadding + kGlyphWidth + kGlyphSpacing (14 + 16 + 10), so the divider starts at
// the label's left edge. Change them together.
constexpr int kDividerIndent = 40;

// One landmark row: the kind's coloured glyph in a 16 px column, the label beside it in at most two lines, and a
// divider under the row indented 40 px.
class TOCRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Must wrap with the same width rule and font as paint(), or rows come out too tall or cut their
  // text. With a line spacing of 18, a two-line label needs 2 * 8 + 2 * 18 + 1 = 53 pixels; the
  // last one is for the divider.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Without a row rectangle the popup's width of 340 is assumed.
    const int width = std::max(120, option.rect.width() > 0 ? option.rect.width() : 340);
    const auto lines = labelLines(index, labelWidth(width));
    const QFontMetrics metrics(labelFont(index));
    return {width, 2 * kVerticalPadding + static_cast<int>(lines.size()) * metrics.lineSpacing() + 1};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    const QRect r = option.rect;
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
      QColor hover = option.palette.color(QPalette::Highlight);
      hover.setAlphaF(option.state & QStyle::State_Selected ? 0.25f : 0.12f);
      painter->fillRect(r, hover);
    }
    const QFont glyphFont = AppFont::points(13, AppFont::Weight::semibold).font(1.0);
    painter->setFont(glyphFont);
    painter->setPen(index.data(kGlyphColorRole).value<QColor>());
    const QFontMetrics labelMetrics(labelFont(index));
    // The box is one label line high, so the glyph centres on the first line even when the label
    // has two.
    const QRect glyphBox(r.left() + kHorizontalPadding, r.top() + kVerticalPadding, kGlyphWidth,
                         labelMetrics.lineSpacing());
    painter->drawText(glyphBox, Qt::AlignCenter, index.data(kGlyphRole).toString());
    painter->setFont(labelFont(index));
    painter->setPen(option.palette.color(QPalette::Text));
    const int x = r.left() + kHorizontalPadding + kGlyphWidth + kGlyphSpacing;
    // Drawing text at a point places its baseline there, hence the ascent.
    int y = r.top() + kVerticalPadding + labelMetrics.ascent();
    for (const QString& line : labelLines(index, labelWidth(r.width()))) {
      painter->drawText(QPoint(x, y), line);
      y += labelMetrics.lineSpacing();
    }
    QColor divider = option.palette.color(QPalette::Text);
    divider.setAlphaF(0.15f);
    painter->setPen(QPen(divider, 1));
    painter->drawLine(r.left() + kDividerIndent, r.bottom(), r.right(), r.bottom());
    painter->restore();
  }

 private:
  // 286 pixels for a row of 340 (340 - 28 - 16 - 10). The floor of 40 keeps the wrapping width
  // positive in very narrow rows.
  static int labelWidth(int rowWidth) {
    return std::max(40, rowWidth - 2 * kHorizontalPadding - kGlyphWidth - kGlyphSpacing);
  }
  static QFont labelFont(const QModelIndex& index) { return index.data(Qt::FontRole).value<QFont>(); }

  // The label wrapped to `width`, two lines at most, the second elided when more would follow.
  static std::vector<QString> labelLines(const QModelIndex& index, int width) {
    const QString text = index.data(Qt::DisplayRole).toString();
    const QFont font = labelFont(index);
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    layout.beginLayout();
    std::vector<QString> lines;
    while (lines.size() < 2) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      // The width must be set before the line's length is read, since setting it is what fits the
      // text into the line.
      line.setLineWidth(width);
      const int end = line.textStart() + line.textLength();
      // On the second line with text left over, the whole remainder goes to elidedText. The line's
      // own part already fits and would get no ellipsis.
      if (lines.size() == 1 && end < text.size()) {
        lines.push_back(metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
      } else {
        lines.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
      }
    }
    layout.endLayout();
    // An empty label still counts as one line, so its row keeps a normal height.
    if (lines.empty()) lines.emplace_back();
    return lines;
  }
};

}  // namespace

ConversationTOC::ConversationTOC(std::function<std::vector<TOCEntry>()> entries, double controlDiameter,
                                 std::function<void(const TOCEntry&)> onSelect, QWidget* parent)
    : QToolButton(parent), entries_(std::move(entries)), onSelect_(std::move(onSelect)) {
  setObjectName("toc-open");
  setAccessibleName("Table of contents");
  setAutoRaise(true);
  setIcon(Icons::icon("list.bullet"));
  const int side = static_cast<int>(controlDiameter);
  setFixedSize(side, side);
  // Two thirds of the control in whole pixels: a 26 pixel control gets a 17 pixel icon.
  setIconSize(QSize(side * 2 / 3, side * 2 / 3));
  connect(this, &QToolButton::clicked, this, [this] { setOpen(!isOpen()); });
}

// Asks the popup itself and keeps no flag, because a Qt::Popup window also closes by itself on a
// click outside it.
bool ConversationTOC::isOpen() const { return popover_ && popover_->isVisible(); }

QListWidget* ConversationTOC::list() const { return isOpen() ? list_ : nullptr; }

// Opening while already open is allowed: it reloads the rows and places the popup again.
void ConversationTOC::setOpen(bool open) {
  platform::assertMainThread();
  if (!open) {
    if (popover_) popover_->hide();
    return;
  }
  // Built on the first opening and then reused, so the signal connections below are made once.
  if (!popover_) {
    popover_ = new QWidget(this, Qt::Popup);
    popover_->setObjectName("toc-popover");
    auto* layout = new QVBoxLayout(popover_);
    layout->setContentsMargins(Metrics::noMargins);
    list_ = new QListWidget(popover_);
    list_->setObjectName("toc-list");
    list_->setUniformItemSizes(false);
    list_->setWordWrap(true);
    list_->setFrameShape(QFrame::NoFrame);
    // A view does not take ownership of its delegate, so the list is made its parent.
    list_->setItemDelegate(new TOCRowDelegate(list_));
    list_->setMouseTracking(true);
    layout->addWidget(list_);
    popover_->resize(340, 480);
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { pick(list_->row(item)); });
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { pick(list_->row(item)); });
  }
  // The entries are read afresh each time the list is shown.
  shown_ = entries_ ? entries_() : std::vector<TOCEntry>{};
  // The list is emptied and refilled from shown_ in the same order; pick() relies on row n being
  // shown_[n].
  list_->clear();
  const QFont base = AppFont::subheadline().font(1.0);
  for (const TOCEntry& e : shown_) {
    const Glyph glyph = glyphOf(e.kind, this);
    auto* item = new QListWidgetItem(QString::fromStdString(e.label));
    QFont font = base;
    if (e.kind.value == TOCEntryKind::Case::top || e.kind.value == TOCEntryKind::Case::bottom) {
      font.setWeight(QFont::DemiBold);
    }
    item->setFont(font);
    item->setData(Qt::UserRole, QString::fromStdString("toc-row-" + e.id));
    item->setData(Qt::AccessibleTextRole, QString::fromStdString(e.label));
    item->setData(kGlyphRole, QString::fromUtf8(glyph.text));
    // The colour is resolved now and stored, so a palette change reaches the glyphs at the next
    // opening.
    item->setData(kGlyphColorRole, glyph.color);
    list_->addItem(item);
  }
  // As tall as its rows (at most 480), centred over the control, above the composer it sits in, on the screen.
  constexpr int kWidth = 340;
  constexpr int kMaxHeight = 480;
  popover_->resize(kWidth, kMaxHeight);
  int rows = 2 * list_->frameWidth();
  // Stops once the maximum is reached, so a long conversation does not have all its rows measured.
  // Three rows of 35 pixels give a height of 105.
  for (int row = 0; row < list_->count() && rows < kMaxHeight; ++row) rows += list_->sizeHintForRow(row);
  const int height = std::clamp(rows, 40, kMaxHeight);
  popover_->resize(kWidth, height);
  const QPoint anchor = mapToGlobal(QPoint(width() / 2, 0));
  QRect below(anchor.x() - kWidth / 2, anchor.y(), kWidth, this->height());
  // `above_` turns null by itself when the area is destroyed. The rectangle to avoid then
  // stretches from the area's top to the lower edge of the control: an area starting at 800 and a
  // control covering 830 to 855 give 800 to 855.
  if (above_ && above_->isVisible()) {
    const QRect area(above_->mapToGlobal(QPoint(0, 0)), above_->size());
    below.setTop(area.top());
    below.setBottom(std::max(area.top(), below.bottom()));
  }
  ScreenFit::placePopup(popover_, below, ScreenFit::Side::above, 4);
  popover_->show();
}

void ConversationTOC::pick(int row) {
  // Also catches the -1 that QListWidget::row gives for an item it does not hold.
  if (row < 0 || static_cast<std::size_t>(row) >= shown_.size()) return;
  // A copy, because the callback may open the list again and so replace shown_ while the entry is
  // still in use.
  const TOCEntry entry = shown_[static_cast<std::size_t>(row)];
  setOpen(false);
  if (onSelect_) onSelect_(entry);
}

}  // namespace orvek

#include "moc_ConversationTOC.cpp"
