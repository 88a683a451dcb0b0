#include "App/HomeFeed/ExpandedConversationRow.h"

#include <QtCore/QPointer>
#include <QtGui/QLinearGradient>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "App/Account/UnreadTitle.h"
#include "App/HomeFeed/ExpandedReplySheet.h"
#include "App/HomeFeed/FeedBadges.h"
#include "App/LiveCall/Views/LiveCallBadges.h"
#include "App/HomeFeed/FeedRow.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/EmojiImages.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/ToolCallViews.h"
#include "AppCore/RelativeTime.h"
#include "AppCore/VMEmoji.h"
#include "Platform/Cancellation.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"
#include "Platform/Widgets/WidgetDisposal.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

AppFont cardTitleFont() { return AppFont::subheadline().withWeight(AppFont::Weight::semibold); }

// A transparent layer that takes a click anywhere on the body and opens the conversation.
class ClickLayer : public QWidget {
 public:
  ClickLayer(std::function<void()> action, QWidget* parent) : QWidget(parent), action_(std::move(action)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && action_) action_();
  }

 private:
  std::function<void()> action_;
};

// The fade over the last quarter of an overflowing body, cut away around the "Show more" button.
class FadeLayer : public QWidget {
 public:
  explicit FadeLayer(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QColor base = palette().color(QPalette::Window);
    QColor clear = base;
    clear.setAlpha(0);
    QLinearGradient fade(0, 0, 0, height());
    fade.setColorAt(0.75, clear);
    fade.setColorAt(1.0, base);
    p.fillRect(rect(), fade);
    QRadialGradient corner(QPointF(width(), height()), 64);
    corner.setColorAt(0.4, base);
    corner.setColorAt(1.0, clear);
    p.fillRect(rect(), corner);
  }
};

// The texts of the metadata line after the VM's emoji (account, VM name, age), joined by " · " and drawn on one
// baseline: the pieces in the secondary colour, the VM name monospaced, the dots in the tertiary colour. Drawn as
// plain texts (a rich-text label lays out a document three times for each new text); what does not fit is clipped.
class MetaPieces : public QWidget {
 public:
  struct Piece {
    QString text;
    bool monospaced = false;
  };

  explicit MetaPieces(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMinimumWidth(1);
  }

  void setPieces(std::vector<Piece> pieces) {
    if (pieces.size() == pieces_.size() &&
        std::equal(pieces.begin(), pieces.end(), pieces_.begin(), [](const Piece& a, const Piece& b) {
          return a.text == b.text && a.monospaced == b.monospaced;
        })) {
      return;
    }
    pieces_ = std::move(pieces);
    QStringList texts;
    for (const auto& piece : pieces_) texts.push_back(piece.text);
    setAccessibleName(texts.join(kDot));
    measure();
    updateGeometry();
    update();
  }
  const std::vector<Piece>& pieces() const { return pieces_; }

  QSize sizeHint() const override { return hint_; }
  QSize minimumSizeHint() const override { return {1, hint_.height()}; }

 protected:
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
      measure();
      updateGeometry();
    }
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFont mono = monospacedFont();
    const QFontMetricsF plainMetrics(font());
    const QFontMetricsF monoMetrics(mono);
    const double ascent = std::max(plainMetrics.ascent(), anyMonospaced() ? monoMetrics.ascent() : 0.0);
    const double descent = std::max(plainMetrics.descent(), anyMonospaced() ? monoMetrics.descent() : 0.0);
    const double baseline = (height() - (ascent + descent)) / 2 + ascent;
    const QColor text = color(ColorRole::secondaryText, this);
    const QColor dot = color(ColorRole::tertiaryText, this);
    double x = plainMetrics.horizontalAdvance(QLatin1Char(' '));
    for (std::size_t i = 0; i < pieces_.size() && x < width(); ++i) {
      if (i > 0) {
        p.setFont(font());
        p.setPen(dot);
        p.drawText(QPointF(x, baseline), kDot);
        x += plainMetrics.horizontalAdvance(kDot);
      }
      const auto& piece = pieces_[i];
      p.setFont(piece.monospaced ? mono : font());
      p.setPen(text);
      p.drawText(QPointF(x, baseline), piece.text);
      x += (piece.monospaced ? monoMetrics : plainMetrics).horizontalAdvance(piece.text);
    }
  }

 private:
  static inline const QString kDot = QStringLiteral(" \u00B7 ");

  // The label font in the generic monospaced family, as the line's rich text named it.
  QFont monospacedFont() const {
    QFont mono = font();
    mono.setFamilies({QStringLiteral("monospace")});
    return mono;
  }
  bool anyMonospaced() const {
    return std::any_of(pieces_.begin(), pieces_.end(), [](const Piece& piece) { return piece.monospaced; });
  }
  void measure() {
    const QFontMetricsF plain(font());
    const QFontMetricsF mono(monospacedFont());
    double width = plain.horizontalAdvance(QLatin1Char(' '));
    double height = plain.height();
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
      if (i > 0) width += plain.horizontalAdvance(kDot);
      width += (pieces_[i].monospaced ? mono : plain).horizontalAdvance(pieces_[i].text);
      if (pieces_[i].monospaced) height = std::max(height, mono.height());
    }
    hint_ = QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
  }

  std::vector<Piece> pieces_;
  QSize hint_;
};

// The conversation's visible tags as capsules ("#tag"), as many as fit its width, then "+N" for the rest.
class TagPillLine : public QWidget {
 public:
  explicit TagPillLine(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  }
  void setTags(std::vector<std::string> tags) {
    tags_ = std::move(tags);
    setVisible(!tags_.empty());
    updateGeometry();
    update();
  }
  const std::vector<std::string>& tags() const { return tags_; }
  // How many pills show at the current width.
  std::size_t shownCount() const {
    const QFontMetricsF m(font());
    return fittingTagPillCount(
        tags_.size(), width(), [&](std::size_t i) { return pillWidth(m, tags_[i]); },
        [&](std::size_t hidden) { return m.horizontalAdvance(QString::fromStdString(tagPillCountText(hidden))); });
  }
  QSize sizeHint() const override { return {80, QFontMetrics(font()).height() + 4}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF m(font());
    const QColor accent = color(ColorRole::accent, this);
    QColor fill = accent;
    fill.setAlphaF(0.12f);
    const std::size_t shown = shownCount();
    double x = 0;
    for (std::size_t i = 0; i < shown; ++i) {
      const QString text = QString::fromStdString(tagPillText(tags_[i]));
      const QRectF pill(x, 0, pillWidth(m, tags_[i]), height());
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
      p.setPen(accent);
      p.drawText(pill, Qt::AlignCenter, text);
      x = pill.right() + 4;
    }
    if (shown < tags_.size()) {
      p.setPen(color(ColorRole::secondaryText, this));
      p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter,
                 QString::fromStdString(tagPillCountText(tags_.size() - shown)));
    }
  }

 private:
  static double pillWidth(const QFontMetricsF& m, const std::string& tag) {
    return m.horizontalAdvance(QString::fromStdString(tagPillText(tag))) + 12;
  }
  std::vector<std::string> tags_;
};

}  // namespace

ExpandedConversationRow::ExpandedConversationRow(Inputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)) {
  expanded_ = in_.expanded;
  takeKeptBody();
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(Metrics::none, Metrics::tight, Metrics::none, Metrics::tight);
  layout_->setSpacing(Metrics::compact);
  buildHeader();

  clip_ = new QWidget(this);
  clip_->setAccessibleName(QStringLiteral("Latest reply"));
  clip_->installEventFilter(this);
  layout_->addWidget(clip_, 1);
  fade_ = new FadeLayer(clip_);
  auto* click = new ClickLayer([this] {
    if (in_.onOpen) in_.onOpen();
  }, clip_);
  click->setObjectName("home-expanded-body-click");
  bodyClick_ = click;
  moreInside_ = actionButton("chevron.down", "Show more", QString(), false, [this] {
    expanded_ = true;
    renderBody();
    if (in_.onExpandedChanged) in_.onExpandedChanged(true);
  });
  moreInside_->setParent(clip_);

  lessRow_ = new QWidget(this);
  auto* lessLayout = new QHBoxLayout(lessRow_);
  lessLayout->setContentsMargins(Metrics::noMargins);
  lessLayout->addStretch(1);
  less_ = actionButton("chevron.up", "Show less", QString(), false, [this] {
    expanded_ = false;
    renderBody();
    if (in_.onExpandedChanged) in_.onExpandedChanged(false);
  });
  lessLayout->addWidget(less_);
  layout_->addWidget(lessRow_);

  renameParts();
  renderHeader();
  renderBody();
}

ExpandedConversationRow::~ExpandedConversationRow() = default;

QToolButton* ExpandedConversationRow::actionButton(const QString& symbol, const QString& title,
                                                   const QString& identifier, bool tinted,
                                                   std::function<void()> action) {
  auto* button = new QToolButton(this);
  button->setObjectName(identifier);
  button->setAccessibleName(title);
  button->setToolTip(plainToolTip(title));
  button->setAutoRaise(true);
  button->setFixedSize(kActionButtonSize, kActionButtonSize);
  button->setIconSize(QSize(15, 15));
  button->setIcon(Icons::icon(symbol.toStdString(),
                              color(tinted ? ColorRole::accent : ColorRole::secondaryText, this)));
  // The desktop has no haptic; the click runs the action at once.
  connect(button, &QToolButton::clicked, this, [action = std::move(action)] {
    if (action) action();
  });
  return button;
}

void ExpandedConversationRow::buildHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::small);

  auto* titleButton = new ClickLayer([this] {
    if (in_.onOpen) in_.onOpen();
  }, header);
  titleButton_ = titleButton;
  titleButton->setAccessibleName(QStringLiteral("Open conversation"));
  auto* titleColumn = new QVBoxLayout(titleButton);
  titleColumn->setContentsMargins(Metrics::noMargins);
  titleColumn->setSpacing(Metrics::hairline);
  // The title line: the title with its unread dot, then the working spinner, the background-activity badge and,
  // without a pin button, the pinned glyph.
  auto* titleLine = new QHBoxLayout();
  titleLine->setContentsMargins(Metrics::noMargins);
  titleLine->setSpacing(Metrics::snug);
  title_ = new UnreadTitle(false, cardTitleFont(), QString(), titleButton);
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  titleLine->addWidget(title_);
  onCall_ = new LiveCallChatBadge(in_.liveCall, in_.conv.vmName, in_.conv.conversationID, titleButton);
  titleLine->addWidget(onCall_, 0, Qt::AlignVCenter);
  working_ = new MiniSpinner(10, titleButton);
  working_->setObjectName("home-expanded-working");
  working_->setAttribute(Qt::WA_TransparentForMouseEvents);
  titleLine->addWidget(working_, 0, Qt::AlignVCenter);
  activity_ = new BackgroundActivityBadge(std::nullopt, AppFont::caption2(), titleButton);
  activity_->setAttribute(Qt::WA_TransparentForMouseEvents);
  titleLine->addWidget(activity_, 0, Qt::AlignVCenter);
  pinned_ = new QLabel(titleButton);
  pinned_->setObjectName(kPinnedGlyphIdentifier);
  pinned_->setAccessibleName(QStringLiteral("Pinned"));
  pinned_->setToolTip(QStringLiteral("Pinned"));
  titleLine->addWidget(pinned_, 0, Qt::AlignVCenter);
  titleLine->addStretch(1);
  titleColumn->addLayout(titleLine);
  // The metadata line: the VM's emoji (with the stream's badge), then the texts, then the tags.
  meta_ = new QLabel(titleButton);
  meta_->setFont(AppFont::caption2().font(1.0));
  meta_->setTextFormat(Qt::RichText);
  // The VM's emoji is an image drawn once (see renderHeader).
  EmojiImages::serve(meta_);
  meta_->setAttribute(Qt::WA_TransparentForMouseEvents);
  meta_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* pieces = new MetaPieces(titleButton);
  pieces->setFont(AppFont::caption2().font(1.0));
  metaPieces_ = pieces;
  auto* metaRow = new QHBoxLayout();
  metaRow->setContentsMargins(Metrics::noMargins);
  metaRow->setSpacing(Metrics::none);
  metaRow->addWidget(meta_);
  // The texts' width when there is room (the tags take the rest), narrower when there is not.
  metaRow->addWidget(pieces);
  metaRow->addSpacing(4);
  tags_ = new TagPillLine(titleButton);
  tags_->setFont(AppFont::caption2().font(1.0));
  tags_->hide();
  metaRow->addWidget(tags_, 1);
  titleColumn->addLayout(metaRow);
  row->addWidget(titleButton, 1);

  actions_ = new QWidget(header);
  auto* buttons = new QHBoxLayout(actions_);
  buttons->setContentsMargins(Metrics::noMargins);
  buttons->setSpacing(Metrics::tight);
  row->addWidget(actions_, 0, Qt::AlignTop);
  layout_->addWidget(header);
}

void ExpandedConversationRow::renderHeader() {
  const RecentConversation& conv = in_.conv;
  const bool onScreen = in_.isShowingOnScreen && in_.isShowingOnScreen(conv);
  // An unchanged title keeps its laid-out label (the card shows the same conversation after a list change).
  if (const QString title = QString::fromStdString(ExpandedCard::title(conv)); title != title_->title()) {
    title_->setTitle(title);
  }
  title_->setUnread(ExpandedCard::showsUnread(conv, onScreen));
  working_->setVisible(conv.working);
  onCall_->setChat(conv.vmName, conv.conversationID);
  activity_->setActivity(conv.activity);
  const bool pinGlyph = conv.isPinned && !in_.onTogglePin;
  if (pinGlyph) {
    const int side = QFontMetrics(AppFont::caption2().font(1.0)).height();
    pinned_->setPixmap(Icons::icon("pin.fill", color(ColorRole::secondaryText, this)).pixmap(side, side));
  }
  pinned_->setVisible(pinGlyph);
  std::vector<MetaPieces::Piece> pieces;
  if (in_.accountLabel) pieces.push_back({QString::fromStdString(*in_.accountLabel)});
  pieces.push_back({QString::fromStdString(conv.vmName), true});
  pieces.push_back({QString::fromStdString(RelativeTime::shortText(conv.updatedAt, in_.clock->nowWall()))});
  static_cast<MetaPieces*>(metaPieces_)->setPieces(std::move(pieces));
  // The emoji as a cached image in the label's text colour: laid out as text, a colour emoji's glyph image is decoded
  // again on every layout of the line, and a card lays it out each time it takes another conversation. Without a
  // stream badge beside it the label shows the pixmap itself, with no text to lay out.
  const QString emoji = QString::fromStdString(VMEmoji::display(conv.vmEmoji, conv.vmName));
  const QColor emojiPen = metaEmojiPen();
  const double dpr = meta_->devicePixelRatioF();
  if (!in_.connectionState || ConnectionIndicator::forState(*in_.connectionState, 1).shape ==
                                  ConnectionIndicator::Shape::none) {
    const QPixmap pm = EmojiImages::pixmap(emoji, meta_->font(), emojiPen, dpr);
    if (pm.isNull()) meta_->clear();
    else if (meta_->pixmap().cacheKey() != pm.cacheKey()) meta_->setPixmap(pm);
  } else {
    QString text = EmojiImages::richText(emoji, meta_->font(), emojiPen, dpr);
    // The stream's badge, as the feed rows draw it.
    const auto badge = ConnectionIndicator::forState(*in_.connectionState, 1);
    using Tint = ConnectionIndicator::Tint;
    QColor tint = badge.tint == Tint::green    ? FixedColor::statusGreen
                  : badge.tint == Tint::yellow ? FixedColor::statusYellow
                  : badge.tint == Tint::orange ? FixedColor::statusOrange
                                               : color(ColorRole::secondaryText, this);
    tint.setAlphaF(static_cast<float>(badge.opacity));
    if (badge.shape == ConnectionIndicator::Shape::circle) {
      text += QStringLiteral("<span style=\"color: %1; font-size: 6pt\">\u25CF</span>").arg(QStringLiteral("rgba(%1,%2,%3,%4)")
                                                                                      .arg(tint.red())
                                                                                      .arg(tint.green())
                                                                                      .arg(tint.blue())
                                                                                      .arg(tint.alphaF()));
    } else if (badge.shape == ConnectionIndicator::Shape::symbol) {
      text += QStringLiteral("<span style=\"color: %1; font-size: 8pt\">%2</span>")
                  .arg(tint.name(), badge.tint == Tint::yellow ? QStringLiteral("\u2B06") : QStringLiteral("\u26A0"));
    }
    meta_->setText(text);
  }
  static_cast<TagPillLine*>(tags_)->setTags(conv.visibleTags());

  // Action buttons: pin (with a pin action), tags (with a tags action), reply, archive. Each runs the card's action of
  // the moment, so a card that takes another conversation, or the same one again after the list changed, keeps its
  // buttons and only renames them; they are made again when the set of buttons, a pin's look or the colours change.
  struct Action {
    const char* symbol;
    const char* title;
    const char* identifier;
    bool tinted;
    std::function<void()> run;
  };
  std::vector<Action> wanted;
  if (in_.onTogglePin) {
    wanted.push_back({conv.isPinned ? "pin.fill" : "pin", conv.isPinned ? "Unpin" : "Pin", "home-expanded-pin-",
                      conv.isPinned, [this] {
                        if (auto run = in_.onTogglePin) run();
                      }});
  }
  if (in_.onEditTags) {
    wanted.push_back({"tag", "Tags", "home-expanded-tags-button-", false, [this] {
                        if (auto run = in_.onEditTags) run();
                      }});
  }
  if (in_.api && in_.contextNotes) {
    wanted.push_back({"bubble.left", "Reply", "home-expanded-reply-", false, [this] { openReplySheet(); }});
  }
  wanted.push_back({"archivebox", "Archive", "home-expanded-archive-", false, [this] {
                      if (auto run = in_.onArchive) run();
                    }});
  QString signature = color(ColorRole::secondaryText, this).name(QColor::HexArgb) +
                      color(ColorRole::accent, this).name(QColor::HexArgb);
  for (const auto& action : wanted) {
    signature += QLatin1Char('|') + QLatin1String(action.symbol) + QLatin1Char(action.tinted ? '+' : '-');
  }
  const QString id = QString::fromStdString(conv.conversationID);
  auto* buttons = static_cast<QHBoxLayout*>(actions_->layout());
  if (signature == actionsSignature_ && buttons->count() == static_cast<int>(wanted.size())) {
    for (int i = 0; i < buttons->count(); ++i) {
      if (QWidget* button = buttons->itemAt(i)->widget()) button->setObjectName(wanted[i].identifier + id);
    }
    return;
  }
  actionsSignature_ = signature;
  while (auto* item = buttons->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      // Gone at once for lookups by name, so only the new buttons answer to this conversation's names.
      old->hide();
      old->setObjectName(QString());
      old->deleteLater();
    }
    delete item;
  }
  for (auto& action : wanted) {
    buttons->addWidget(actionButton(action.symbol, action.title, action.identifier + id, action.tinted,
                                    std::move(action.run)));
  }
}

void ExpandedConversationRow::renderBody() {
  if (body_ && body_ != placeholder_) {
    platform::discardLater(body_);
  }
  body_ = nullptr;
  if (prepared_ && !prepared_->text.empty() && prepared_->caches) {
    auto* text = new FormattedTextView(prepared_->text, prepared_->cacheKey, AppFont::body(), *prepared_->caches, clip_);
    text->setObjectName("home-expanded-body-text");
    body_ = text;
    if (placeholder_) {
      // Found by its name only while it shows.
      placeholder_->hide();
      placeholder_->setObjectName(QString());
    }
  } else {
    // One placeholder per card, kept for the next conversation it takes: only its text changes.
    if (!placeholder_) {
      placeholder_ = new QLabel(clip_);
      placeholder_->setFont(AppFont::callout().font(1.0));
      setTextRole(placeholder_, ColorRole::secondaryText);
    }
    placeholder_->setObjectName("home-expanded-body-placeholder");
    placeholder_->setText(prepared_ ? QStringLiteral("No messages yet") : QStringLiteral("Loading\u2026"));
    body_ = placeholder_;
  }
  body_->show();
  const bool clipped = in_.fixedHeight && !expanded_;
  if (clipped) {
    setFixedHeight(static_cast<int>(kMediumCardHeight) + 4);
  } else {
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
  }
  lessRow_->setVisible(in_.fixedHeight && expanded_);
  layoutBody();
  updateGeometry();
}

bool ExpandedConversationRow::bodyOverflows() const {
  if (!body_ || !in_.fixedHeight || expanded_) return false;
  const int natural = body_->hasHeightForWidth() ? body_->heightForWidth(clip_->width()) : body_->sizeHint().height();
  return natural > clip_->height() + 1;
}

void ExpandedConversationRow::layoutBody() {
  if (!body_) return;
  const int width = clip_->width();
  const int natural = body_->hasHeightForWidth() ? body_->heightForWidth(width) : body_->sizeHint().height();
  body_->setGeometry(0, 0, width, natural);
  const bool clipped = in_.fixedHeight && !expanded_;
  if (!clipped) clip_->setFixedHeight(natural);
  else {
    clip_->setMinimumHeight(0);
    clip_->setMaximumHeight(QWIDGETSIZE_MAX);
  }
  const bool overflows = bodyOverflows();
  fade_->setGeometry(clip_->rect());
  fade_->setVisible(overflows);
  fade_->raise();
  bodyClick_->setGeometry(clip_->rect());
  bodyClick_->raise();
  moreInside_->setVisible(overflows);
  moreInside_->move(clip_->width() - moreInside_->width(), clip_->height() - moreInside_->height());
  moreInside_->raise();
}

bool ExpandedConversationRow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == clip_ && event->type() == QEvent::Resize) layoutBody();
  return QWidget::eventFilter(watched, event);
}

void ExpandedConversationRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutBody();
}

void ExpandedConversationRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  queueLoad();
}

void ExpandedConversationRow::queueLoad() {
  // A list change or a scroll gives many cards new conversations in one pass: their loads (each a read handed to a
  // worker) start on the next turn of the event loop, after the frame that shows the cards. The body shown until a
  // load ends is the same either way.
  if (loadQueued_) return;
  loadQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        loadQueued_ = false;
        if (isVisible()) load();
      },
      Qt::QueuedConnection);
}

void ExpandedConversationRow::renameParts() {
  const QString id = QString::fromStdString(in_.conv.conversationID);
  setObjectName("home-expanded-card-" + id);
  clip_->setObjectName("home-expanded-body-" + id);
  titleButton_->setObjectName(QString::fromStdString(in_.openID));
  meta_->setObjectName("home-expanded-meta-" + id);
  metaPieces_->setObjectName("home-expanded-meta-texts-" + id);
  tags_->setObjectName("home-expanded-tags-" + id);
  moreInside_->setObjectName("home-expanded-more-" + id);
  less_->setObjectName("home-expanded-more-" + id);
}

void ExpandedConversationRow::setInputs(Inputs inputs) {
  const bool same = inputs.conv.conversationID == in_.conv.conversationID && inputs.conv.vmName == in_.conv.vmName;
  const bool relayout = !same || inputs.fixedHeight != in_.fixedHeight;
  in_ = std::move(inputs);
  if (!same) {
    // Another conversation: nothing of the last one stays, and its running load no longer lands here.
    ++generation_;
    loadedKey_.reset();
    bodyKey_.reset();
    prepared_.reset();
    expanded_ = in_.expanded;
    takeKeptBody();
  }
  in_.keptBody.reset();
  renameParts();
  renderHeader();
  if (relayout) renderBody();
  if (isVisible()) queueLoad();
}

QColor ExpandedConversationRow::metaEmojiPen() const { return meta_->palette().color(meta_->foregroundRole()); }

EmojiImages::Look ExpandedConversationRow::vmEmojiLook() const {
  return EmojiImages::Look{meta_->font(), metaEmojiPen(), meta_->devicePixelRatioF(), {}};
}

void ExpandedConversationRow::takeKeptBody() {
  if (!in_.keptBody) return;
  prepared_ = std::move(in_.keptBody->first);
  bodyKey_ = in_.keptBody->second;
  loadedKey_ = bodyKey_;
  in_.keptBody.reset();
}

void ExpandedConversationRow::setConversation(RecentConversation conv) {
  in_.conv = std::move(conv);
  renderHeader();
  if (isVisible()) load();
}

void ExpandedConversationRow::load() {
  platform::assertMainThread();
  const auto key = ExpandedCard::LoadKey::of(in_.conv);
  if (loadedKey_ == key || !in_.engine) return;
  loadedKey_ = key;
  ++loads_;
  const std::uint64_t generation = ++generation_;
  // A newer load replaces this one; the previous body stays on screen until it ends.
  tasks_.start([this, generation, key, conv = in_.conv, engine = in_.engine,
                caches = in_.caches](platform::CancellationToken token) -> QCoro::Task<void> {
    auto body = co_await tasks_.guard(ExpandedCard::prepareBody(conv, engine, caches, token));
    if (!body || generation != generation_) co_return;
    prepared_ = std::move(body);
    bodyKey_ = key;
    renderBody();
  });
}

void ExpandedConversationRow::setPreparedBody(PreparedBody body) {
  prepared_ = std::move(body);
  renderBody();
}

void ExpandedConversationRow::setPreparedBody(PreparedBody body, const ExpandedCard::LoadKey& key) {
  prepared_ = std::move(body);
  bodyKey_ = key;
  if (!loadedKey_) loadedKey_ = key;
  renderBody();
}

QWidget* ExpandedConversationRow::openReplySheet() {
  if (!in_.api || !in_.contextNotes) return nullptr;
  QWidget* window = this->window();
  auto holder = std::make_shared<QPointer<ExpandedReplySheet>>();
  // Closing the sheet does not stop a send; the model outlives it while the send runs.
  auto model = std::make_shared<ExpandedReplyModel>(in_.conv, in_.api, *in_.contextNotes, in_.onReplied, [holder] {
    if (*holder) (*holder)->accept();
  });
  auto* sheet = new ExpandedReplySheet(model, prepared_, window);
  *holder = sheet;
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
  return sheet;
}

}  // namespace orvek

#include "moc_ExpandedConversationRow.cpp"
