#pragma once

// What the transcript's cards take from their host. Every card is built from the parsed value it draws (a message
// snapshot, a distillation record, a queued message, a work block) and, when it needs anything else, one
// TranscriptCardHost, copied into the card:
//
//   ToolUseView(message, toolResult, host)              one tool call as a line, with its screenshot below
//   ScreenshotView(url, intrinsicSize, host)            an agent screenshot with its loading and failure states
//   WarningRow(message) / ErrorRow(message, host)       an orange warning card / a red error card with Retry
//   InPlaceCompactionRow() / CarriedForwardRow(count)   the compaction markers
//   CompactionSummaryCard(message, text, host)          the folded compaction summary
//   DistillStatusRow(info) / DistilledHandoffCard(message, info, host)
//   WorkBlockRow(block, toolResults, fingerprints, facts, isExpanded, host)
//   StreamingPreviewRow(host) / QueuedGhostsRow(actions): the footer's slots, fed by the conversation screen
//
// A field the host cannot give stays empty; the card then leaves out what depends on it (no screenshot without an
// agent URL, a Retry that does nothing without a client, an editor sheet without content).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtGui/QImage>

#include "App/Transcript/ImageViewerItem.h"
#include "App/Transcript/TranscriptRowHosts.h"

class QObject;

namespace platform {
class Scheduler;
}

namespace orvek::Net {
struct Services;
using ServicesPtr = std::shared_ptr<const Services>;
}  // namespace orvek::Net

namespace orvek {

class APIClient;
class CommittedRowHeightCache;
struct OutputIframeData;
class MarkdownCaches;
class TranscriptRowExpansion;
class MessageSheetPresenter;
class ReevalCounters;

struct TranscriptCardHost {
  // The VM agent's base URL as text and the account's bearer token (screenshots, retry, the distillation editor).
  std::optional<std::string> drevanURL;
  std::optional<std::string> authToken;
  // The HTTP path screenshots are fetched through.
  Net::ServicesPtr net;
  // The conversation screen's client (Retry of a failed turn, the distillation editor).
  std::shared_ptr<APIClient> api;
  // Where tool detail sheets are asked for; none: those actions do nothing.
  MessageSheetPresenter* sheets = nullptr;
  // Parse caches of formatted text; required by the cards that show formatted text.
  MarkdownCaches* markdown = nullptr;
  // Where re-renders are counted; none: not counted.
  ReevalCounters* counters = nullptr;
  // Where work blocks record their expansion (the transcript's); none: a block made again opens closed.
  TranscriptRowExpansion* rowExpansion = nullptr;
  // The app's timers and clocks; required by the cards that keep time (work blocks, error rows, text selection).
  platform::Scheduler* scheduler = nullptr;
  // The shared row-size cache and the ids of the row the card is shown in: a card whose height changes after it
  // was laid out drops these ids from the cache first.
  CommittedRowHeightCache* rowSizes = nullptr;
  std::vector<std::string> rowSizeIDs;
  // Opens the image viewer; empty: a plain image window.
  std::function<void(const ImageViewerItem& item, const QWidget* from)> openImage;
  // Makes the card of a tool's HTML output (the rich-content module's); empty: a plain card naming it.
  std::function<QWidget*(const OutputIframeData& data, const TranscriptCardHost& host, QWidget* parent)> htmlOutput;
  // Builds the view of one message group inside an expanded work block (the message group view); empty: the
  // block's steps show as plain lines.
  std::function<QWidget*(const ChannelMessageGroup&, const TranscriptToolResults&,
                         const TranscriptToolResultFingerprints&, const TranscriptFacts&)>
      groupView;

  platform::Scheduler& clock() const;
  // Drops the row's cached sizes: the ids above and those of every row `view` is shown in (markCommittedRow).
  void invalidateRowSize(const QObject* view = nullptr) const;
};

// The account token a view of the transcript sends to its agent, read at the moment it is needed: the token of the
// conversation screen the view is in, so a token refreshed after the rows were built reaches them, else `fallback`
// (a view shown outside a conversation screen).
std::optional<std::string> rowAuthToken(const QObject* view, const std::optional<std::string>& fallback);

}  // namespace orvek
