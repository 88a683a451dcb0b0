#pragma once

// A run of the agent's thoughts and tool calls as one collapsible transcript row. Collapsed: a chevron, the time
// the agent has been working (ticking once a second while the block is open) or worked in all, and how many
// thoughts and commands the block holds, with what the agent does now on a second line while it is open. Expanded:
// every group of the block below the header, each drawn by the host's group view, beside a thin rule.
//
//   content.workBlock = [host](const WorkBlock& b, const auto& results, const auto& prints, const auto& facts,
//                              bool expanded) { return new WorkBlockRow(b, results, prints, facts, expanded, host); };

#include <QtWidgets/QWidget>

#include "App/Transcript/TranscriptCardModels.h"

class QAbstractButton;
class QLabel;
class QMenu;
class QVBoxLayout;

namespace orvek {

class SymbolLabel;

class WorkBlockRow : public QWidget {
  Q_OBJECT

 public:
  WorkBlockRow(WorkBlock block, TranscriptToolResults toolResults, TranscriptToolResultFingerprints fingerprints,
               TranscriptFacts facts, bool isExpanded, TranscriptCardHost host, QWidget* parent = nullptr);

  const std::string& blockID() const { return block_.id; }
  bool isExpanded() const { return expanded_; }
  // Flips the expansion and records it for the life of the process under the block's id.
  void toggle();
  std::string accessibilityText() const;
  // The size cache's id and content version for the collapsed row, and whether the cache applies (collapsed only).
  std::string collapsedSizeKey() const { return WorkBlockTexts::collapsedSizeKey(block_); }
  int contentVersion() const { return block_.isOpen ? 1 : 0; }
  bool sizeCacheEnabled() const { return !expanded_; }

  QAbstractButton* header() const { return header_; }
  QString timeText() const;
  // The live step line (null unless open and collapsed) and the steps (null unless expanded).
  QLabel* liveStep() const { return liveStep_; }
  QWidget* steps() const { return steps_; }
  // Ticks of the running time so far.
  int ticks() const { return ticks_; }
  QMenu* makeContextMenu(QWidget* parent);

  // Collapsed, the size is the one the host's row-size cache holds for the width, content version and text scale
  // (measured and stored on a miss); expanded, it is measured afresh every time and nothing is stored.
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override;

 private:
  void render();
  void tick();
  void scheduleTick();

  WorkBlock block_;
  TranscriptToolResults toolResults_;
  TranscriptToolResultFingerprints fingerprints_;
  TranscriptFacts facts_;
  bool expanded_;
  TranscriptCardHost host_;
  QAbstractButton* header_;
  SymbolLabel* chevron_;
  QLabel* time_;
  QLabel* counts_ = nullptr;
  QLabel* liveStep_ = nullptr;
  QWidget* steps_ = nullptr;
  QVBoxLayout* layout_;
  platform::ScopedTimer ticker_;
  int ticks_ = 0;
};

}  // namespace orvek
