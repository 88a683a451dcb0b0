#pragma once

// The footer's live rows below a transcript: the reply streamed so far (StreamingPreviewRow) and the messages that
// wait in the agent's queue (QueuedGhostsRow), each with a clock menu to send it now or cancel it; a queued
// recording still being transcribed, or whose transcription failed, shows as a transcription card instead.
//
//   auto* preview = new StreamingPreviewRow(host);
//   preview->setInputs({isWorking, previewAwaitsCommit, text, key, brief});
//   auto* queue = new QueuedGhostsRow({.sendNow = ..., .cancel = ..., .retry = ...});
//   queue->setQueue(ghosts, sendingNowID);
//   bindFooterRows(model, preview, queue);       // or let the conversation model feed both

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

#include "App/Transcript/TranscriptCardModels.h"

class QLabel;
class QPushButton;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace orvek {

class ChannelViewModel;
class FormattedTextView;

// The bubble of the reply streamed so far, in its row. What assistive technology reads of it ("Agent is replying: " and
// the text shown) is made when it asks: a long reply's text is not copied into a name for every piece that arrives.
class StreamingPreviewBubble : public QWidget {
  Q_OBJECT

 public:
  explicit StreamingPreviewBubble(QWidget* parent);
};

class StreamingPreviewRow : public QWidget {
  Q_OBJECT

 public:
  explicit StreamingPreviewRow(TranscriptCardHost host, QWidget* parent = nullptr);
  void setInputs(const StreamingPreviewInputs& inputs);
  // The bubble shown, if any.
  const std::optional<StreamingPreviewBubbleValue>& shown() const { return shown_; }
  QWidget* bubble() const { return bubble_; }

 private:
  TranscriptCardHost host_;
  std::optional<StreamingPreviewBubbleValue> shown_;
  QWidget* bubble_ = nullptr;
  // The bubble's formatted text (none when the row draws plain text).
  FormattedTextView* text_ = nullptr;
  QVBoxLayout* layout_;
};

// A card with an icon, text, buttons and an optional detail area, outlined in red when it failed.
class QueuedCard : public QWidget {
  Q_OBJECT

 public:
  // The card takes the widgets; `actions` are laid out as small buttons; `detail` may be null.
  QueuedCard(bool failed, QWidget* icon, std::vector<QWidget*> content, std::vector<QPushButton*> actions,
             QWidget* detail, QWidget* parent = nullptr);
};

class QueuedTranscriptionCard : public QWidget {
  Q_OBJECT

 public:
  QueuedTranscriptionCard(const QueuedGhostMessage::Transcription& transcription, std::function<void()> onCancel,
                          std::function<void()> onRetry, QWidget* parent = nullptr);
  // The texts shown, in order.
  QStringList texts() const;
  std::vector<QPushButton*> buttons() const { return buttons_; }

 private:
  std::vector<QLabel*> labels_;
  std::vector<QPushButton*> buttons_;
};

struct QueuedGhostActions {
  std::function<void(const std::string& id)> sendNow;
  std::function<void(const std::string& id)> cancel;
  std::function<void(const std::string& id)> retry;
};

class QueuedGhostsRow : public QWidget {
  Q_OBJECT

 public:
  explicit QueuedGhostsRow(QueuedGhostActions actions, TranscriptCardHost host = {}, QWidget* parent = nullptr);
  void setQueue(const std::vector<QueuedGhostMessage>& ghosts, const std::optional<std::string>& sendingNowID);

  const std::vector<QueuedEntry>& entries() const { return entries_; }
  // The view of an entry by its identity ("queued-" + id).
  QWidget* entryView(const std::string& identity) const;
  // The queue items of an entry ("Send Now" when it is first, "Cancel"), built anew each time.
  QMenu* makeQueueMenu(const QueuedEntry& entry, QWidget* parent);

 private:
  QWidget* makeBubble(const QueuedEntry& entry);

  QueuedGhostActions actions_;
  TranscriptCardHost host_;
  std::vector<QueuedEntry> entries_;
  std::vector<std::pair<std::string, QWidget*>> views_;
  QVBoxLayout* layout_;
};

// Feeds both rows from the conversation model for as long as they live, and forwards the queue actions to it.
void bindFooterRows(std::shared_ptr<ChannelViewModel> model, StreamingPreviewRow* preview, QueuedGhostsRow* queue);
QueuedGhostActions queuedGhostActions(std::weak_ptr<ChannelViewModel> model);

}  // namespace orvek
