#pragma once

// The conversation tags sheet as a window-modal dialog ("conversation-tags-sheet", titled "Tag Conversation"),
// rendered from a ConversationTagsSheet model: the title, the tag chips in a wrapping layout, the search-or-create
// field with its clear button, the choice list (or its empty text), the key hint, the error line, and Cancel and
// Save. Up and Down move through the choices, Return adds or saves, Ctrl+Return saves, Escape cancels. The dialog
// closes itself when the model is dismissed; closing it by any means cancels the model.
//
//   auto* sheet = new ConversationTagsSheetView(model, parentWidget);
//   sheet->open();

#include <QtWidgets/QDialog>

#include <memory>

class QLabel;
namespace orvek {
class LineField;
}  // namespace orvek
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace orvek {

class ConversationTagsSheet;

class ConversationTagsSheetView : public QDialog {
 public:
  explicit ConversationTagsSheetView(std::shared_ptr<ConversationTagsSheet> model, QWidget* parent = nullptr);
  ~ConversationTagsSheetView() override;

  ConversationTagsSheet& model() const { return *model_; }

  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  void rebuildChips(const std::vector<std::string>& tags);

  std::shared_ptr<ConversationTagsSheet> model_;
  QWidget* chips_ = nullptr;
  LineField* field_ = nullptr;
  QToolButton* clear_ = nullptr;
  QWidget* options_ = nullptr;
  QVBoxLayout* optionsLayout_ = nullptr;
  QLabel* emptyText_ = nullptr;
  QLabel* keys_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* save_ = nullptr;
  QStackedWidget* saveStack_ = nullptr;
  std::vector<std::string> shownChips_;
  bool chipsBuilt_ = false;
};

}  // namespace orvek
