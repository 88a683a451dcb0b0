#pragma once

// The hosts of the virtual transcript list: one per derived row and one footer under the rows. Each picks the view
// that draws its content and passes the data through; the content views come from the transcript rows
// (TranscriptRowContent), so the hosts hold no state of their own and draw no Markdown.

#include <QtWidgets/QWidget>

#include <functional>
#include <string>
#include <unordered_map>

#include "App/Transcript/MessageGroupViewMemo.h"
#include "ChatModel/MessageContentFingerprint.h"
#include "ChatModel/MessageSnapshot.h"
#include "Transcript/TranscriptFacts.h"
#include "Transcript/TranscriptRowLayout.h"

namespace orvek {

class PieceColumnLayout;

using TranscriptToolResults = std::unordered_map<std::string, MessageSnapshot>;
using TranscriptToolResultFingerprints = std::unordered_map<std::string, MessageContentFingerprint>;

// The views a row can show.
class TranscriptRowExpansion;

struct TranscriptRowContent {
  // Where the rows' expansion is kept (the transcript's, MessageGroupContext::rowExpansion); none: every row opens
  // closed.
  TranscriptRowExpansion* rowExpansion = nullptr;
  std::function<QWidget*(platform::Instant date)> daySeparator;
  std::function<QWidget*(platform::Instant date)> timestamp;
  std::function<QWidget*(const ChannelMessageGroup&, const TranscriptToolResults&,
                         const TranscriptToolResultFingerprints&, const TranscriptFacts&)>
      group;
  // The last argument is the row's initial expansion.
  std::function<QWidget*(const WorkBlock&, const TranscriptToolResults&, const TranscriptToolResultFingerprints&,
                         const TranscriptFacts&, bool)>
      workBlock;
  // The equality of message group views: a group row whose new inputs draw what the shown view drew (its memo) is
  // not rebuilt.
  std::function<bool(const MessageGroupViewMemo& shown, const ChannelMessageGroup&,
                     const TranscriptToolResultFingerprints&, const TranscriptFacts&)>
      groupsEqual;
  // Shows a group that differs from the shown one only in its texts in the view already shown (true), so a reply
  // growing in its row keeps the layout of what it drew; false: the row builds a new view.
  std::function<bool(QWidget* shownView, const MessageGroupViewMemo& shown, const ChannelMessageGroup&,
                     const TranscriptToolResultFingerprints&, const TranscriptFacts&)>
      showGrownGroup;
  // Asks, away from the main thread, for what the row's view reads when it is built (the parses of its texts), for
  // a row about to come into view, so that it is drawn once, complete, when it does; cheap on the main thread. Empty:
  // nothing is asked ahead.
  std::function<void(const ChannelMessageRow&)> prepare;
};

class TranscriptRowView : public QWidget {
  Q_OBJECT

 public:
  explicit TranscriptRowView(TranscriptRowContent content, QWidget* parent = nullptr);

  // Shows the row; a group row equal to the shown group keeps its view. `version` is the row's content version
  // (TranscriptItem::version): the same row id at the same version keeps its view without comparing anything.
  void setRow(const ChannelMessageRow& row, const TranscriptToolResults& toolResults,
              const TranscriptToolResultFingerprints& toolResultFingerprints, const TranscriptFacts& facts,
              std::optional<std::int64_t> version = std::nullopt);

  // The next setRow compares the row's content again instead of trusting its version.
  void forgetVersion() { shownVersion_.reset(); }

  QWidget* contentView() const { return view_; }
  // Number of content views built so far.
  int builds() const { return builds_; }

 private:
  TranscriptRowContent content_;
  PieceColumnLayout* layout_;
  QWidget* view_ = nullptr;
  std::optional<MessageGroupViewMemo> shownGroup_;
  std::string shownID_;
  std::optional<std::int64_t> shownVersion_;
  int builds_ = 0;
};

// The footer under the rows: first-send status, the messages sent meanwhile, streaming preview, agent status and
// queued messages, in that order, 2 points apart.
class TranscriptFooterView : public QWidget {
  Q_OBJECT

 public:
  TranscriptFooterView(QWidget* pendingFirstMessage, QWidget* pendingSends, QWidget* streamingPreview,
                       QWidget* agentStatus, QWidget* queuedGhosts, QWidget* parent = nullptr);
};

}  // namespace orvek
