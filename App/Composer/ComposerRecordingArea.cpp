/*
 * Puts the unsent recording's row above the start error and keeps both in step with the recorder.
 * Each render compares fresh elements with the ones last shown, so a render that changes nothing
 * leaves the widgets alone. The area hides itself once neither part has anything to show.
 */
#include "App/Composer/ComposerRecordingArea.h"

#include <QtWidgets/QVBoxLayout>

#include "App/Composer/ComposerRecordingViews.h"
#include "App/Look/Metrics.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

ComposerRecordingArea::ComposerRecordingArea(ComposerRecorder& recorder, ComposerRecorder::Owner owner,
                                             std::optional<std::string> tab, QWidget* parent)
    : QWidget(parent), recorder_(recorder), owner_(owner), tab_(std::move(tab)) {
  setObjectName(QStringLiteral("composer-recording-area"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::snug);
  startError_ = new RecordingStartErrorRow(recorder_, this);
  layout->addWidget(startError_);
  hide();
  platform::observeRendering(static_cast<QWidget*>(this), [this] { render(); });
}

void ComposerRecordingArea::render() {
  auto elements = composerRecordingElements(recorder_, owner_);
  if (shown_ == elements) return;
  // The row is given its recording and busy state when it is made, so a change of either replaces
  // it; a new start error alone leaves it standing.
  const bool unsentChanged = !shown_ || shown_->unsent != elements.unsent || shown_->unsentBusy != elements.unsentBusy;
  shown_ = elements;
  startError_->setVisible(elements.startError.has_value());
  if (unsentChanged) {
    delete unsent_;
    unsent_ = nullptr;
    if (elements.unsent) {
      unsent_ = new UnsentRecordingRow(
          recorder_, *elements.unsent, elements.unsentBusy,
          [this](const ComposerRecording& recording) { recorder_.reopenUnsent(recording.file, owner_, tab_); }, this);
      // Index 0 keeps the row above the start error, which the constructor added first.
      static_cast<QVBoxLayout*>(layout())->insertWidget(0, unsent_);
    }
  }
  setVisible(elements.unsent || elements.startError);
}

}  // namespace orvek

#include "moc_ComposerRecordingArea.cpp"
