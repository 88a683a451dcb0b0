#pragma once

// The recording elements under a composer's card for one conversation: the recording bar while it records, the
// first recording left unsent, and why the last start failed. The area is hidden while none of them shows.
//
//   auto* area = new orvek::ComposerRecordingArea(recorder, model.get(), tab, [this] { sendRecording(); }, parent);

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>

#include "App/Composer/ComposerRecordingSend.h"
#include "App/Recording/ComposerRecorder.h"

namespace orvek {

class ComposerRecordingBar;
class RecordingStartErrorRow;
class UnsentRecordingRow;

class ComposerRecordingArea : public QWidget {
  Q_OBJECT

 public:
  ComposerRecordingArea(ComposerRecorder& recorder, ComposerRecorder::Owner owner, std::optional<std::string> tab,
                        std::function<void()> onSend, QWidget* parent = nullptr);

  ComposerRecordingBar* recordingBar() const { return bar_; }
  UnsentRecordingRow* unsentRow() const { return unsent_; }

 private:
  void render();

  ComposerRecorder& recorder_;
  ComposerRecorder::Owner owner_;
  std::optional<std::string> tab_;
  std::optional<ComposerRecordingElements> shown_;
  ComposerRecordingBar* bar_ = nullptr;
  UnsentRecordingRow* unsent_ = nullptr;
  RecordingStartErrorRow* startError_ = nullptr;
};

}  // namespace orvek
