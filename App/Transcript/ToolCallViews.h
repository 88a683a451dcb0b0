#pragma once

// The small views of tool calls shared by the tool group row and the tool detail sheet, and the unfolded detail of
// one call.
//
//   ToolGroupCallGlyph   a call's symbol, or a spinner while it runs
//   ToolDiffCounts       "+3 −1": lines added and removed
//   ToolMonoBlock        a monospaced block capped to a few lines, with a show-all link
//   ToolPatchTextBlock   patch text with coloured lines
//   ToolGroupCallDetail  one call unfolded: headline, command, output or patch blocks, subagent link, copy menu
//
// What the views need from their host (the caches, the sheet presenter, the agent's address and token, the action
// that opens a conversation) comes in one ToolCallEnvironment, which must outlive them.

#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Transcript/ToolGroupCall.h"
#include "App/Transcript/ToolViewPieces.h"

namespace orvek::Net {
struct Services;
using ServicesPtr = std::shared_ptr<const Services>;
}  // namespace orvek::Net

class QMenu;

namespace platform {
class FrameClock;
}
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace orvek {

class CommittedRowHeightCache;
class RowCache;
class TranscriptRowExpansion;
class MessageSheetPresenter;
struct OutputIframeData;

struct ToolCallEnvironment {
  ToolCallCaches* caches = nullptr;
  // Where the detail sheet is asked for; none: the open buttons do nothing.
  MessageSheetPresenter* sheets = nullptr;
  // Opens a conversation by id; empty: no open-conversation links are shown.
  std::function<void(const std::string&)> openConversation;
  // The agent's base URL and bearer token, for screenshots.
  std::optional<std::string> drevanURL;
  std::optional<std::string> authToken;
  // The network services screenshots are fetched with.
  Net::ServicesPtr net;
  // The stored diff font size; 0 when none was chosen.
  double diffFontSizeRaw = 0;
  // The app's finished diff rows, which patch previews share; none: each keeps only its own.
  std::shared_ptr<RowCache> diffRows;
  // Where folded tool group rows keep their measured size; none: they are measured on every layout.
  CommittedRowHeightCache* rowSizes = nullptr;
  // Makes the view of a tool's HTML output in the detail sheet: the transcript's own HTML output view, with its
  // sandbox and link rules. Empty, or null made: a plain card naming the output.
  std::function<QWidget*(const OutputIframeData& data, QWidget* parent)> htmlOutput;
  // Where grouped tool-call rows record their expansion (the transcript's); none: a row made again opens closed.
  TranscriptRowExpansion* rowExpansion = nullptr;
};

// A symbol drawn in a colour role at the pixel size of a font; follows the palette.
class SymbolLabel : public QLabel {
  Q_OBJECT

 public:
  SymbolLabel(std::string symbol, AppFont font, ColorRole role, QWidget* parent = nullptr);
  void setSymbol(std::string symbol);
  void setRotation(int degrees);
  const std::string& symbol() const { return symbol_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void redraw();
  std::string symbol_;
  AppFont font_;
  ColorRole role_;
  int rotation_ = 0;
};

// An indeterminate progress indicator of a given diameter: twelve positions a turn, ten steps a second, while it is
// shown; it repaints only itself and pauses while its window is minimised or not shown.
class MiniSpinner : public QWidget {
  Q_OBJECT

 public:
  explicit MiniSpinner(int diameter, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  platform::FrameClock* frameClock() const { return clock_; }
  // Draws in this colour instead of the secondary text colour (white over a filled button face).
  void setTint(QColor tint);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int diameter_;
  int angle_ = 0;
  platform::FrameClock* clock_;
  QColor tint_;
};

// A label that elides its text to its width instead of growing.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  ElidedLabel(QString text, Qt::TextElideMode mode, QWidget* parent = nullptr);
  void setFullText(QString text);
  const QString& fullText() const { return full_; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void elide();
  QString full_;
  Qt::TextElideMode mode_;
};

class ToolGroupCallGlyph : public QWidget {
  Q_OBJECT

 public:
  // `spinnerDiameter` sizes the spinner of a running call.
  ToolGroupCallGlyph(const ToolGroupCall& call, const AppFont& font, int width, int spinnerDiameter, ColorRole role,
                     QWidget* parent = nullptr);
  bool showsSpinner() const { return spinner_ != nullptr; }
  std::string symbol() const;

 private:
  MiniSpinner* spinner_ = nullptr;
  SymbolLabel* symbol_ = nullptr;
};

class ToolDiffCounts : public QWidget {
  Q_OBJECT

 public:
  ToolDiffCounts(std::int64_t added, std::int64_t removed, QWidget* parent = nullptr);
  QLabel* addedLabel() const { return added_; }
  QLabel* removedLabel() const { return removed_; }

 private:
  QLabel* added_;
  QLabel* removed_;
};

class ToolMonoBlock : public QWidget {
  Q_OBJECT

 public:
  ToolMonoBlock(const std::string& text, std::size_t maxLines, const std::string& prefix, ColorRole foreground,
                std::function<void()> onShowAll, QWidget* parent = nullptr);
  QLabel* textLabel() const { return text_; }
  // The show-all link, present only when the text was cut.
  QPushButton* showAllButton() const { return showAll_; }

 private:
  QLabel* text_;
  QPushButton* showAll_ = nullptr;
};

class ToolPatchTextBlock : public QWidget {
  Q_OBJECT

 public:
  ToolPatchTextBlock(const std::string& head, std::optional<std::string> moreLabel, std::function<void()> onShowAll,
                     QWidget* parent = nullptr);
  const std::vector<QLabel*>& lineLabels() const { return lines_; }
  QPushButton* moreButton() const { return more_; }
  // The tone each shown line is drawn in.
  const std::vector<PatchLineTone>& tones() const { return tones_; }

 private:
  std::vector<QLabel*> lines_;
  std::vector<PatchLineTone> tones_;
  QPushButton* more_ = nullptr;
};

class ToolGroupCallDetail : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::size_t kCommandBlockMinCharacters = 90;
  static constexpr std::size_t kCommandLines = 8;
  static constexpr std::size_t kOutputLines = 12;
  static constexpr std::size_t kPatchLines = 40;
  static constexpr std::size_t kBlockCharacters = 4000;

  ToolGroupCallDetail(ToolGroupCall call, ToolResultMap toolResults, const ToolCallEnvironment& environment,
                      QWidget* parent = nullptr);

  const ToolGroupCall& call() const { return call_; }
  // Asks the presenter for the detail sheet of this call alone. False without a presenter.
  bool openDetailSheet();
  // "Copy Command" and "Copy Output" (disabled without output), built anew each time.
  QMenu* makeContextMenu(QWidget* parent);

 private:
  void addInputAndOutput(QVBoxLayout* layout);
  void addOutputBlock(QVBoxLayout* layout);

  ToolGroupCall call_;
  ToolResultMap toolResults_;
  const ToolCallEnvironment& environment_;
};

}  // namespace orvek
