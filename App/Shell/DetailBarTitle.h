#pragma once

// The title block at the leading end of a VM's detail bar: the VM's emoji, a title line and a second line that is a
// subtitle or the VM's name. While the active terminal of the VM shows a title its program set, that title takes
// the first line and the VM's name the second. The block can open the chats on the VM, and hands the two lines it
// shows to its deck slot as the window title.
//
//   DetailBarTitle::Inputs in{activeTerminalTitle, "Diff", "dev", "dev", "🦊", true, showChats, slot};
//   auto* title = new DetailBarTitle(std::move(in), bar);

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Shell/DetailDeck.h"

class QLabel;

namespace orvek {

class DetailBarTitle : public QWidget {
  Q_OBJECT

 public:
  struct Inputs {
    // The title the program in the VM's active terminal set, an observed read (none while no terminal shows one).
    // Unset: no terminal to consult.
    std::function<std::optional<std::string>()> terminalTitle;
    std::string title;
    std::string subtitle;  // may equal vmName or be empty
    std::string vmName;
    std::string vmEmoji;  // empty: none
    bool vmRunning = true;
    std::function<void()> showVMChats;  // empty: not offered
    std::shared_ptr<DeckSlot> deckSlot;
  };

  struct Lines {
    std::string first;
    std::string second;
    friend bool operator==(const Lines&, const Lines&) = default;
  };

  explicit DetailBarTitle(Inputs inputs, QWidget* parent = nullptr);

  // The terminal's own title and the VM name while the active terminal has a title, else title and subtitle.
  static Lines shownLines(const Inputs& inputs);
  const Lines& lines() const { return lines_; }

 private:
  void render();

  Inputs in_;
  Lines lines_;
  QWidget* content_ = nullptr;
};

}  // namespace orvek
