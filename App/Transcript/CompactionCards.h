#pragma once

// The compaction and distillation rows of a transcript:
//
//   CompactionStatusLine(emoji, text)        a centred quiet line
//   InPlaceCompactionRow()                   "Context compacted"
//   CarriedForwardRow(count)                 "3 messages carried forward from before compaction"
//   CompactionSummaryCard(message, text, host)   the summary, folded until its header is clicked
//   DistillStatusRow(info)                   a centred status of a running, finished or failed distillation
//   DistilledHandoffCard(message, info, host)    the distillation a conversation continued from, with Edit

#include <QtWidgets/QWidget>

#include "App/Transcript/TranscriptCardModels.h"

class QAbstractButton;
class QDialog;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvek {

class SymbolLabel;

class CompactionStatusLine : public QWidget {
  Q_OBJECT

 public:
  CompactionStatusLine(const std::string& emoji, const std::string& text, QWidget* parent = nullptr);
};

class InPlaceCompactionRow : public CompactionStatusLine {
  Q_OBJECT

 public:
  explicit InPlaceCompactionRow(QWidget* parent = nullptr);
};

class CarriedForwardRow : public QWidget {
  Q_OBJECT

 public:
  explicit CarriedForwardRow(std::int64_t count, QWidget* parent = nullptr);
  QString text() const;

 private:
  QLabel* text_;
};

class CompactionSummaryCard : public QWidget {
  Q_OBJECT

 public:
  CompactionSummaryCard(const MessageSnapshot& message, std::string text, TranscriptCardHost host,
                        QWidget* parent = nullptr);

  bool isExpanded() const { return expanded_; }
  void toggleExpanded();
  QAbstractButton* header() const { return header_; }
  SymbolLabel* chevron() const { return chevron_; }
  // The summary's view while expanded, else null.
  QWidget* summary() const { return summary_; }
  const std::string& cacheKey() const { return cacheKey_; }

 private:
  std::string text_;
  std::string cacheKey_;
  TranscriptCardHost host_;
  bool expanded_ = false;
  QAbstractButton* header_;
  SymbolLabel* chevron_;
  QWidget* summary_ = nullptr;
  QVBoxLayout* column_;
};

class DistillStatusRow : public QWidget {
  Q_OBJECT

 public:
  explicit DistillStatusRow(const DistillStatusInfo& info, QWidget* parent = nullptr);
  QString text() const;
  bool showsSpinner() const { return spinner_ != nullptr; }

 private:
  QLabel* text_;
  QWidget* spinner_ = nullptr;
};

class DistilledHandoffCard : public QWidget {
  Q_OBJECT

 public:
  DistilledHandoffCard(const MessageSnapshot& message, DistilledMessageInfo info, TranscriptCardHost host,
                       QWidget* parent = nullptr);
  ~DistilledHandoffCard() override;

  const std::string& liveContent() const { return liveContent_; }
  // Opens the editor sheet (empty without a client or agent URL); the sheet while open.
  void edit();
  QDialog* editorSheet() const { return sheet_; }
  // A successful save in the editor.
  void saved(const std::string& text);

 private:
  void renderBody();

  DistilledMessageInfo info_;
  TranscriptCardHost host_;
  std::string liveContent_;
  QPushButton* edit_;
  QWidget* body_ = nullptr;
  QVBoxLayout* bodyLayout_;
  QDialog* sheet_ = nullptr;
};

}  // namespace orvek
