#pragma once

// Conversation titles with their unread mark, and the small background-activity badge beside them.
//
//   auto* title = orvek::unreadTitle(conv.unread, orvek::AppFont::headline(), "Fix the build");
//   auto* badge = new orvek::BackgroundActivityBadge(conv.activity, orvek::AppFont::caption2());
//
// The unread dot (8 px, accent colour, identifier "unread-dot") stands before the title with its centre half the
// title font's x-height above the title's first baseline, on the middle of the lower-case letters, at any app text
// scale. A read title has no dot at all.

#include <QtWidgets/QWidget>

#include <optional>
#include <string>

#include "App/Look/AppFont.h"
#include "DrevanWire/Conversation.h"

class QLabel;

namespace orvek {

// The unread dot: an accent-coloured circle of `size` px.
class UnreadDot : public QWidget {
  Q_OBJECT

 public:
  UnreadDot(AppFont titleFont, double size = 8, QWidget* parent = nullptr);

  const AppFont& titleFont() const { return titleFont_; }
  double diameter() const { return size_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppFont titleFont_;
  double size_;
};

// A title in `font` on one line, preceded by the unread dot when `isUnread`; a title wider than the room it is given
// ends in "…". The title label is named "unread-title-text".
class UnreadTitle : public QWidget {
  Q_OBJECT

 public:
  UnreadTitle(bool isUnread, AppFont font, const QString& title, QWidget* parent = nullptr);

  void setUnread(bool isUnread);
  void setTitle(const QString& title);
  bool isUnread() const { return dot_ != nullptr; }
  // The whole title (the label shows it cut to its width).
  const QString& title() const { return title_; }
  QLabel* titleLabel() const { return label_; }
  UnreadDot* dot() const { return dot_; }
  // Offset of the title's first baseline from this widget's top.
  double titleBaseline() const;
  // Where the dot's centre sits (for tests): its distance above the title's first baseline.
  double dotRise() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  AppFont font_;
  QString title_;
  QLabel* label_;
  UnreadDot* dot_ = nullptr;
};

QWidget* unreadTitle(bool isUnread, const AppFont& font, const QString& title, QWidget* parent = nullptr);

// What the badge shows: nothing when both counts are below 1; otherwise one glyph ("terminal" for jobs only,
// "person.2" for subagents only, "bolt.horizontal.circle" for both) and the summed count, with a tooltip that
// names both counts.
struct BackgroundActivityBadgeContent {
  bool visible = false;
  std::string symbol;
  std::string countText;
  std::string tooltip;

  friend bool operator==(const BackgroundActivityBadgeContent&, const BackgroundActivityBadgeContent&) = default;
};

BackgroundActivityBadgeContent backgroundActivityBadgeContent(
    const std::optional<DrevanWire::BackgroundActivity>& activity);

// The small glyph-and-count badge of a conversation's background jobs and subagents (identifier
// "conversation-activity"); hidden when there is no activity.
class BackgroundActivityBadge : public QWidget {
  Q_OBJECT

 public:
  BackgroundActivityBadge(std::optional<DrevanWire::BackgroundActivity> activity, AppFont font,
                          QWidget* parent = nullptr);

  void setActivity(std::optional<DrevanWire::BackgroundActivity> activity);
  const BackgroundActivityBadgeContent& content() const { return content_; }

 protected:
  bool event(QEvent* event) override;

 private:
  void render();

  AppFont font_;
  BackgroundActivityBadgeContent content_;
  QLabel* glyph_;
  QLabel* count_;
};

}  // namespace orvek
