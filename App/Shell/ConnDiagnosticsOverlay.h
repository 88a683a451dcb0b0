#pragma once

// The connection diagnostics overlay of a conversation screen: a small capsule with the stream state, and a 300 pt
// panel below it (opened by a click on the capsule) with the connection and message figures, the view
// re-evaluation counters and the connection event log.
//
//   auto* overlay = new ConnDiagnosticsOverlay(
//       [model] { return ConnDiagnosticsInputs{...}; },   // read inside observation tracking
//       [model] { return streamState(model); }, &model->diag, [model] { model->refreshCacheStats(); }, parent);
//
// Texts and colours come from the functions of ConnDiagnosticsText, which the tests check on their own.

#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Networking/ConnDiagnostics.h"
#include "App/Networking/ReevalCounters.h"
#include "Platform/Observation.h"

class QLabel;
class QToolButton;
class QFrame;
class QVBoxLayout;

namespace orvek {

// The stream state of the conversation's VM.
struct VMStreamStateDisplay {
  enum class Kind { disconnected, connecting, connectedStream2, unsupported, error };
  Kind kind = Kind::disconnected;
  std::string message;  // for error
  friend bool operator==(const VMStreamStateDisplay&, const VMStreamStateDisplay&) = default;
};

// What the overlay reads of the conversation model.
struct ConnDiagnosticsInputs {
  std::string vmName;
  std::optional<std::string> conversationID;
  std::optional<std::string> conversationSlug;
  bool isStreamConnected = false;
  int streamAttempt = 0;
  std::optional<std::string> streamErrorKind;
  bool isWorking = false;
  bool isCancelling = false;
  std::int64_t renderedMessageCount = 0;
  std::optional<std::int64_t> lastKnownMessageCount;
  std::optional<std::int64_t> cacheMessageCount;
  std::optional<std::int64_t> cacheMinSequenceID;
  std::optional<std::int64_t> cacheMaxSequenceID;
  std::optional<std::string> lastHydrateSummary;
  std::int64_t streamLoadingMessages = 0;
  std::int64_t streamLoadingBytes = 0;
};

// Named colours of the overlay; the widget maps them to the palette.
enum class DiagColor { primary, secondary, red, gray, green, yellow, orange, blue };

namespace ConnDiagnosticsText {

DiagColor dotColor(const VMStreamStateDisplay& state);
// "disconnected", "connecting", "connectedStream2", "unsupported" or error("<message>") with the message escaped.
std::string streamCaseName(const VMStreamStateDisplay& state);
// "live", "conn[ kind]" or "retry N[ kind]".
std::string capsuleStatus(const ConnDiagnosticsInputs& in);
// "42m", or "42/50m" when the known count differs.
std::string capsuleCount(const ConnDiagnosticsInputs& in);
// "0", "N B", "x.x KB" or "x.x MB".
std::string formatBytes(std::int64_t bytes);
std::string sequenceRange(const std::optional<std::int64_t>& min, const std::optional<std::int64_t>& max);
// Label and value of the connection rows, then of the message rows.
std::vector<std::pair<std::string, std::string>> connectionRows(const ConnDiagnosticsInputs& in,
                                                                const VMStreamStateDisplay& state);
std::vector<std::pair<std::string, std::string>> messageRows(const ConnDiagnosticsInputs& in);
DiagColor kindColor(const std::string& kind);
// "%.1f" from 0.05 on, "·" below.
std::string rateText(double perSecond);
DiagColor rateColor(double perSecond);
// "HH:mm:ss.SSS" in local time.
std::string eventTime(platform::Instant at);

}  // namespace ConnDiagnosticsText

class ConnDiagnosticsOverlay : public QWidget {
  Q_OBJECT
 public:
  ConnDiagnosticsOverlay(std::function<ConnDiagnosticsInputs()> inputs, std::function<VMStreamStateDisplay()> state,
                         ConnDiagnostics* diag, std::function<void()> refreshCacheStats, QWidget* parent = nullptr,
                         ReevalCounters* counters = nullptr);  // counters: the app's (none: no counter rows)

  bool isExpanded() const { return expanded_.get(); }

 private:
  void render();
  void renderReeval();
  void toggle();

  std::function<ConnDiagnosticsInputs()> inputs_;
  std::function<VMStreamStateDisplay()> state_;
  ConnDiagnostics* diag_;
  std::function<void()> refreshCacheStats_;
  ReevalCounters* counters_;
  platform::Observed<bool> expanded_{false};
  platform::Observed<int> reevalSamples_{0};

  QToolButton* capsule_ = nullptr;
  QFrame* panel_ = nullptr;
  QWidget* rows_ = nullptr;
  QWidget* reevalRows_ = nullptr;
  QWidget* events_ = nullptr;
};

}  // namespace orvek
