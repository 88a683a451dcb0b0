#pragma once

// Native pop-up menus shown from a control: a list of rows (items, section headers, separators) becomes a QMenu that
// pops under the control, over it with the ticked row lined up on the control, or at the mouse pointer.
//
//   PopUpAnchor anchor(modelButton);
//   anchor.popUp({PopUpItem::item("GPT", true, true, std::nullopt, [&] { choose("gpt"); }),
//                 PopUpItem::separator(), PopUpItem::item("Choose…", false, true, std::nullopt, chooseFolder)},
//                /*below=*/false);

#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
#include <QtWidgets/QWidget>

namespace orvek {

struct PopUpItem {
  enum class Kind { item, header, separator };
  Kind kind = Kind::item;
  std::string title;
  bool isChecked = false;
  bool isEnabled = true;
  std::optional<std::string> toolTip;
  std::function<void()> action;

  static PopUpItem item(std::string title, bool isChecked, bool isEnabled, std::optional<std::string> toolTip,
                        std::function<void()> action) {
    return {Kind::item, std::move(title), isChecked, isEnabled, std::move(toolTip), std::move(action)};
  }
  static PopUpItem header(std::string title) { return {Kind::header, std::move(title), false, false, {}, {}}; }
  static PopUpItem separator() { return {Kind::separator, {}, false, false, {}, {}}; }
};

class PopUpAnchor {
 public:
  explicit PopUpAnchor(QWidget* view = nullptr) : view_(view) {}

  QWidget* view() const { return view_; }

  struct BuiltMenu {
    QMenu* menu = nullptr;         // owned by the caller (deleted on close when popped by this type)
    QAction* checked = nullptr;    // the first ticked row, which positions a menu popped over its control
  };
  // Builds the menu: every row's enabled flag holds exactly, ticked rows are checkable and checked, headers are
  // section rows, separators the standard line. A chosen row runs its action once.
  static BuiltMenu makeMenu(const std::vector<PopUpItem>& items, QWidget* parent = nullptr);

  // Where the menu's top-left corner goes, in global coordinates, for a control at `controlGlobal`: 4 below its
  // bottom edge, flush left (below); or with the ticked row's top-left 23 left of and 3 above the control's
  // top-left corner (over), the menu's own corner there when no row is ticked.
  static QPoint menuOrigin(const QRect& controlGlobal, bool below, const std::optional<QRect>& checkedGeometry);

  // Pops the menu at the control, or at the mouse when the anchor has no view on screen. Returns at once; a chosen
  // row's action runs when it is chosen.
  QMenu* popUp(const std::vector<PopUpItem>& items, bool below) const;
  // Builds the menu now and pops it at the mouse pointer on the next turn of the main queue.
  static QMenu* popUpAtMouse(const std::vector<PopUpItem>& items);

 private:
  QPointer<QWidget> view_;
};

}  // namespace orvek
