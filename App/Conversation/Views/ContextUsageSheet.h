#pragma once

// The context usage sheet: the current context size and spend, a summary line, the three graph panes with their
// controls, the readout of the selected call (or a hint), the category legend, the spend breakdown with its notes,
// and the two compaction actions. A thin view over ContextUsageSheetModel: it renders from the model's observed
// fields and sends clicks and pointer moves back as calls.
//
//   auto model = std::make_shared<ContextUsageSheetModel>(ContextUsageSheetModel::sourceFor(channel), defaults);
//   auto* sheet = new ContextUsageSheet(model, window);
//   sheet->open();   // starts the loads; closing stops them

#include <QtWidgets/QDialog>

#include <memory>

#include "App/Conversation/ContextUsageSheetModel.h"
#include "Platform/Observation.h"

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace orvek {

class UsageGraphPanes;

class ContextUsageSheet : public QDialog {
 public:
  ContextUsageSheet(std::shared_ptr<ContextUsageSheetModel> model, QWidget* parent = nullptr);
  ~ContextUsageSheet() override;

  ContextUsageSheetModel& model() const { return *model_; }
  UsageGraphPanes* panes() const { return panes_; }
  // Renders again from the model now (the view also does so on its own after every change).
  void refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  // A new colour scheme renders the sheet again: its fills are style sheets made from the palette.
  void changeEvent(QEvent* event) override;
  void done(int result) override;

 private:
  void observe();
  void scheduleRefresh();
  void render();
  QWidget* buildHeader();
  QWidget* buildControls();
  QWidget* buildReadout();
  QWidget* buildLegend();
  QWidget* buildSpend();
  QWidget* buildActions();

  std::shared_ptr<ContextUsageSheetModel> model_;
  QVBoxLayout* content_ = nullptr;
  UsageGraphPanes* panes_ = nullptr;
  QWidget* dynamic_ = nullptr;
  bool refreshQueued_ = false;
  platform::ObservationHandle observation_;
};

}  // namespace orvek
