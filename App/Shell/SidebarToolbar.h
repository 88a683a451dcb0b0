#pragma once

// The controls above and inside the sidebar of a main window:
//
// - `SidebarBarView`: the bar in the window's toolbar row with the mode switch, the create button, the voice button
//   and the sidebar toggle, in three capsule groups. It holds no application state: the shell connects the buttons'
//   `clicked` and the switch's `activated` signals and pushes the mode and the collapse state back in.
// - `SearchField`: the sidebar search field (two-way text, focus requests, Return and Escape).
// - `MenuNode`, `DescribedMenu`: menus described as values and rebuilt each time they open.
// - `SidebarFilterButton`: the sort-and-filter button that pops a described menu up under itself.
//
//   auto* bar = new SidebarBarView(window);
//   connect(bar->modeSwitch(), &ModeSwitch::activated, shell, [=] { setMode(bar->modeSwitch()->selectedSegment()); });
//   bar->setShowsControls(sidebarExpanded);
//   bar->setCreate("New VM", "plus");

#include <QtCore/QRect>
#include <QtGui/QColor>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "App/Look/LineField.h"
#include "App/SignIn/AccountMenuContent.h"

class QMenu;

namespace orvek {

// ---- Bar buttons ----------------------------------------------------------------------------------------------------

// A flat, image-only toolbar button drawing `symbol` (an empty image when the symbol is unknown) in the palette's
// text colour, with `tooltip` as tool tip and `label` as accessible name. It has no connection of its own.
QToolButton* makeBarButton(const QString& symbol, const QString& label, const QString& tooltip,
                           QWidget* parent = nullptr);
// Redraws a bar button's symbol in `tint` (the symbol is remembered on the button).
void tintBarButton(QToolButton* button, const QColor& tint);

// ---- Mode switch -------------------------------------------------------------------------------------------------

// A two-segment switch between the sidebar's VMs list (segment 0, "cpu") and its Conversations list (segment 1,
// "text.bubble"). A press selects the pressed segment at once and then emits `activated`, also when that segment
// was already selected.
class ModeSwitch : public QWidget {
  Q_OBJECT

 public:
  explicit ModeSwitch(QWidget* parent = nullptr);

  int selectedSegment() const { return selected_; }
  // Recolours the segments (accent on the selected one) only when the value differs.
  void setSelectedSegment(int segment);
  const std::vector<QToolButton*>& buttons() const { return buttons_; }

  // 40 per segment wide, 40 high.
  QSize sizeHint() const override;

 Q_SIGNALS:
  void activated();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void tapped(int index);
  void applySelection();
  void layoutButtons();

  std::vector<QToolButton*> buttons_;
  int selected_ = 0;
};

// ---- Sidebar bar -------------------------------------------------------------------------------------------------

// Where the bar's groups and buttons go; buttons are relative to their group. Pure so it can be checked by table.
struct SidebarBarGeometry {
  QRect voice;
  QRect toggle;
  QRect toggleGroup;
  QRect create;
  QRect createGroup;
  QRect modeGroup;
  QRect mode;

  // Lays the bar out at width W and height H with `segments` mode buttons. Collapsed (showsControls false) only
  // the toggle and its group move; the hidden elements keep the frames they had in `previous`.
  static SidebarBarGeometry compute(int width, int height, bool showsControls, int segments,
                                    const SidebarBarGeometry& previous = {});
  friend bool operator==(const SidebarBarGeometry&, const SidebarBarGeometry&) = default;
};

// A capsule holding bar controls: flat "glass" (the palette's button colour) or filled with a tint.
class BarGroup : public QWidget {
  Q_OBJECT

 public:
  explicit BarGroup(std::optional<QColor> tint, QWidget* parent = nullptr);
  std::optional<QColor> tint() const { return tint_; }
  void setTint(std::optional<QColor> tint);
  // Half the height: the group is drawn as a capsule.
  int cornerRadius() const { return height() / 2; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QColor> tint_;
};

class SidebarBarView : public QWidget {
  Q_OBJECT

 public:
  explicit SidebarBarView(QWidget* parent = nullptr);

  QToolButton* toggleButton() const { return toggle_; }
  ModeSwitch* modeSwitch() const { return mode_; }
  QToolButton* voiceButton() const { return voice_; }
  QToolButton* createButton() const { return create_; }
  BarGroup* modeGroup() const { return modeGroup_; }
  BarGroup* toggleGroup() const { return toggleGroup_; }
  BarGroup* createGroup() const { return createGroup_; }

  bool showsControls() const { return showsControls_; }
  // False hides everything but the sidebar toggle, which moves alone to the bar's left edge.
  void setShowsControls(bool shows);
  // Relabels the create button; nothing happens when its tool tip already equals `title`.
  void setCreate(const QString& title, const QString& symbol);

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void relayout();
  void applyColors();

  QToolButton* toggle_;
  ModeSwitch* mode_;
  QToolButton* voice_;
  QToolButton* create_;
  BarGroup* modeGroup_;
  BarGroup* toggleGroup_;
  BarGroup* createGroup_;
  bool showsControls_ = true;
  SidebarBarGeometry geometry_;
};

// ---- Sidebar search field -----------------------------------------------------------------------------------------

// What the owner hands the field on every update.
struct SearchFieldConfig {
  Binding<std::string> text;                // the search text, owned by the home feed
  std::string prompt;                       // placeholder while empty
  int focusRequest = 0;                     // each new value asks for keyboard focus once
  std::function<void(bool)> focusChanged;   // true when editing begins, false when it ends
  std::function<void()> onEscape;
  std::function<void()> onSubmit;
  std::function<void()> onDown;              // Down: into what the search found
};

// A borderless line edit without background. Text flows both ways, written only where it differs; Return writes
// the field's text into the binding before `onSubmit` runs; Escape calls `onEscape` and goes no further. A newly made
// field takes focus at once; later it takes focus one main-queue turn after each change of `focusRequest`.
class SearchField : public LineField {
  Q_OBJECT

 public:
  explicit SearchField(SearchFieldConfig config, QWidget* parent = nullptr);
  // Applies a new value of the owner's view.
  void update(SearchFieldConfig config);
  int handledFocusRequest() const { return handledFocusRequest_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  SearchFieldConfig config_;
  int handledFocusRequest_ = 0;
};

// ---- Described menus ----------------------------------------------------------------------------------------------

struct MenuNode {
  struct Action {
    std::string title;
    std::optional<std::string> image;  // symbol name
    bool checked = false;
    std::function<void()> perform;
  };
  struct Section {
    std::string title;
    std::vector<MenuNode> children;
  };
  struct Submenu {
    std::string title;
    std::optional<std::string> image;
    std::vector<MenuNode> children;
  };
  struct Divider {};

  std::variant<Action, Section, Submenu, Divider> value;

  static MenuNode action(std::string title, std::optional<std::string> image, bool checked,
                         std::function<void()> perform) {
    return {Action{std::move(title), std::move(image), checked, std::move(perform)}};
  }
  static MenuNode section(std::string title, std::vector<MenuNode> children) {
    return {Section{std::move(title), std::move(children)}};
  }
  static MenuNode submenu(std::string title, std::optional<std::string> image, std::vector<MenuNode> children) {
    return {Submenu{std::move(title), std::move(image), std::move(children)}};
  }
  static MenuNode divider() { return {Divider{}}; }

  // Adds this node's entries to `menu`: an action item (checkable, ticked when `checked`, running `perform` when
  // triggered), a section header followed by the children's entries at the same level, a submenu item holding the
  // children's entries, or a separator. Unknown symbols give no image.
  void addTo(QMenu& menu) const;
  // Adds every node of `nodes`, in order.
  static void addAll(const std::vector<MenuNode>& nodes, QMenu& menu);
};

// A menu rebuilt from a fresh description each time it is about to show; no entry survives from one opening to the
// next. Until `describe` is replaced the menu opens empty.
class DescribedMenu : public QObject {
  Q_OBJECT

 public:
  explicit DescribedMenu(QObject* parent = nullptr);
  ~DescribedMenu() override;

  QMenu* menu() const { return menu_; }
  void setDescribe(std::function<std::vector<MenuNode>()> describe) { describe_ = std::move(describe); }
  // Replaces every entry from `describe` (runs on the menu's aboutToShow).
  void rebuild();

 private:
  QMenu* menu_;
  std::function<std::vector<MenuNode>()> describe_;
};

// The sidebar's sort-and-filter button ("home-filters"): a flat "line.3.horizontal.decrease" button, tinted with the
// accent while a filter is active, that pops its described menu up 4 points below itself.
class SidebarFilterButton : public QToolButton {
  Q_OBJECT

 public:
  explicit SidebarFilterButton(QWidget* parent = nullptr);
  // Applies a new value of the owner's view: keeps `describe` for the next opening and retints.
  void update(bool active, std::function<std::vector<MenuNode>()> describe);
  bool active() const { return active_; }
  DescribedMenu& describedMenu() { return menu_; }
  // Where the menu pops up, in global coordinates.
  QPoint menuPosition() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void open();
  void applyTint();

  DescribedMenu menu_;
  bool active_ = false;
  QColor tint_;  // the colour the symbol is drawn in now
};

}  // namespace orvek
