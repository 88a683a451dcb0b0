#pragma once

// The open-quickly palette drawn over a main window: a backdrop that closes it on a click, and a panel 520 wide,
// 64 below the window's top, with the search field ("command-palette-search") and the list of results
// ("command-palette-list", at most 400 high) or one line ("Loading…", "No matches"). The keyboard stays in the
// search field: Up and Down move the highlight (wrapping), Return runs it in the current tab, Ctrl+Return in a new
// tab, Alt+Return in a split, Escape closes. A click runs a row (Ctrl: new tab, Alt: split); hovering only moves
// the highlight.

#include <QtWidgets/QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Commands/CommandPalette.h"

class QLabel;
namespace orvek {
class LineField;
}  // namespace orvek
class QListView;

namespace orvek {

class PaletteListModel;

class CommandPaletteView : public QWidget {
  Q_OBJECT
 public:
  // Shows `model` over `parent` (filling it) and starts it.
  CommandPaletteView(std::shared_ptr<CommandPaletteModel> model, QWidget* parent);
  ~CommandPaletteView() override;

  CommandPaletteModel& model() { return *model_; }
  LineField* searchField() const { return search_; }
  QListView* list() const { return list_; }
  QLabel* emptyLabel() const { return empty_; }
  QWidget* panel() const { return panel_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  void placePanel();
  bool handleSearchKey(QKeyEvent* event);

  std::shared_ptr<CommandPaletteModel> model_;
  QWidget* shadow_ = nullptr;  // drawn behind the panel
  QWidget* panel_ = nullptr;
  LineField* search_ = nullptr;
  QWidget* emptyBox_ = nullptr;
  QLabel* empty_ = nullptr;
  QListView* list_ = nullptr;
  PaletteListModel* rows_ = nullptr;
  std::vector<std::string> shownIDs_;
  std::optional<std::string> scrolledTo_;
};

}  // namespace orvek
