#pragma once

// The reply sheet of an expanded conversation card (its model: ExpandedReplyModel, App/Conversation/ExpandedCard.h).
//
//   auto* sheet = new ExpandedReplySheet(model, card.preparedBody(), window);
//   sheet->open();

#include <QtWidgets/QDialog>

#include <memory>
#include <optional>

#include "App/Conversation/ExpandedCard.h"

class QPlainTextEdit;
class QToolButton;

namespace orvek {

// The sheet ("expanded-reply-sheet"): header with the VM and title, the context body, the reply field
// ("expanded-reply-field"), the send button with its menu ("expanded-reply-send"), the error line
// ("expanded-reply-error") and "Cancel" ("expanded-reply-cancel").
class ExpandedReplySheet : public QDialog {
  Q_OBJECT

 public:
  ExpandedReplySheet(std::shared_ptr<ExpandedReplyModel> model, std::optional<PreparedBody> contextBody,
                     QWidget* parent = nullptr);

  ExpandedReplyModel& model() { return *model_; }

  // The field's height for its present text: one line when empty, up to eight.
  int fieldHeight() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void render();
  // The field's capsule in the palette's colours at its present height.
  void styleField();
  void start(bool queue, bool compact);

  std::shared_ptr<ExpandedReplyModel> model_;
  QPlainTextEdit* field_ = nullptr;
  QToolButton* sendButton_ = nullptr;
  QWidget* sendingSpinner_ = nullptr;
  QAction* queueAction_ = nullptr;
  QAction* compactAction_ = nullptr;
  QWidget* errorLabel_ = nullptr;
};

}  // namespace orvek
