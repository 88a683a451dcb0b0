#pragma once

// The popover in which the owner sets a VM's emoji: a large preview, a field that keeps one character
// ("vm-info-emoji-field"), "Emoji & Symbols…" which shows a grid of emoji to pick from ("vm-info-emoji-grid"),
// Cancel ("vm-info-emoji-cancel", Escape) and Save ("vm-info-emoji-save", Return; disabled while the field is
// blank). The grid opens by itself a quarter of a second after the popover shows, only while it is still up. Save
// hands the trimmed character to `onSubmit` and closes; a blank field closes without a word. It sends nothing itself.

#include <QtWidgets/QWidget>

#include <functional>
#include <string>

#include "Platform/TaskScope.h"

class QLabel;
namespace orvek {
class LineField;
}  // namespace orvek
class QPushButton;

namespace orvek {

class EmojiBadge;

class EmojiPopover : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kGridDelaySeconds = 0.25;

  EmojiPopover(std::string currentEmoji, std::string fallback, std::function<void(std::string)> onSubmit,
               QWidget* parent = nullptr);

  LineField* field() const { return field_; }
  QWidget* grid() const { return grid_; }
  EmojiBadge* preview() const { return preview_; }
  QPushButton* saveButton() const { return save_; }
  // Gives the field the keyboard and shows the grid.
  void openCharacterPalette();
  void submit();
  // Shows the popover below `anchor`.
  void popUp(QWidget* anchor);

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void choose(const QString& text);
  void render();

  std::string current_;
  std::string fallback_;
  std::function<void(std::string)> onSubmit_;
  std::string selected_;
  EmojiBadge* preview_;
  LineField* field_;
  QWidget* grid_;
  QPushButton* save_;
  platform::TaskScope tasks_;
};

}  // namespace orvek
