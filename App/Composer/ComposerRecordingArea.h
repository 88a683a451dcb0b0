#pragma once

// The recording elements under a composer's card for one conversation: the first recording left unsent and why the
// last start failed (the recording bar takes the place of the card's controls row, in the card). The area is hidden
// while none of them shows.
//
//   auto* area = new orvek::ComposerRecordingArea(recorder, model.get(), tab, parent);

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>

#include "App/Composer/ComposerRecordingSend.h"
#include "App/Recording/ComposerRecorder.h"

namespace orvek {

class RecordingStartErrorRow;
class UnsentRecordingRow;

class ComposerRecordingArea : public QWidget {
  Q_OBJECT

 public:
  ComposerRecordingArea(ComposerRecorder& recorder, ComposerRecorder::Owner owner, std::optional<std::string> tab,
                        QWidget* parent = nullptr);

 private:
  void render();

  ComposerRecorder& recorder_;
  ComposerRecorder::Owner owner_;
  std::optional<std::string> tab_;
  std::optional<ComposerRecordingElements> shown_;
  UnsentRecordingRow* unsent_ = nullptr;
  RecordingStartErrorRow* startError_ = nullptr;
};

}  // namespace orvek
