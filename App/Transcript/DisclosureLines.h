#pragma once

// The transcript's one-line rows that open in place, and the pieces they share.
//
//   DisclosureHeader   the clickable row: a turning chevron (12 points reserved even when hidden), a leading and a
//                      trailing part; disabled, with an empty accessibility value, when there is nothing to open
//   DisclosureBody     the tinted panel, indented past the chevron, shown under an open header
//   DisclosureMono     monospaced secondary text for such a panel, cut to its first 400 lines / 40,000 characters
//   ElidedText         one line of text cut with an ellipsis to the width it gets
//   firstLine          the one-line preview of a longer text
//
//   ThinkingLine          "Thought" and an italic preview; opens into the reasoning as formatted text
//   QueuedNoticeLine      a clock and a title; opens into the whole notice in monospace; Copy and Cancel
//   ConversationMessageLine  a message from a parent or sub-agent conversation; opens into the formatted message
//                         with a button that opens the sender
//
// Each line owns its open state (starting closed); nothing here is stored elsewhere. A closed thinking or
// conversation-message line reuses its committed size from the shared row-size cache when it is given one.
// Main thread only.

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "App/Look/AppFont.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/TextSelection.h"
#include "ChatModel/MessageSnapshot.h"
#include "App/Look/PlainToolTip.h"

class QLabel;
class QMenu;
class QVBoxLayout;

namespace platform {
class AppEventMonitors;
class Scheduler;
}

namespace orvek {

class CommittedRowHeightCache;
class MarkdownCaches;

// The first line of `text` after any leading line breaks, cut to `maxCharacters` characters (grapheme clusters),
// then trimmed of spaces and tabs.
std::string firstLine(std::string_view text, std::size_t maxCharacters);

// The head of a long text that a panel shows: at most `maxLines` lines and fewer than `maxCharacters` characters
// (the tool rows' head, without its label).
std::string disclosureTextHead(std::string_view text, std::size_t maxLines = 400, std::size_t maxCharacters = 40000);

class ElidedText : public QWidget {
  Q_OBJECT

 public:
  explicit ElidedText(QString text = {}, Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  // What is drawn at the current width.
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  Qt::TextElideMode mode_;
};

class DisclosureHeader : public QAbstractButton {
  Q_OBJECT

 public:
  // `leading` and `trailing` (either may be null) become children of the row.
  DisclosureHeader(QWidget* leading, QWidget* trailing, QWidget* parent = nullptr);

  void setExpanded(bool expanded);
  bool isExpanded() const { return expanded_; }
  void setCanExpand(bool canExpand);
  bool canExpand() const { return canExpand_; }
  void setHelp(const QString& help) { setToolTip(plainToolTip(help)); }
  // "expanded", "collapsed", or empty when there is nothing to open.
  QString accessibilityValue() const;
  // Whether the chevron is drawn (its 12 points stay reserved either way).
  bool chevronVisible() const { return canExpand_; }
  qreal chevronAngle() const { return expanded_ ? 90 : 0; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refresh();

  QLabel* chevron_;
  bool expanded_ = false;
  bool canExpand_ = true;
};

class DisclosureBody : public QWidget {
  Q_OBJECT

 public:
  // The content becomes a child of the panel. With the app's event monitors and clock its text is selectable as one.
  explicit DisclosureBody(QWidget* content, QWidget* parent = nullptr, platform::AppEventMonitors* monitors = nullptr,
                          platform::Scheduler* scheduler = nullptr);
  ~DisclosureBody() override;
  QWidget* content() const { return content_; }
  // The panel's selection, when it has one.
  TextSelection* selection() const { return selection_.get(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* content_;
  QWidget* panel_;
  std::unique_ptr<TextSelection> selection_;
};

class DisclosureMono : public SelectableTextView {
  Q_OBJECT

 public:
  explicit DisclosureMono(const std::string& text, QWidget* parent = nullptr);
};

// Shared set-up of the lines below: fonts at the app text scale, Markdown caches, and the closed-size cache.
struct TranscriptLineContext {
  MarkdownCaches* caches = nullptr;
  // Drops the cached closed size of a row ("collapsed:" ids) before it opens; may be empty.
  std::function<void(const std::string& id)> invalidateRowSize;
  // Opens another conversation by id; absent when the host offers none.
  std::function<void(const std::string& conversationID)> openConversation;
  // The app's event monitors; with them (and `scheduler`) the open panels' text is selectable.
  platform::AppEventMonitors* monitors = nullptr;
  // The shared row-size cache: a closed line takes its height from it (by its "collapsed:" id, the width and the
  // text scale) instead of measuring again, and stores it after the first measure; an open line is measured and
  // stores nothing. None: always measured.
  CommittedRowHeightCache* rowSizes = nullptr;
  // The app's clock (a selection's autoscroll).
  platform::Scheduler* scheduler = nullptr;
};

class ThinkingLine : public QWidget {
  Q_OBJECT

 public:
  ThinkingLine(std::string text, std::string messageID, std::int64_t sequenceID, TranscriptLineContext context,
               QWidget* parent = nullptr);

  bool isExpanded() const { return expanded_; }
  void setExpanded(bool expanded);
  DisclosureHeader* header() const { return header_; }
  // The preview while closed ("" when open).
  QString preview() const;
  // Copy Reasoning and Collapse/Expand.
  QMenu* makeContextMenu(QWidget* parent);

  std::string committedSizeID() const { return "collapsed:thought:" + messageID_; }
  std::string markdownCacheKey() const;

  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void render();

  std::string text_;
  std::string messageID_;
  std::int64_t sequenceID_;
  TranscriptLineContext context_;
  bool expanded_ = false;
  DisclosureHeader* header_;
  ElidedText* preview_;
  QWidget* body_ = nullptr;
  QVBoxLayout* layout_;
};

class QueuedNoticeLine : public QWidget {
  Q_OBJECT

 public:
  QueuedNoticeLine(std::string text, std::optional<std::string> title, std::function<void()> onCancel,
                   QWidget* parent = nullptr);

  bool isExpanded() const { return expanded_; }
  DisclosureHeader* header() const { return header_; }
  QString titleText() const;
  QMenu* makeContextMenu(QWidget* parent);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void render();

  std::string text_;
  std::optional<std::string> title_;
  std::function<void()> onCancel_;
  bool expanded_ = false;
  DisclosureHeader* header_;
  QWidget* body_ = nullptr;
  QVBoxLayout* layout_;
};

class ConversationMessageLine : public QWidget {
  Q_OBJECT

 public:
  ConversationMessageLine(std::string messageID, std::string text, ConversationMessageSource source, bool queued,
                          TranscriptLineContext context, QWidget* parent = nullptr);

  static std::string senderName(const ConversationMessageSource& source);
  static std::string title(const ConversationMessageSource& source);
  std::string committedSizeID() const { return "collapsed:convmsg:" + messageID_; }
  std::string markdownCacheKey() const;

  bool isExpanded() const { return expanded_; }
  void setExpanded(bool expanded);
  QAbstractButton* header() const { return header_; }
  QMenu* makeContextMenu(QWidget* parent);

  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void render();

  std::string messageID_;
  std::string text_;
  ConversationMessageSource source_;
  bool queued_;
  TranscriptLineContext context_;
  bool expanded_ = false;
  DisclosureHeader* header_;
  ElidedText* preview_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* layout_;
};

}  // namespace orvek
