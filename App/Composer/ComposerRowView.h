#pragma once

// The composer card drawn from a `ComposerRow`: the MCP view-draft label, the send error with its HTTP details, the
// text field, and the controls under it (plus menu, settings and activity, clear, quick replies, record, send or
// stop). The plus menu, the settings menu, the activity strip and the camera are other views: the card holds an empty
// slot for each (`slot(...)`) that the screen fills.
//
//   auto* card = new ComposerRowView(row, parent);
//   card->slot(ComposerRowView::Slot::plusMenu)->layout()->addWidget(plusMenu);

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>

#include <functional>
#include <string>
#include <vector>

#include "App/Conversation/ComposerBarHelpers.h"

class QLabel;
class QHBoxLayout;
class QPushButton;
class QToolButton;
class QMimeData;

namespace orvek {

class ComposerQuickReplies;
class ComposerRow;
class ComposerStopButton;
class ComposerTextEditor;


class ComposerRowView : public QFrame {
  Q_OBJECT

 public:
  // jumpToMessage and the record controls stand after the quick replies, before the send control; the others lead
  // the controls row.
  enum class Slot { plusMenu, settingsMenu, activity, camera, jumpToMessage, record };

  ComposerRowView(ComposerRow& row, QWidget* parent = nullptr);
  ~ComposerRowView() override;

  ComposerRow& row() const { return row_; }
  ComposerTextEditor* editor() const { return editor_; }
  // An empty holder (with a zero-margin horizontal layout) for a control another view provides.
  QWidget* slot(Slot which) const;
  // The holder (zero-margin vertical layout) of the recording bar, shown instead of the controls row while the
  // conversation records.
  QWidget* recordingBarSlot() const { return recordingBarSlot_; }
  QWidget* controlsRow() const { return controls_; }
  // Copies text to the clipboard (the details' copy buttons); the default uses the system clipboard.
  std::function<void(const std::string&)> copyToClipboard;

 Q_SIGNALS:
  void attachmentDragChanged(bool hovering);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Texts longer than this are read by the row only when it needs them.
  static constexpr int kLongTextCharacters = 4000;

  void reportText();
  QWidget* makeErrorBlock();
  QWidget* makeControls();
  void renderControls();
  // Moves the keyboard focus into the recording bar when this composer starts recording, and back when it ends.
  void followRecordingFocus(bool recording);
  void renderQuickReplies();
  // Each evaluation of one of the card's renders counts once under "ComposerRow" (the re-evaluation counters).
  void countEvaluation() const;

  ComposerRow& row_;
  QLabel* viewDraftLabel_ = nullptr;
  QFrame* card_ = nullptr;
  QWidget* errorBlock_ = nullptr;
  QLabel* errorText_ = nullptr;
  QPushButton* detailsButton_ = nullptr;
  QWidget* detailsBox_ = nullptr;
  QLabel* detailsText_ = nullptr;
  QPushButton* copyTraceButton_ = nullptr;
  ComposerTextEditor* editor_ = nullptr;
  QWidget* slots_[6] = {};
  QWidget* controls_ = nullptr;
  QWidget* recordingBarSlot_ = nullptr;
  QToolButton* clearButton_ = nullptr;
  ComposerQuickReplies* quickReplies_ = nullptr;
  std::vector<std::string> shownReplies_;
  QToolButton* sendButton_ = nullptr;
  ComposerStopButton* stopButton_ = nullptr;
  bool barShown_ = false;
  // The controls the last render showed, as bits (-1: none rendered yet).
  int shownControls_ = -1;
  // Where the focus was when the recording started, to go back to when it ends.
  QPointer<QWidget> focusBeforeRecording_;
};

}  // namespace orvek
