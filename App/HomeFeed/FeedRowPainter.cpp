/*
 * Measures, places and draws the rows of the sidebar feed. height runs the measuring helpers to
 * say how tall a row must be, and layout runs the same helpers to turn a row into a flat list of
 * elements with absolute rectangles. Painting walks that list forwards, while hit testing and
 * tooltips walk it backwards, so the element drawn last wins where two overlap. Measuring and
 * placing must therefore use the same fonts, gaps and widths, or content drifts out of its row.
 * Resolved fonts and symbol pixmaps are kept in caches that belong to one thread each.
 */
#include "App/HomeFeed/FeedRowPainter.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <unordered_map>

#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>
#include <QtGui/QTextLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/EmojiImages.h"
#include "App/Look/AppStyle.h"
#include "App/Look/Icons.h"
#include "App/Account/UnreadTitle.h"
#include "App/LiveCall/LiveCallViewState.h"
#include "AppCore/RelativeTime.h"
#include "AppCore/VMEmoji.h"

namespace orvek {
namespace {

using Kind = FeedRowElement::Kind;

QString rowQ(const std::string& s) { return QString::fromStdString(s); }

// A VM row's emoji: its size and the square frame it is centred in.
constexpr double kVMRowEmojiSize = 22;
constexpr double kVMRowEmojiFrame = 26;

// Resolved fonts by role and scale: resolving asks the platform for its system font, which is too slow for every
// row of every frame. A handful of roles are in use, so a short list is searched.
QFont rowFont(const AppFont& font, double scale) {
  struct Resolved {
    AppFont font;
    double scale;
    QFont resolved;
  };
  // One list per thread, so no locking is needed. Entries are matched by exact scale and are not
  // evicted: once 64 are held, a further combination is still resolved correctly but again on each
  // call.
  thread_local std::vector<Resolved> resolved;
  for (const auto& r : resolved) {
    if (r.scale == scale && r.font == font) return r.resolved;
  }
  QFont f = font.font(scale);
  if (resolved.size() < 64) resolved.push_back({font, scale, f});
  return f;
}

// A bounded cache of rendered symbol pixmaps by key; the least recently used entry goes first.
class RowPixmapCache {
 public:
  explicit RowPixmapCache(std::size_t capacity) : capacity_(capacity) {}

  // Returns the cached pixmap or renders and stores it. Whatever render yields is kept, a null
  // pixmap included, so a symbol that failed to render is not tried again until its entry drops
  // out.
  template <typename Render>
  QPixmap get(const QString& key, Render render) {
    if (auto it = index_.find(key); it != index_.end()) {
      // Splicing moves the list node without invalidating iterators, so the one stored in index_
      // still points at this entry after it becomes the most recent.
      order_.splice(order_.begin(), order_, it->second);
      return it->second->second;
    }
    QPixmap pm = render();
    order_.emplace_front(key, pm);
    index_[key] = order_.begin();
    if (order_.size() > capacity_) {
      // The index entry goes first because its key is read from the list node that pop_back
      // destroys. With a capacity of 512, the 513th distinct key pushes out the entry unused for
      // longest.
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    return pm;
  }

 private:
  std::size_t capacity_;
  std::list<std::pair<QString, QPixmap>> order_;
  std::unordered_map<QString, std::list<std::pair<QString, QPixmap>>::iterator> index_;
};

RowPixmapCache& rowPixmapCache() {
  thread_local RowPixmapCache cache(512);
  return cache;
}

double rowTextWidth(const QFont& font, const std::string& text) {
  return QFontMetricsF(font).horizontalAdvance(rowQ(text));
}

// Rounded up to whole points, so the sums of line heights built from it do not cut the last
// fraction of a glyph.
double rowLineHeight(const QFont& font) { return std::ceil(QFontMetricsF(font).height()); }

// Height of text wrapped to `width` in at most `maxLines` lines.
double rowWrappedHeight(const QFont& font, const std::string& text, double width, int maxLines) {
  // Breaks the text exactly as drawing will, but only adds up line heights. The caller must pass
  // the width and line limit that the element is later drawn with, otherwise the reserved height
  // and the drawn lines disagree.
  QTextLayout layout(rowQ(text), font);
  layout.beginLayout();
  int lines = 0;
  double height = 0;
  while (lines < maxLines) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // A line needs a positive width to be broken against, so very narrow columns are measured as
    // one point wide.
    line.setLineWidth(std::max(1.0, width));
    height += line.height();
    ++lines;
  }
  layout.endLayout();
  // Text that produced at least one line is given no less than the font's own height; zero comes
  // back only when no line was made, and callers read zero as "no such line".
  return std::ceil(std::max(height, lines == 0 ? 0.0 : QFontMetricsF(font).height()));
}

QColor rowOrange() { return FixedColor::statusOrange; }

AppFont rowMetaFont(const FeedMetaPiece& piece) {
  AppFont font = piece.role == FeedMetaPiece::Role::caption ? AppFont::caption() : AppFont::caption2();
  if (piece.monospaced) font = font.monospaced();
  return font;
}

QColor rowToneColor(FeedMetaPiece::Tone tone, const QPalette& palette) {
  return tone == FeedMetaPiece::Tone::secondary ? FeedRowPainter::secondary(palette) : FeedRowPainter::tertiary(palette);
}

// Places the joined meta pieces from `x` on a line of `lineHeight` at `y`, up to `maxX`; the last piece that does not
// fit is elided. Returns the x after the last piece.
double rowPlaceMeta(std::vector<FeedRowElement>& out, const std::vector<FeedMetaPiece>& joined, double x, double y,
                    double lineHeight, double maxX, double scale, const QPalette& palette) {
  for (const auto& piece : joined) {
    // Pieces that would start at or past the limit are dropped whole. From x 46 to a limit of 200,
    // pieces 100 and 80 wide end at 146 and 200: the second is cut to 54, and a third is not
    // placed.
    if (x >= maxX) break;
    FeedRowElement e;
    e.kind = Kind::text;
    e.text = piece.text;
    e.font = rowFont(rowMetaFont(piece), scale);
    e.color = rowToneColor(piece.tone, palette);
    // Only the rectangle is narrowed here; the text stays complete, and the ellipsis appears when
    // the element is drawn into a rectangle too small for it.
    const double w = std::min(rowTextWidth(e.font, piece.text), maxX - x);
    e.rect = QRectF(x, y, w, lineHeight);
    out.push_back(std::move(e));
    x += w;
  }
  return x;
}

// A capsule badge of text (and an optional leading symbol): returns its size for placing.
FeedRowElement rowCapsule(const std::string& text, const std::string& symbol, const QFont& font, const QColor& color,
                          const QColor& fill, double padX, double padY, const std::string& identifier) {
  FeedRowElement e;
  e.kind = Kind::capsule;
  e.text = text;
  e.symbol = symbol;
  e.font = font;
  e.color = color;
  e.fill = fill;
  e.identifier = identifier;
  const QFontMetricsF fm(font);
  double w = fm.horizontalAdvance(rowQ(text)) + 2 * padX;
  // The 0.8 symbol size and the gap of 3 are repeated in the capsule case of paintLayout and must
  // change together with it. With a font height of 13, text 30 wide and padding 6, the width is 30
  // + 12 + 10.4 + 3 = 55.4, rounded up to 56.
  if (!symbol.empty()) w += fm.height() * 0.8 + (text.empty() ? 0 : 3);
  // The badge starts at the origin, since its size is needed before its place is known; rowPlaceAt
  // moves it later.
  e.rect = QRectF(0, 0, std::ceil(w), std::ceil(fm.height() + 2 * padY));
  return e;
}

FeedRowElement rowSymbol(const std::string& symbol, double size, const QColor& color, const std::string& identifier) {
  FeedRowElement e;
  e.kind = Kind::symbol;
  e.symbol = symbol;
  e.color = color;
  e.identifier = identifier;
  e.rect = QRectF(0, 0, size, size);
  return e;
}

// Moves an element so its vertical centre is `centerY` and its left edge `x`.
void rowPlaceAt(FeedRowElement& e, double x, double centerY) {
  e.rect.moveTo(x, centerY - e.rect.height() / 2);
}

struct RowControlsSize {
  double width = 0;
  double height = 0;
};

constexpr double kToggleWidth = 30, kToggleHeight = 24, kBadgeHeight = 24;

// The width depends neither on the text scale nor on the count shown, so badges line up down the
// list and a changing count does not shift the room left for titles.
double rowBadgeWidth(double scale) {
  (void)scale;
  // The hidden sizing copy: the bubbles symbol (13 pt) and "88" in 11 pt semibold digits, 3 apart, padded 6 + 6.
  const QFont digits = AppFont::points(11, AppFont::Weight::semibold).monospacedDigits().font(1.0);
  return std::ceil(13 + 3 + QFontMetricsF(digits).horizontalAdvance(QStringLiteral("88")) + 12);
}

RowControlsSize rowVMControlsSize(const VMRowControls& controls, double scale) {
  RowControlsSize size;
  size.width = rowBadgeWidth(scale);
  size.height = kBadgeHeight;
  // Reserves the toggle plus the gap of 4 that rowPlaceVMControls leaves beside the badge. A badge
  // 42 wide becomes 42 + 30 + 4 = 76 with a toggle.
  if (controls.chatsExpanded) size.width += kToggleWidth + 4;
  return size;
}

// Works from the right edge inwards: the badge ends at `right`, and the toggle, if the VM has
// listed chats, sits to its left. `top` is the upper edge of the badge, not a centre.
void rowPlaceVMControls(std::vector<FeedRowElement>& out, const VMRowControls& controls, double right, double top,
                        double scale, const QPalette& palette) {
  const std::string& name = controls.vm.vmName;
  const double badgeWidth = rowBadgeWidth(scale);
  double x = right - badgeWidth;
  if (controls.chatsExpanded) {
    const bool expanded = *controls.chatsExpanded;
    FeedRowElement toggle;
    toggle.kind = Kind::button;
    toggle.symbol = "list.bullet.indent";
    toggle.color = expanded ? FeedRowPainter::accent(palette) : FeedRowPainter::secondary(palette);
    toggle.fill = expanded ? color(ColorRole::selection, palette) : QColor(Qt::transparent);
    // Centres the toggle on the badge's height; both are 24 high at present, so the offset is 0.
    toggle.rect = QRectF(x - 4 - kToggleWidth, top + (kBadgeHeight - kToggleHeight) / 2, kToggleWidth, kToggleHeight);
    toggle.identifier = "home-vm-chats-toggle-" + name;
    toggle.accessibilityText = expanded ? "Hide recent chats" : "Show recent chats";
    toggle.toolTip = toggle.accessibilityText;
    toggle.hit = FeedRowHit::chatsToggle;
    out.push_back(std::move(toggle));
  }
  const auto content = activeConversationBadgeContent(controls);
  FeedRowElement badge;
  badge.kind = Kind::capsule;
  badge.rect = QRectF(x, top, badgeWidth, kBadgeHeight);
  if (!content.clearBackground) {
    badge.fill = color(ColorRole::tertiaryFill, palette);
  } else {
    badge.fill = Qt::transparent;
  }
  badge.identifier = "home-vm-badge-" + name;
  badge.accessibilityText = content.accessibilityLabel;
  badge.toolTip = content.accessibilityHint.empty() ? content.accessibilityLabel
                                                    : content.accessibilityLabel + "\n" + content.accessibilityHint;
  // While refreshing, the badge offers no hit of its own; hitTest then finds it by its identifier
  // and stops the click from opening the row.
  badge.hit = controls.isRefreshing ? FeedRowHit::none : FeedRowHit::badge;
  // The badge goes in before its content so that the glyphs are drawn over the background. It
  // carries no text or symbol itself, and the content elements are given no hit, so a click on a
  // glyph reaches the badge beneath.
  out.push_back(badge);
  const double cy = top + kBadgeHeight / 2;
  switch (content.kind) {
    case ActiveConversationBadgeContent::Kind::progress: {
      FeedRowElement p;
      p.kind = Kind::progress;
      p.color = FeedRowPainter::secondary(palette);
      p.rect = QRectF(x + badgeWidth / 2 - 6, cy - 6, 12, 12);
      out.push_back(std::move(p));
      break;
    }
    case ActiveConversationBadgeContent::Kind::error: {
      auto s = rowSymbol("exclamationmark.bubble", 15, rowOrange(), {});
      rowPlaceAt(s, x + (badgeWidth - 15) / 2, cy);
      out.push_back(std::move(s));
      break;
    }
    case ActiveConversationBadgeContent::Kind::count: {
      const QFont digits = AppFont::points(11, AppFont::Weight::semibold).monospacedDigits().font(1.0);
      const double countWidth = content.count ? QFontMetricsF(digits).horizontalAdvance(rowQ(*content.count)) : 0;
      // Symbol, gap and digits are centred as one group. In a badge 42 wide, a digit 7 wide gives
      // 13 + 3 + 7 = 23, so the group starts 9.5 in and the digit 16 further, at 25.5.
      const double inner = 13 + (content.count ? 3 + countWidth : 0);
      double cx = x + (badgeWidth - inner) / 2;
      auto s = rowSymbol("bubble.left.and.bubble.right.fill", 13,
                         content.accentSymbol ? FeedRowPainter::accent(palette) : FeedRowPainter::secondary(palette), {});
      rowPlaceAt(s, cx, cy);
      out.push_back(std::move(s));
      if (content.count) {
        FeedRowElement t;
        t.kind = Kind::text;
        t.text = *content.count;
        t.font = digits;
        t.color = content.countIsPrimary ? palette.color(QPalette::Text) : FeedRowPainter::secondary(palette);
        // The extra point of width keeps rounding from making the count look too wide for its
        // rectangle, which would elide it.
        t.rect = QRectF(cx + 16, cy - rowLineHeight(digits) / 2, std::ceil(countWidth) + 1, rowLineHeight(digits));
        out.push_back(std::move(t));
      }
      break;
    }
  }
}

double rowActionsWidth(const ConversationRowActions& a) {
  // One set only: unarchive alone, else delete-draft alone, else pin, tags and archive.
  const int n = a.hasUnarchive || a.hasDeleteDraft ? 1 : int(a.hasTogglePin) + int(a.hasEditTags) + int(a.archiveEnabled);
  // Without the zero case, a row with no buttons would get a width of -2 from the gap term. Three
  // buttons of width 24 take 72 + 4 = 76. The gap of 2 is the one rowPlaceActions steps by.
  return n == 0 ? 0 : n * a.width + (n - 1) * 2;
}

// Lays the buttons out left to right so that the last one ends at `right`. The branches must pick
// the same buttons that rowActionsWidth counts, or the group no longer meets that edge.
void rowPlaceActions(std::vector<FeedRowElement>& out, const ConversationRowActions& a, double right, double centerY,
                     const QPalette& palette) {
  struct Button {
    FeedRowHit hit;
    std::string symbol;
    std::string identifier;
    std::string label;
    bool accent = false;
  };
  std::vector<Button> buttons;
  const std::string& id = a.conversationID;
  if (a.hasUnarchive) {
    buttons.push_back({FeedRowHit::unarchive, "tray.and.arrow.up", "home-row-unarchive-" + id, "Unarchive"});
  } else if (a.hasDeleteDraft) {
    buttons.push_back({FeedRowHit::deleteDraft, "trash", "home-row-delete-draft-" + id, "Delete Draft"});
  } else {
    if (a.hasTogglePin) {
      // A pinned conversation gets the filled symbol, the accent colour and the label for the
      // opposite action, so this button also shows the pinned state.
      buttons.push_back({FeedRowHit::togglePin, a.isPinned ? "pin.fill" : "pin", "home-row-pin-" + id,
                         a.isPinned ? "Unpin" : "Pin", a.isPinned});
    }
    if (a.hasEditTags) buttons.push_back({FeedRowHit::editTags, "tag", "home-row-tags-" + id, "Tags"});
    if (a.archiveEnabled) buttons.push_back({FeedRowHit::archive, "archivebox", "home-row-archive-" + id, "Archive"});
  }
  double x = right - rowActionsWidth(a);
  for (const auto& b : buttons) {
    FeedRowElement e;
    e.kind = Kind::button;
    e.symbol = b.symbol;
    e.color = b.accent ? FeedRowPainter::accent(palette) : FeedRowPainter::secondary(palette);
    e.fill = Qt::transparent;
    e.rect = QRectF(x, centerY - a.height / 2, a.width, a.height);
    e.identifier = b.identifier;
    e.accessibilityText = b.label;
    e.hit = b.hit;
    out.push_back(std::move(e));
    x += a.width + 2;
  }
}

FeedRowElement rowEmoji(const std::string& emoji, double size, bool dimmed, QRectF frame) {
  FeedRowElement e;
  e.kind = Kind::emoji;
  e.text = emoji;
  QFont font;
  // Qt does not accept a pixel size of zero or less, so tiny sizes are raised to 1.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  e.font = font;
  // Dimming is stored as the element's opacity, not in its font or text, so a dimmed and an
  // undimmed emoji can share one rendered image.
  e.opacity = VMEmojiView{emoji, size, dimmed}.opacity();
  e.rect = frame;
  return e;
}

// The stream badge at the bottom-trailing corner of an emoji, moved by (dx, dy) and scaled by `scale` about its
// centre; nothing while disconnected.
void rowAddConnection(std::vector<FeedRowElement>& out, const std::optional<VMStreamManager::ConnectionState>& state,
                      const QRectF& emojiFrame, double dx, double dy, double scale, const FeedRowStyle& style) {
  if (!state) return;
  const auto badge = ConnectionIndicator::forState(*state, style.textScale);
  if (badge.shape == ConnectionIndicator::Shape::none) return;
  using Tint = ConnectionIndicator::Tint;
  FeedRowElement e;
  // Only the circle is drawn as a plain ellipse; the other visible shapes go through the symbol
  // path and need badge.symbol.
  e.kind = badge.shape == ConnectionIndicator::Shape::circle ? Kind::connection : Kind::symbol;
  e.symbol = badge.symbol;
  e.color = badge.tint == Tint::green    ? FixedColor::statusGreen
            : badge.tint == Tint::yellow ? FixedColor::statusYellow
            : badge.tint == Tint::orange ? FixedColor::statusOrange
                                         : FeedRowPainter::secondary(style.palette);
  e.opacity = badge.opacity;
  const double side = badge.size * scale;
  // The centre comes from the unscaled size, so scaling shrinks the badge in place. A badge of
  // size 8 on a frame ending at 26, moved by 2, is centred at 24; at scale 0.7 it is 5.6 wide and
  // starts at 21.2.
  const QPointF centre(emojiFrame.right() - badge.size / 2 + dx, emojiFrame.bottom() - badge.size / 2 + dy);
  e.rect = QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side);
  e.identifier = "connection-indicator";
  e.accessibilityText = badge.accessibleName;
  out.push_back(std::move(e));
}

// ---- VM row ----

struct RowVMMeasure {
  // Heights of the parts of a VM row. A zero comment or status height means that line is absent,
  // and rowLayoutVM relies on this when it decides what to place.
  double titleHeight, commentHeight, statusHeight, textHeight, trailingHeight;
};

// Shared by the height and layout passes of a VM row. Only the comment depends on textWidth,
// because it may wrap; both passes must arrive at the same width for it.
RowVMMeasure rowMeasureVM(const FeedRow& row, const RecentVM& vm, double textWidth, const FeedRowStyle& style) {
  const double s = style.textScale;
  RowVMMeasure m{};
  m.titleHeight = rowLineHeight(rowFont(AppFont::body().monospaced(), s));
  if (auto comment = vm.trimmedComment()) {
    m.commentHeight = rowWrappedHeight(rowFont(AppFont::subheadline(), s), *comment, textWidth, 2);
  }
  // The deleting message takes the place of the meta pieces, so a row being deleted has a status
  // line even if it has nothing else to say there.
  const bool hasStatus = row.isDeleting || !vmMetaPieces(vm, row.accountLabel).empty();
  if (hasStatus) m.statusHeight = rowLineHeight(rowFont(AppFont::caption(), s));
  // Each optional line brings a gap of 1 with it. A title of 17, a comment of 30 and a status of
  // 13 add up to 17 + 31 + 14 = 62.
  m.textHeight = m.titleHeight + (m.commentHeight > 0 ? 1 + m.commentHeight : 0) +
                 (m.statusHeight > 0 ? 1 + m.statusHeight : 0);
  double trailing = 0;
  if (vm.lastActivityAt) trailing += rowLineHeight(rowFont(AppFont::caption2(), s));
  // The gap of 5 exists only between an age and the controls, and rowLayoutVM steps by the same 5.
  // An age line of 11 above controls of 24 makes 40.
  if (row.vmControls) trailing += (trailing > 0 ? 5 : 0) + rowVMControlsSize(*row.vmControls, s).height;
  m.trailingHeight = trailing;
  return m;
}

// The trailing column is as wide as the wider of the age and the controls. Zero means there is no
// column, and callers then leave out its gap too.
double rowVMTrailingWidth(const FeedRow& row, const RecentVM& vm, const FeedRowStyle& style) {
  double w = 0;
  if (vm.lastActivityAt) {
    const QFont f = rowFont(AppFont::caption2().monospacedDigits(), style.textScale);
    w = rowTextWidth(f, RelativeTime::shortText(*vm.lastActivityAt, style.now));
  }
  if (row.vmControls) w = std::max(w, rowVMControlsSize(*row.vmControls, style.textScale).width);
  return std::ceil(w);
}

double rowVMContentHeight(const FeedRow& row, const RecentVM& vm, double width, const FeedRowStyle& style) {
  const double trailingWidth = rowVMTrailingWidth(row, vm, style);
  // Takes away the emoji frame with its gap, and the trailing column with its own. A width of 260
  // with a column of 76 leaves 260 - 36 - 86 = 138 for text. rowLayoutVM derives the same number
  // from its edges.
  const double textWidth = std::max(10.0, width - 26 - 10 - (trailingWidth > 0 ? 10 + trailingWidth : 0));
  const auto m = rowMeasureVM(row, vm, textWidth, style);
  // The 2 is one point of padding above and below, which rowLayoutVM takes off again. Short rows
  // are raised to 32, leaving room for the emoji frame and its overhanging stream badge.
  return std::max(32.0, std::max(m.textHeight, m.trailingHeight) + 2);
}

void rowLayoutVM(FeedRowLayout& out, const FeedRow& row, const RecentVM& vm, const QRectF& content,
                 const FeedRowStyle& style) {
  const double s = style.textScale;
  const QPalette& pal = style.palette;
  auto& els = out.elements;
  const double trailingWidth = rowVMTrailingWidth(row, vm, style);
  const double textLeft = content.left() + 26 + 10;
  const double textRight = content.right() - (trailingWidth > 0 ? 10 + trailingWidth : 0);
  const double textWidth = std::max(10.0, textRight - textLeft);
  const auto m = rowMeasureVM(row, vm, textWidth, style);
  const double inner = content.height() - 2;  // 1 pt vertical padding
  const double cy = content.top() + 1 + inner / 2;

  // Emoji block.
  const QRectF emojiFrame(content.left(), cy - kVMRowEmojiFrame / 2, kVMRowEmojiFrame, kVMRowEmojiFrame);
  els.push_back(rowEmoji(VMEmoji::display(vm.emoji, vm.vmName), kVMRowEmojiSize,
                         feedRowVMEmojiDimmed(vm, row.isDeleting), emojiFrame));
  rowAddConnection(els, row.connectionState, emojiFrame, 2, 2, 1, style);

  // Text column.
  double y = cy - m.textHeight / 2;
  const QFont titleFont = rowFont(AppFont::body().monospaced(), s);
  double x = textLeft;
  // The title is elided only as far as the marks after it need room.
  std::vector<FeedRowElement> marks;
  // The marks are built before the title because their total width decides how much of the title
  // can be shown. They are moved into place afterwards.
  if (vm.shareKind != VMShareKind::own) {
    auto badge = rowCapsule(sharedVMOwnerName(vm.ownerEmail, vm.shareKind) + (vm.hasShellAccess ? "" : "  web"),
                            "person.2.fill", rowFont(AppFont::caption2(), s), FeedRowPainter::secondary(pal),
                            [&] {
                              QColor c = FeedRowPainter::secondary(pal);
                              c.setAlphaF(0.14f);
                              return c;
                            }(),
                            5, 1, kSharedVMBadgeIdentifier);
    badge.accessibilityText = sharedVMAccessibilityText(vm.ownerEmail, vm.shareKind, vm.hasShellAccess);
    badge.toolTip = badge.accessibilityText;
    marks.push_back(std::move(badge));
  }
  if (style.vmOnCall && style.vmOnCall(vm.vmName)) {
    auto phone = rowSymbol("phone.fill", std::ceil(AppFont::caption2().pointSize(s)), FixedColor::liveCallAccent,
                           liveVMBadgeIdentifier(vm.vmName));
    phone.accessibilityText = kLiveVMBadgeLabel;
    phone.toolTip = phone.accessibilityText;
    marks.push_back(std::move(phone));
  }
  if (row.showsArchived) {
    auto mark = rowSymbol("archivebox", std::ceil(AppFont::caption().pointSize(s)), FeedRowPainter::secondary(pal),
                          "home-vm-showing-archived-" + vm.vmName);
    mark.accessibilityText = "Showing archived conversations";
    mark.toolTip = mark.accessibilityText;
    marks.push_back(std::move(mark));
  }
  double marksWidth = 0;
  for (const auto& mk : marks) marksWidth += 5 + mk.rect.width();
  FeedRowElement title;
  title.kind = Kind::text;
  title.text = vm.vmName;
  title.font = titleFont;
  title.color = pal.color(QPalette::Text);
  title.identifier = "home-vm-title-" + vm.vmName;
  // The title takes its own width plus a spare point, or what the marks leave over. With 138 for
  // text and one mark 20 wide, it gets at most 138 - 25 = 113. The floor of 10 keeps a sliver of
  // title even when the marks need the whole column.
  const double titleWidth = std::min(rowTextWidth(titleFont, vm.vmName) + 1, std::max(10.0, textWidth - marksWidth));
  title.rect = QRectF(x, y, titleWidth, m.titleHeight);
  els.push_back(title);
  x += titleWidth;
  for (auto& mk : marks) {
    rowPlaceAt(mk, x + 5, y + m.titleHeight / 2);
    // The right edge is read before the element is moved into the list. For QRectF it is exactly
    // left plus width, so the next mark starts 5 after it.
    x = mk.rect.right();
    els.push_back(std::move(mk));
  }
  y += m.titleHeight;

  if (m.commentHeight > 0) {
    y += 1;
    FeedRowElement comment;
    comment.kind = Kind::text;
    comment.text = *vm.trimmedComment();
    comment.font = rowFont(AppFont::subheadline(), s);
    comment.color = FeedRowPainter::secondary(pal);
    // Must equal the line limit rowMeasureVM passed when measuring the comment; a larger value
    // would draw into the status line.
    comment.maxLines = 2;
    comment.rect = QRectF(textLeft, y, textWidth, m.commentHeight);
    comment.identifier = "home-vm-comment-" + vm.vmName;
    els.push_back(std::move(comment));
    y += m.commentHeight;
  }
  if (m.statusHeight > 0) {
    y += 1;
    if (row.isDeleting) {
      FeedRowElement p;
      p.kind = Kind::progress;
      p.color = FeedRowPainter::secondary(pal);
      p.rect = QRectF(textLeft, y + (m.statusHeight - 10) / 2, 10, 10);
      els.push_back(std::move(p));
      FeedRowElement t;
      t.kind = Kind::text;
      t.text = "Deleting\u2026";
      t.font = rowFont(AppFont::caption(), s);
      t.color = FeedRowPainter::secondary(pal);
      // The message starts 16 in: 10 for the progress mark and a gap of 6.
      t.rect = QRectF(textLeft + 16, y, std::max(1.0, textWidth - 16), m.statusHeight);
      els.push_back(std::move(t));
    } else {
      rowPlaceMeta(els, joinedFeedMetaText(vmMetaPieces(vm, row.accountLabel)), textLeft, y, m.statusHeight,
                   textLeft + textWidth, s, pal);
    }
  }

  // Trailing column: the age above the controls.
  double ty = cy - m.trailingHeight / 2;
  // Without an age, ty stays at the top of the column and the controls are centred on the row by
  // themselves.
  if (vm.lastActivityAt) {
    FeedRowElement age;
    age.kind = Kind::text;
    age.text = RelativeTime::shortText(*vm.lastActivityAt, style.now);
    age.font = rowFont(AppFont::caption2().monospacedDigits(), s);
    age.color = FeedRowPainter::secondary(pal);
    const double w = rowTextWidth(age.font, age.text) + 1;
    const double h = rowLineHeight(age.font);
    age.rect = QRectF(content.right() - w, ty, w, h);
    els.push_back(std::move(age));
    ty += h + 5;
  }
  if (row.vmControls) rowPlaceVMControls(els, *row.vmControls, content.right(), ty, s, pal);
}

// ---- Conversation row ----

struct RowConvMeasure {
  double titleHeight = 0, subtitleHeight = 0, vmLineHeight = 0, tagLineHeight = 0, total = 0;
};

// Decides three things at once: whether the row has a VM line, whether it may have a subtitle, and
// whether its actions sit on that line or at the row's trailing edge. Rows nested under a VM and
// tiny rows have neither line.
bool rowConvHasVMLine(const FeedRow& row) { return !row.nestedUnderVM && !row.tiny; }

// Shared by the height and layout passes, like its VM counterpart. Zero marks an absent line, and
// total is the height of the whole text block including the gaps.
RowConvMeasure rowMeasureConv(const FeedRow& row, const RecentConversation& c, double textWidth,
                              const FeedRowStyle& style) {
  const double s = style.textScale;
  RowConvMeasure m;
  m.titleHeight = rowLineHeight(rowFont(AppFont::body(), s));
  if (rowConvHasVMLine(row)) {
    if (auto sub = feedConversationSubtitle(c)) {
      // Only a draft that has text may use two lines for its subtitle. rowLayoutConversation
      // repeats this test for maxLines, so the two have to stay alike.
      const bool draft = c.isDraft && !c.draftText.empty();
      m.subtitleHeight = rowWrappedHeight(rowFont(AppFont::caption(), s), *sub, textWidth, draft ? 2 : 1);
    }
    // The buttons may stick out of the VM line by up to 6 on each side instead of stretching it
    // fully. Buttons 24 high ask for a line of only 12, and centring spreads the rest above and
    // below.
    m.vmLineHeight = std::max(rowLineHeight(rowFont(AppFont::caption2(), s)),
                              row.actions ? row.actions->height - 12 : 0.0);
  }
  // Nested rows have no VM line to carry their tags, so the tags get a line to themselves. The
  // added 4 is the pills' vertical padding of 2 on each side.
  if (row.nestedUnderVM && !row.tiny && !c.visibleTags().empty()) {
    m.tagLineHeight = rowLineHeight(rowFont(AppFont::caption2(), s)) + 4;
  }
  m.total = m.titleHeight;
  for (double h : {m.subtitleHeight, m.vmLineHeight, m.tagLineHeight}) {
    // A line that exists adds its height and a gap of 2. A title of 16 with a subtitle and a VM
    // line of 13 each gives 16 + 15 + 15 = 46.
    if (h > 0) m.total += 2 + h;
  }
  return m;
}

double rowConvContentHeight(const FeedRow& row, const RecentConversation& c, double width, const FeedRowStyle& style) {
  const double lead = (row.tiny && !row.nestedUnderVM) ? 26 + 10 : 0;
  const auto m = rowMeasureConv(row, c, std::max(10.0, width - lead), style);
  double h = m.total + 2;
  // Leaves room for the leading emoji's frame, which is 20 high, plus the row's 2 of padding.
  if (lead > 0) h = std::max(h, 22.0);
  // Actions away from the VM line are centred on the whole row, so the row itself must be tall
  // enough for them; on the VM line that line has already made room.
  if (row.actions && !rowConvHasVMLine(row)) h = std::max(h, row.actions->height + 2);
  return h;
}

// Places the tag pills of `tags` from `x` on a line centred at `cy`, showing as many as fit before `maxX` when
// `fitting`, all of them otherwise.
void rowPlaceTagPills(std::vector<FeedRowElement>& els, const std::vector<std::string>& tags, double x, double cy,
                      double maxX, bool fitting, double scale, const QPalette& pal) {
  const QFont font = rowFont(AppFont::caption2(), scale);
  QColor fill = FeedRowPainter::accent(pal);
  fill.setAlphaF(0.12f);
  std::vector<FeedRowElement> pills;
  // All pills are built first, even those that may not be shown, since their widths are what the
  // fitting count is worked out from.
  for (const auto& tag : tags) {
    pills.push_back(rowCapsule(tagPillText(tag), {}, font, FeedRowPainter::accent(pal), fill, 6, 2, kTagPillIdentifier));
  }
  std::size_t shown = tags.size();
  if (fitting) {
    // The second callback gives the width of the counter for a number of hidden tags, so room for
    // the counter can be weighed against showing one more pill.
    shown = fittingTagPillCount(
        tags.size(), maxX - x, [&](std::size_t i) { return pills[i].rect.width(); },
        [&](std::size_t hidden) { return rowTextWidth(font, tagPillCountText(hidden)); });
  }
  for (std::size_t i = 0; i < shown; ++i) {
    rowPlaceAt(pills[i], x, cy);
    // The next x is taken from the pill before it is moved away. Only the first `shown` pills are
    // moved; the others are simply dropped.
    x = pills[i].rect.right() + 4;
    els.push_back(std::move(pills[i]));
  }
  if (shown < tags.size()) {
    FeedRowElement count;
    count.kind = Kind::text;
    count.text = tagPillCountText(tags.size() - shown);
    count.font = font;
    count.color = FeedRowPainter::secondary(pal);
    count.accessibilityText = tagPillCountAccessibilityLabel(tags.size() - shown);
    // The tooltip names the tags that did not fit.
    count.toolTip = count.accessibilityText + ":";
    for (std::size_t i = shown; i < tags.size(); ++i) count.toolTip += " #" + tags[i];
    count.identifier = "conversation-tag-count";
    const double h = rowLineHeight(font);
    // The counter follows the last shown pill, since x already includes the gap of 4. With no pill
    // shown it starts where the first would have stood.
    count.rect = QRectF(x, cy - h / 2, rowTextWidth(font, count.text) + 1, h);
    els.push_back(std::move(count));
  }
}

// Places the title line from both ends: first the trailing marks from the right, then the leading
// part in what remains. The subtitle, VM line and tag line follow below, with y moving down by
// exactly the gaps that rowMeasureConv counted.
void rowLayoutConversation(FeedRowLayout& out, const FeedRow& row, const RecentConversation& c, const QRectF& content,
                           const FeedRowStyle& style) {
  const double s = style.textScale;
  const QPalette& pal = style.palette;
  auto& els = out.elements;
  const bool leadEmoji = row.tiny && !row.nestedUnderVM;
  const double textLeft = content.left() + (leadEmoji ? 26 + 10 : 0);
  const double textRight = content.right();
  const double textWidth = std::max(10.0, textRight - textLeft);
  const auto m = rowMeasureConv(row, c, textWidth, style);
  const double cy = content.top() + content.height() / 2;
  const std::string emoji = VMEmoji::display(c.vmEmoji, c.vmName);

  if (leadEmoji) {
    const QRectF frame(content.left(), cy - 10, 26, 20);
    els.push_back(rowEmoji(emoji, 16, !c.vmIsRunning, frame));
    rowAddConnection(els, row.connectionState, frame, 2, 2, 1, style);
  }

  double y = cy - m.total / 2;
  const QFont titleFont = rowFont(AppFont::body(), s);
  const double titleCenter = y + m.titleHeight / 2;

  // Trailing marks of the title line, right to left: the age, the pin glyph, the working indicator.
  double right = textRight;
  // Row actions sit on the VM line; without one they take the trailing edge of the row.
  const bool actionsOnVMLine = row.actions && rowConvHasVMLine(row);
  if (row.actions && !actionsOnVMLine) {
    rowPlaceActions(els, *row.actions, right, cy, pal);
    // Actions at the row's edge push all the title's trailing marks to their left, so neither the
    // age nor the title runs under the buttons.
    right -= rowActionsWidth(*row.actions) + 6;
  }
  {
    FeedRowElement age;
    age.kind = Kind::text;
    age.text = RelativeTime::shortText(c.updatedAt, style.now);
    age.font = rowFont(AppFont::caption2().monospacedDigits(), s);
    age.color = FeedRowPainter::secondary(pal);
    const double w = rowTextWidth(age.font, age.text) + 1;
    const double h = rowLineHeight(age.font);
    age.rect = QRectF(right - w, titleCenter - h / 2, w, h);
    // `right` is the limit for the next mark, already including its gap. Each mark updates it
    // before being moved into the list, so the order of these blocks is the order on screen from
    // right to left.
    right = age.rect.left() - 6;
    els.push_back(std::move(age));
  }
  // With a pin button in the row the glyph would show the same state twice, so it is left out.
  // Rows without that button, such as tiny ones, still show it.
  const bool pinHandledByActions = row.actions && row.actions->hasTogglePin;
  if (c.isPinned && !pinHandledByActions) {
    const double size = std::ceil(AppFont::caption2().pointSize(s));
    auto pin = rowSymbol("pin.fill", size, FeedRowPainter::secondary(pal), kPinnedGlyphIdentifier);
    pin.rotation = 45;
    pin.accessibilityText = "Pinned";
    pin.toolTip = pin.accessibilityText;
    rowPlaceAt(pin, right - size, titleCenter);
    right = pin.rect.left() - 6;
    els.push_back(std::move(pin));
  }
  if (c.working) {
    FeedRowElement p;
    p.kind = Kind::progress;
    p.color = FeedRowPainter::secondary(pal);
    p.rect = QRectF(right - 10, titleCenter - 5, 10, 10);
    p.identifier = "conversation-working";
    right = p.rect.left() - 6;
    els.push_back(std::move(p));
  }
  if (row.isArchiving) {
    FeedRowElement t;
    t.kind = Kind::text;
    t.text = "Archiving\u2026";
    t.font = rowFont(AppFont::caption2(), s);
    t.color = FeedRowPainter::secondary(pal);
    const double w = rowTextWidth(t.font, t.text) + 1;
    const double h = rowLineHeight(t.font);
    t.rect = QRectF(right - w, titleCenter - h / 2, w, h);
    t.identifier = "home-conv-archiving-" + c.conversationID;
    right = t.rect.left() - 6;
    els.push_back(std::move(t));
  }
  // Widens the last gap from 6 to 8. With an edge at 260 and only an age 20 wide, the limit goes
  // from 240 to 234 and ends at 232.
  right -= 8 - 6;  // the spacer before the trailing marks is at least 8

  // Leading part of the title line: unread dot, title, draft badge, archived badge, activity badge, live call.
  double x = textLeft;
  // While the title is being edited, the dot, the title and the badges are all left out and their
  // space stays empty. The trailing marks and the lines below are placed as usual.
  if (!row.titleEditing) {
    if (feedRowShowsUnreadMark(c, row.isShowingOnScreen)) {
      FeedRowElement dot;
      dot.kind = Kind::unreadDot;
      dot.color = FeedRowPainter::accent(pal);
      const double rise = AppFont::body().xHeight(s) / 2;
      const double baseline = y + QFontMetricsF(titleFont).ascent();
      // Centres the 8-point dot on the middle of the lowercase letters, not on the line box. With
      // the baseline at 30 and an x-height of 7, the top is 30 - 3.5 - 4 = 22.5 and the centre
      // 26.5.
      dot.rect = QRectF(x, baseline - rise - 4, 8, 8);
      dot.identifier = "unread-dot";
      els.push_back(std::move(dot));
      x += 8 + 5;
    }
    // Collected before the title for the same reason as the VM row's marks: their widths limit the
    // title.
    std::vector<FeedRowElement> badges;
    if (c.isDraft) {
      QColor fill = rowOrange();
      fill.setAlphaF(0.15f);
      badges.push_back(rowCapsule("Draft", {}, rowFont(AppFont::caption2().withWeight(AppFont::Weight::semibold), s),
                                  rowOrange(), fill, 6, 2, "draft-badge"));
    }
    if (c.isArchived) {
      QColor fill = FeedRowPainter::secondary(pal);
      fill.setAlphaF(0.15f);
      badges.push_back(rowCapsule(kArchivedBadgeText, "archivebox",
                                  rowFont(AppFont::caption2().withWeight(AppFont::Weight::semibold), s),
                                  FeedRowPainter::secondary(pal), fill, 6, 2, kArchivedBadgeIdentifier));
    }
    const auto activity = backgroundActivityBadgeContent(c.activity);
    if (activity.visible) {
      // No padding and a transparent fill make this a bare symbol with a count, while it still
      // gets the capsule's measuring and tooltip.
      auto badge = rowCapsule(activity.countText, activity.symbol, rowFont(AppFont::caption2(), s),
                              FeedRowPainter::secondary(pal), Qt::transparent, 0, 0, "conversation-activity");
      badge.accessibilityText = activity.tooltip;
      badge.toolTip = activity.tooltip;
      badges.push_back(std::move(badge));
    }
    if (style.chatOnCall && style.chatOnCall(c.vmName, c.conversationID)) {
      // Has a symbol but no text, so rowCapsule leaves out the gap between the two and the symbol
      // is centred alone.
      auto onCall = rowCapsule({}, "phone.fill", rowFont(AppFont::caption2().withWeight(AppFont::Weight::bold), s),
                               color(ColorRole::onTint, pal), FixedColor::liveCallAccent, 6, 3, liveChatBadgeIdentifier(c.conversationID));
      onCall.accessibilityText = kLiveChatBadgeLabel;
      onCall.toolTip = onCall.accessibilityText;
      badges.push_back(std::move(onCall));
    }
    double badgesWidth = 0;
    for (const auto& b : badges) badgesWidth += 6 + b.rect.width();
    FeedRowElement title;
    title.kind = Kind::text;
    title.text = feedConversationTitle(c);
    title.font = titleFont;
    title.color = pal.color(QPalette::Text);
    title.identifier = "home-conv-title-" + c.conversationID;
    // Each badge was counted with a gap of 6. From x 13 to a limit of 232, one badge 40 wide
    // leaves 232 - 13 - 46 = 173 for the title. The floor of 10 applies when the badges use up the
    // line.
    const double available = std::max(10.0, right - x - badgesWidth);
    const double w = std::min(rowTextWidth(titleFont, title.text) + 1, available);
    title.rect = QRectF(x, y, w, m.titleHeight);
    x += w;
    els.push_back(std::move(title));
    for (auto& b : badges) {
      rowPlaceAt(b, x + 6, titleCenter);
      x = b.rect.right();
      els.push_back(std::move(b));
    }
  }
  // Runs for an edited title too, so the lines below stay where they are when renaming begins or
  // ends, as long as the same lines are shown.
  y += m.titleHeight;

  if (m.subtitleHeight > 0) {
    y += 2;
    FeedRowElement sub;
    sub.kind = Kind::text;
    sub.text = *feedConversationSubtitle(c);
    sub.font = rowFont(AppFont::caption(), s);
    sub.color = FeedRowPainter::secondary(pal);
    sub.maxLines = (c.isDraft && !c.draftText.empty()) ? 2 : 1;
    sub.rect = QRectF(textLeft, y, textWidth, m.subtitleHeight);
    sub.identifier = "home-conv-subtitle-" + c.conversationID;
    els.push_back(std::move(sub));
    y += m.subtitleHeight;
  }
  if (m.vmLineHeight > 0) {
    y += 2;
    const double lineCenter = y + m.vmLineHeight / 2;
    double lineRight = textRight;
    // The buttons are placed first because they shorten the line: meta pieces and tags may only
    // reach to 8 before them.
    if (actionsOnVMLine) {
      rowPlaceActions(els, *row.actions, textRight, lineCenter, pal);
      lineRight -= rowActionsWidth(*row.actions) + 8;
    }
    const double emojiSize = std::round(12 * s);
    const QRectF frame(textLeft - 0.14 * emojiSize, lineCenter - emojiSize / 2 - 1, emojiSize + 2, emojiSize + 2);
    els.push_back(rowEmoji(emoji, emojiSize, !c.vmIsRunning, frame));
    // The emoji on this line is much smaller than the leading one, so its stream badge is scaled
    // to 0.7 and pushed slightly further right.
    rowAddConnection(els, row.connectionState, frame, 3, 2, 0.7, style);
    const double lineHeight = rowLineHeight(rowFont(AppFont::caption2(), s));
    double lx = textLeft + emojiSize + 4;
    lx = rowPlaceMeta(els, joinedFeedMetaText(conversationVMLinePieces(c, row.accountLabel)), lx,
                      lineCenter - lineHeight / 2, lineHeight, lineRight, s, pal);
    const auto tags = c.visibleTags();
    // The meta pieces take their room first, and tags get only what is left. If the pieces already
    // reach the limit, neither pills nor a counter appear.
    if (!tags.empty() && lx + 4 < lineRight) {
      rowPlaceTagPills(els, tags, lx + 4, lineCenter, lineRight, true, s, pal);
    }
    y += m.vmLineHeight;
  }
  if (m.tagLineHeight > 0) {
    y += 2;
    // Without fitting, the right limit is not consulted, so the large value is only a filler; all
    // tags are placed on one line.
    rowPlaceTagPills(els, c.visibleTags(), textLeft, y + m.tagLineHeight / 2, 1e9, false, s, pal);
  }
}

void rowDrawProgress(QPainter& p, const QRectF& r, const QColor& color) {
  // The stroke grows with the mark but is at least 1.5 wide: a mark of 10 gets 1.5, one of 14 gets
  // 2.
  QPen pen(color, std::max(1.5, r.width() / 7));
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF arc = r.adjusted(1, 1, -1, -1);
  // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. This starts
  // at twelve o'clock and runs 270 degrees clockwise to nine, leaving the upper left quarter open.
  p.drawArc(arc, 90 * 16, -270 * 16);
}

void rowDrawSymbol(QPainter& p, const std::string& symbol, const QRectF& r, const QColor& color, double rotation) {
  const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  // Rendered at the device's pixels, not in points, to stay sharp: a symbol of 13 on a display
  // with ratio 2 is made 26 pixels wide. At least one pixel is requested.
  const int px = std::max(1, static_cast<int>(std::lround(std::min(r.width(), r.height()) * dpr)));
  // Rendering a symbol reads and draws its SVG; rows draw the same few symbols over and over.
  const QString key = QStringLiteral("symbol|%1|%2|%3|%4")
                          .arg(rowQ(symbol))
                          .arg(px)
                          .arg(color.rgba(), 0, 16)
                          .arg(QGuiApplication::instance() ? qApp->devicePixelRatio() : 1.0);
  QPixmap pm = rowPixmapCache().get(key, [&] { return Icons::pixmap(symbol, px, color); });
  if (pm.isNull()) return;
  // get returned a copy, so setting the ratio here leaves the pixmap in the cache as it was.
  pm.setDevicePixelRatio(dpr);
  const double side = std::min(r.width(), r.height());
  const QRectF target(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
  if (rotation != 0) {
    p.save();
    // Moves the origin to the symbol's centre and back, so the rotation turns it in place and does
    // not swing it around the painter's origin.
    p.translate(target.center());
    p.rotate(rotation);
    p.translate(-target.center());
    // The source rectangle is in the pixmap's own pixels, while the target is in points; giving
    // both makes the scaling explicit.
    p.drawPixmap(target, pm, QRectF(pm.rect()));
    p.restore();
  } else {
    p.drawPixmap(target, pm, QRectF(pm.rect()));
  }
}

// Draws text without any prepared shaping. It handles single lines when none were shaped
// beforehand, and it is the only path for text that wraps.
void rowDrawText(QPainter& p, const FeedRowElement& e) {
  p.setFont(e.font);
  p.setPen(e.color);
  const QFontMetricsF fm(e.font);
  if (e.maxLines <= 1) {
    // Line breaks become spaces; the pieces' own spaces (the " · " separator) stay.
    QString flat = rowQ(e.text);
    flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    // Half a point of tolerance keeps text that fits exactly from being elided through rounding.
    // rowShapedText uses the same tolerance, so both paths cut at the same place.
    const QString text = fm.elidedText(flat, Qt::ElideRight, e.rect.width() + 0.5);
    p.drawText(e.rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    return;
  }
  QTextLayout layout(rowQ(e.text), e.font);
  layout.beginLayout();
  double y = e.rect.top();
  for (int i = 0; i < e.maxLines; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(e.rect.width());
    const bool last = i == e.maxLines - 1;
    const QString rest = rowQ(e.text).mid(line.textStart());
    // On the last allowed line with text left over, the whole remainder is elided, not just this
    // line's part, so an ellipsis shows. If line two of a 90-character text starts at 40 and holds
    // 38, then 78 < 90, and the remaining 50 characters are cut to the width.
    if (last && line.textStart() + line.textLength() < rowQ(e.text).size()) {
      p.drawText(QPointF(e.rect.left(), y + fm.ascent()), fm.elidedText(rest.simplified(), Qt::ElideRight, e.rect.width()));
    } else {
      // Trimming removes the space at which the line was broken, and any line break kept at its
      // end.
      p.drawText(QPointF(e.rect.left(), y + fm.ascent()), rest.left(line.textLength()).trimmed());
    }
    y += line.height();
  }
  layout.endLayout();
}

// The single-line text of an element, line breaks flattened and elided to its width, shaped once for drawing.
QStaticText rowShapedText(const FeedRowElement& e) {
  const QFontMetricsF fm(e.font);
  QString flat = rowQ(e.text);
  flat.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  QStaticText shaped(fm.elidedText(flat, Qt::ElideRight, e.rect.width() + 0.5));
  // By default QStaticText guesses whether a string is rich text. Titles and tags come from data,
  // so a title that looks like markup must be forced to show literally.
  shaped.setTextFormat(Qt::PlainText);
  shaped.setPerformanceHint(QStaticText::AggressiveCaching);
  // Does the shaping now, for an untransformed painter and this font, so drawing need not. The
  // colour is not part of it and is set with the pen at draw time.
  shaped.prepare(QTransform(), e.font);
  return shaped;
}

// Draws a shaped single line as the rect overload of drawText places it: left-aligned, centred vertically.
void rowDrawShapedText(QPainter& p, const FeedRowElement& e, const QStaticText& shaped) {
  p.setFont(e.font);
  p.setPen(e.color);
  const QFontMetricsF fm(e.font);
  // drawStaticText takes the top left corner, not a baseline or a rectangle, so the centring is
  // done by hand. In a rectangle 16 high, a font of 14 starts 1 below the top.
  const double top = e.rect.top() + (e.rect.height() - (fm.ascent() + fm.descent())) / 2;
  p.drawStaticText(QPointF(e.rect.left(), top), shaped);
}

// An emoji drawn once into a pixmap of its frame and reused: colour emoji are scaled bitmaps, costly to draw.
void rowDrawCachedEmoji(QPainter& p, const FeedRowElement& e, const QColor& pen) {
  const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  p.drawPixmap(e.rect.topLeft(), EmojiImages::framed(rowQ(e.text), e.font, pen, dpr, e.rect.size()));
}

}  // namespace

// Returns the first match or null. The pointer leads into this layout's own elements, so it lasts
// only as long as the layout and its unchanged list.
const FeedRowElement* FeedRowLayout::find(const std::string& identifier) const {
  for (const auto& e : elements) {
    if (e.identifier == identifier) return &e;
  }
  return nullptr;
}

std::string FeedRowLayout::toolTipAt(QPointF point) const {
  // Walks from the topmost element down and passes over those without a tooltip, so a glyph lying
  // on a badge does not hide the badge's tooltip.
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    if (!it->toolTip.empty() && it->rect.contains(point)) return it->toolTip;
  }
  return {};
}

// For identifiers that several elements share, such as those of tag pills, where find would give
// only the first. The results are in paint order and live no longer than the layout.
std::vector<const FeedRowElement*> FeedRowLayout::all(const std::string& identifier) const {
  std::vector<const FeedRowElement*> out;
  for (const auto& e : elements) {
    if (e.identifier == identifier) out.push_back(&e);
  }
  return out;
}

QColor FeedRowPainter::rowBackground(const QPalette& palette) { return color(ColorRole::groupedBackground, palette); }

QColor FeedRowPainter::rowBackground(const QPalette& palette, bool tinted) {
  const QColor base = rowBackground(palette);
  if (!tinted) return base;
  const QColor tint = accent(palette);
  constexpr float kTint = 0.18f;
  // Mixes the two colours channel by channel into one opaque fill instead of laying a translucent
  // layer over the row. A base of 0.90 and a tint of 0.20 give 0.90 - 0.70 * 0.18 = 0.774.
  return QColor::fromRgbF(base.redF() + (tint.redF() - base.redF()) * kTint,
                          base.greenF() + (tint.greenF() - base.greenF()) * kTint,
                          base.blueF() + (tint.blueF() - base.blueF()) * kTint);
}

QColor FeedRowPainter::secondary(const QPalette& palette) { return color(ColorRole::secondaryText, palette); }

QColor FeedRowPainter::tertiary(const QPalette& palette) { return color(ColorRole::tertiaryText, palette); }

QColor FeedRowPainter::accent(const QPalette& palette) { return color(ColorRole::accent, palette); }

// The row height that layout expects its rectangle to have for the same row, width and style.
// layout does not check this; given a shorter rectangle, it still centres the content, which then
// sticks out above and below.
double FeedRowPainter::height(const FeedRow& row, double width, const FeedRowStyle& style) {
  const double inner = std::max(10.0, width - 2 * style.horizontalPadding);
  double content = 0;
  if (const auto* vm = row.item.asVM()) {
    content = rowVMContentHeight(row, *vm, inner, style);
  } else {
    content = rowConvContentHeight(row, *row.item.asConversation(), inner, style);
  }
  return std::ceil(content + 2 * style.verticalPadding);
}

// Pure placement with no painter involved, so the result can be kept and painted many times. It
// has to be made again when the row, the rectangle or a style value used for placing changes.
FeedRowLayout FeedRowPainter::layout(const FeedRow& row, const QRectF& rect, const FeedRowStyle& style) {
  FeedRowLayout out;
  out.bounds = rect;
  out.height = rect.height();
  out.opacity = feedRowOpacity(row);
  const QRectF content = rect.adjusted(style.horizontalPadding, style.verticalPadding, -style.horizontalPadding,
                                       -style.verticalPadding);
  if (const auto* vm = row.item.asVM()) {
    rowLayoutVM(out, row, *vm, content, style);
  } else {
    rowLayoutConversation(out, row, *row.item.asConversation(), content, style);
  }
  return out;
}

void FeedRowPainter::paint(QPainter& painter, const FeedRow& row, const QRectF& rect, const FeedRowStyle& style) {
  paint(painter, layout(row, rect, style), style);
}

void FeedRowPainter::paint(QPainter& p, const FeedRowLayout& layout, const FeedRowStyle& style) {
  paintLayout(p, layout, style, nullptr);
}

// Shapes the single lines on the first paint and reuses them afterwards. The shaped texts belong
// to this one layout: whoever keeps them must clear `ready` when the layout is replaced, or old
// text is drawn in the new places.
void FeedRowPainter::paint(QPainter& p, const FeedRowLayout& layout, const FeedRowStyle& style,
                           FeedRowShapedTexts& shaped) {
  if (!shaped.ready) {
    // One slot for each element, also for those that are not text, so that an element and its
    // shaped text share an index.
    shaped.byElement.assign(layout.elements.size(), QStaticText());
    for (std::size_t i = 0; i < layout.elements.size(); ++i) {
      const auto& e = layout.elements[i];
      if (e.kind == Kind::text && e.maxLines <= 1) shaped.byElement[i] = rowShapedText(e);
    }
    shaped.ready = true;
  }
  paintLayout(p, layout, style, &shaped);
}

// The one place where elements reach the screen. A null `shaped` draws everything directly;
// otherwise shaped lines and emoji images are reused.
void FeedRowPainter::paintLayout(QPainter& p, const FeedRowLayout& layout, const FeedRowStyle& style,
                                 const FeedRowShapedTexts* shaped) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.fillRect(layout.bounds, rowBackground(style.palette, style.tinted));
  if (style.hovered && !style.pressed) {
    // The hover look: the whole row a shade darker (lighter in the dark scheme).
    QColor hover = style.palette.color(QPalette::Text);
    hover.setAlphaF(paletteIsDark(style.palette) ? 0.07f : 0.05f);
    p.fillRect(layout.bounds, hover);
  }
  if (style.pressed) {
    QColor press = style.palette.color(QPalette::Text);
    press.setAlphaF(0.08f);
    p.setPen(Qt::NoPen);
    p.setBrush(press);
    // The pressed shape reaches 8 past the content on the left and right whatever the row's
    // horizontal padding is, and leaves out the vertical padding.
    p.drawRoundedRect(layout.bounds.adjusted(style.horizontalPadding - 8, style.verticalPadding,
                                             8 - style.horizontalPadding, -style.verticalPadding),
                      8, 8);
  }
  // Set only after the backgrounds, so a faded row fades its content while its background stays
  // solid. setOpacity replaces the earlier value instead of multiplying it.
  p.setOpacity(layout.opacity * (style.pressed ? 0.85 : 1.0));
  const double base = p.opacity();
  for (std::size_t index = 0; index < layout.elements.size(); ++index) {
    const auto& e = layout.elements[index];
    // Starts from the base each time, so one element's opacity does not carry over to the next. A
    // row at 0.5 being pressed has a base of 0.425, and an element at 0.4 is drawn at 0.17.
    p.setOpacity(base * e.opacity);
    switch (e.kind) {
      case Kind::emoji:
        if (shaped) {
          rowDrawCachedEmoji(p, e, style.palette.color(QPalette::Text));
          break;
        }
        p.setFont(e.font);
        p.setPen(style.palette.color(QPalette::Text));
        p.drawText(e.rect, Qt::AlignCenter, rowQ(e.text));
        break;
      case Kind::connection:
        p.setPen(Qt::NoPen);
        p.setBrush(e.color);
        p.drawEllipse(e.rect);
        break;
      case Kind::text:
        // The index check lets a list of shaped texts shorter than the layout fall back to direct
        // drawing instead of reading past its end.
        if (shaped && index < shaped->byElement.size() && e.maxLines <= 1) {
          rowDrawShapedText(p, e, shaped->byElement[index]);
        } else {
          rowDrawText(p, e);
        }
        break;
      case Kind::capsule: {
        p.setPen(Qt::NoPen);
        p.setBrush(e.fill);
        const double radius = e.rect.height() / 2;
        p.drawRoundedRect(e.rect, radius, radius);
        // A capsule with neither text nor symbol is only a background, as with the VM badge, whose
        // content follows as separate elements.
        if (e.text.empty() && e.symbol.empty()) break;
        const QFontMetricsF fm(e.font);
        const double symbolSize = e.symbol.empty() ? 0 : fm.height() * 0.8;
        // Repeats the sums of rowCapsule without the padding, then centres the group. The padding
        // thus appears as what is left on either side.
        const double inner = symbolSize + (e.symbol.empty() || e.text.empty() ? 0 : 3) + fm.horizontalAdvance(rowQ(e.text));
        double x = e.rect.center().x() - inner / 2;
        if (!e.symbol.empty()) {
          rowDrawSymbol(p, e.symbol, QRectF(x, e.rect.center().y() - symbolSize / 2, symbolSize, symbolSize), e.color, 0);
          x += symbolSize + (e.text.empty() ? 0 : 3);
        }
        p.setFont(e.font);
        p.setPen(e.color);
        p.drawText(QRectF(x, e.rect.top(), e.rect.right() - x, e.rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   rowQ(e.text));
        break;
      }
      case Kind::symbol:
        rowDrawSymbol(p, e.symbol, e.rect, e.color, e.rotation);
        break;
      case Kind::progress:
        rowDrawProgress(p, e.rect, e.color);
        break;
      case Kind::unreadDot:
        p.setPen(Qt::NoPen);
        p.setBrush(e.color);
        p.drawEllipse(e.rect);
        break;
      case Kind::button: {
        QColor fill = e.fill;
        // Matched by the kind of hit, not by element, which is enough because a row has at most
        // one button of each kind. The pressed fill replaces the button's own fill.
        if (style.pressedControl && *style.pressedControl == e.hit) {
          fill = style.palette.color(QPalette::Text);
          fill.setAlphaF(0.1f);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(e.rect, 6, 6);
        // The symbol keeps 2 clear on each side but does not grow past 15: a button 24 high gets
        // 15, one 16 high gets 12.
        const double side = std::min(15.0, std::min(e.rect.width(), e.rect.height()) - 4);
        rowDrawSymbol(p, e.symbol, QRectF(e.rect.center().x() - side / 2, e.rect.center().y() - side / 2, side, side),
                      e.color, 0);
        break;
      }
    }
  }
  p.restore();
}

// Lays the row out afresh instead of using a kept layout, so it must be given the rectangle and
// style the row was painted with for the areas to match what is on screen.
FeedRowHit FeedRowPainter::hitTest(const FeedRow& row, const QRectF& rect, QPointF point, const FeedRowStyle& style) {
  if (!rect.contains(point)) return FeedRowHit::none;
  const auto l = layout(row, rect, style);
  // The controls are checked before the row as a whole, topmost first. Elements without a hit are
  // passed over, so the click goes to the control beneath them.
  for (auto it = l.elements.rbegin(); it != l.elements.rend(); ++it) {
    if (it->hit != FeedRowHit::none && it->rect.contains(point)) return it->hit;
  }
  // A refreshing badge swallows its click without opening the row.
  if (const auto* vm = row.item.asVM()) {
    if (const auto* badge = l.find("home-vm-badge-" + vm->vmName); badge && badge->rect.contains(point)) {
      return FeedRowHit::none;
    }
  }
  // Reached only when no control was hit: a row being deleted or renamed does not open, though any
  // control still placed on it has already been answered above.
  if (row.isDeleting || row.titleEditing) return FeedRowHit::none;
  return FeedRowHit::open;
}

void FeedRowPainter::prepareVMRowEmoji(const std::string& emoji, const QPalette& palette, double dpr) {
  const FeedRowElement e = rowEmoji(emoji, kVMRowEmojiSize, false, QRectF(0, 0, kVMRowEmojiFrame, kVMRowEmojiFrame));
  // The returned image is dropped; the call is made so that the emoji is rendered before a row
  // needs it. Font, pen colour, ratio and size must equal those used by rowDrawCachedEmoji, so
  // `dpr` has to be that of the device painted on.
  EmojiImages::framed(rowQ(e.text), e.font, palette.color(QPalette::Text), dpr, e.rect.size());
}

EmojiImages::Look FeedRowPainter::vmRowEmojiLook(const QPalette& palette, double dpr) {
  // The font and frame of any VM row's emoji element: they do not depend on the emoji.
  const FeedRowElement e = rowEmoji(std::string(), kVMRowEmojiSize, false,
                                    QRectF(0, 0, kVMRowEmojiFrame, kVMRowEmojiFrame));
  // Built from the same rowEmoji call as prepareVMRowEmoji, so the font and frame size follow the
  // row constants if these change.
  return EmojiImages::Look{e.font, palette.color(QPalette::Text), dpr, e.rect.size()};
}

}  // namespace orvek
