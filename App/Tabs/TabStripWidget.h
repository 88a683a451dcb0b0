#pragma once

// The window's tab strip: back and forward buttons, the chips in a rounded track (scrolling when they do not fit,
// with a menu of every tab beside the track then) and the new-tab button. Drawn from TabStrip.h's values; every click goes back to the tab model.
//
//   auto* row = new orvek::TabStripRow(tabsModel, titleBar, parent);   // strip + background + bottom divider
//
// Moving a tab to a new window needs the window list, which lives above this module: the shell installs the
// opener with setTabWindowOpener() at start-up.

#include "App/Tabs/TabStrip.h"
#include "App/Tabs/TabsModel.h"
#include "App/Tabs/TitleBarModel.h"

#include <QtCore/QRect>
#include <QtGui/QColor>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>

class QMenu;
class QScrollArea;
class QToolButton;

namespace orvek {

// The strip's background: a dark grey (sRGB 0.2, 0.192, 0.188) in dark appearance, white otherwise.
QColor tabStripBackground(bool dark);
// Whether a palette is a dark one (its window colour is dark).
bool isDarkPalette(const QPalette& palette);

// The picture under the pointer while a tab is dragged: the chip's glyph (its emoji, else its symbol) and title on a
// capsule in the strip's background colour, outlined inside its edge in the text colour at 0.15. Drawn at `scale`
// device pixels per point, in the colours of `palette`.
struct TabDragPicture {
  std::string title;
  std::optional<std::string> emoji;
  std::optional<std::string> symbol;
};
QPixmap tabDragImage(const TabDragPicture& content, QSize size, const QPalette& palette, double scale,
                     double textScale = 1.0);

// Opens a new main window adopting moved tabs, at `frame` when given. Installed by the window shell.
using TabWindowOpener = std::function<void(TabsModel::Moving moving, std::optional<QRect> frame)>;
void setTabWindowOpener(TabWindowOpener opener);
const TabWindowOpener& tabWindowOpener();

class TabChipWidget;
class TabChipRow;

class TabStripContent : public QWidget {
 public:
  TabStripContent(TabsModel& tabs, TitleBarModel& bar, QWidget* parent = nullptr);

  TabsModel& model() const { return tabs_; }
  const TabStripLayout& layoutNumbers() const { return layout_; }

  // Moves the tab to a new window without its split partner; beeps when the model refuses.
  void moveToNewWindow(const QUuid& id);
  // Shows the tab beside the selected one when the model allows it.
  void showBeside(const QUuid& id);
  // The chips' frames on screen, by tab id (for the tab drag).
  std::map<QUuid, QRectF> chipFramesOnScreen() const;
  // Gives keyboard focus to the chip `step` places from the tab's chip (nothing past either end).
  void focusChipBeside(const QUuid& id, int step);
  // Scrolls the row so the chip shows whole (a chip that takes focus).
  void revealChip(QWidget* chip);
  // The horizontal scroll position of the chip row (0 when the chips fit).
  int rowScroll() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  void placeChips();
  void fillAllTabsMenu(QMenu* menu);
  // The buttons' and the track's style sheets, in the strip's palette: given when the strip first shows tabs (a
  // window with none never needs them) and again when the palette changes after that.
  void applyStyleSheets();

  TabsModel& tabs_;
  TitleBarModel& bar_;
  QToolButton* back_ = nullptr;
  QToolButton* forward_ = nullptr;
  QToolButton* newTab_ = nullptr;
  QToolButton* overflow_ = nullptr;
  QMenu* allTabs_ = nullptr;
  QWidget* track_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  TabChipRow* row_ = nullptr;
  std::map<QUuid, TabChipWidget*> chipWidgets_;
  std::vector<TabChip> chips_;
  TabStripLayout layout_;
  std::optional<QUuid> scrolledTo_;
  bool styled_ = false;
};

// The strip over its background colour with a divider along the bottom edge.
class TabStripRow : public QWidget {
 public:
  TabStripRow(TabsModel& tabs, TitleBarModel& bar, QWidget* parent = nullptr);
  TabStripContent* content() const { return content_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TabStripContent* content_;
};

}  // namespace orvek
