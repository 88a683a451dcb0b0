#pragma once

// The strip of session chips above a VM's terminal panes: one chip per session in the model's order (status glyph,
// label, a window mark when another window tab shows the session), a New Session button at its end. A click on a
// chip shows its session; its menu opens it in a new window tab or a split (with tab actions), copies its name or
// asks to close sessions. The strip owns no state: every action calls back into the screen.
//
//   auto* strip = new TerminalSessionStrip(sessions, "dev", tabActions, actions);

#include <QtCore/QUuid>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Tabs/TabActions.h"
#include "App/Terminal/TerminalCloseRules.h"
#include "App/TerminalCore/VMTerminalSessions.h"

class QHBoxLayout;
class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;

namespace orvek {

class TerminalStatusIndicator;

class TerminalSessionChip : public QWidget {
  Q_OBJECT

 public:
  // The narrowest a chip ever is; one whose name needs more to show its start keeps that much.
  static constexpr int kLeastWidth = 44;
  struct Actions {
    std::function<void()> open;
    std::function<void()> openInNewTab;
    std::function<void()> openBeside;
    std::function<bool(TerminalCloseScope)> canClose;
    std::function<void(TerminalCloseScope)> close;
  };

  TerminalSessionChip(VMTerminalSessions::TabPtr tab, Actions actions, QWidget* parent = nullptr);

  void update(const std::string& label, bool isActive, bool isInOtherTab, bool canOpenElsewhere);
  const VMTerminalSessions::TabPtr& tab() const { return tab_; }
  bool isActive() const { return active_; }
  // What the chip shows of its name (cut to its width), and the whole name.
  QString label() const;
  QString fullLabel() const;
  bool showsOtherTabMark() const;
  // The chip's context menu as it would open now (the caller owns it).
  QMenu* makeMenu(QWidget* parent);
  QString helpText() const;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  QSize sizeHint() const override;

 private:
  // The label's room at the chip's `width`: what the padding, the glyph and the mark leave.
  int labelRoom(int width) const;
  // The label cut to the room the chip has now, with an ellipsis where it is cut.
  void elideLabel();

  VMTerminalSessions::TabPtr tab_;
  QString fullLabel_;
  Actions actions_;
  bool active_ = false;
  bool inOtherTab_ = false;
  bool canOpenElsewhere_ = false;
  bool hovering_ = false;
  TerminalStatusIndicator* indicator_ = nullptr;
  QLabel* label_ = nullptr;
  QLabel* mark_ = nullptr;
};

class TerminalSessionStrip : public QWidget {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void(const VMTerminalSessions::TabPtr&)> open;
    std::function<void()> newSession;
    std::function<void(const std::string& name, TerminalCloseScope scope)> close;
  };

  TerminalSessionStrip(VMTerminalSessions& sessions, std::string vmName, std::optional<TabActions> tabActions,
                       Actions actions, QWidget* parent = nullptr);

  TerminalSessionChip* chip(const QUuid& id) const;
  std::vector<TerminalSessionChip*> chips() const;
  QToolButton* newSessionButton() const { return newSession_; }
  // Shown while some chips lie outside the strip: its menu lists every session and opens the one picked.
  QToolButton* allSessionsButton() const { return allSessions_; }
  // The sessions shown in other window tabs: the window's terminal tabs of this VM less one occurrence of the
  // active session.
  std::set<std::string> sessionsInOtherTabs() const;

 protected:
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void render();
  void scrollActiveIntoView();
  void followOverflow();
  void fillAllSessionsMenu();

  VMTerminalSessions& sessions_;
  std::string vmName_;
  std::optional<TabActions> tabActions_;
  Actions actions_;
  QScrollArea* scroll_ = nullptr;
  QWidget* row_ = nullptr;
  QHBoxLayout* rowLayout_ = nullptr;
  QToolButton* newSession_ = nullptr;
  QToolButton* allSessions_ = nullptr;
  QMenu* allSessionsMenu_ = nullptr;
  std::map<QUuid, TerminalSessionChip*> chips_;
};

}  // namespace orvek
