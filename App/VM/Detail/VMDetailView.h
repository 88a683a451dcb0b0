#pragma once

// The screen of one VM over a VMDetailModel: a row of mode buttons, then either the creation view (while the VM is
// being built) or the pane area. Panes are built the first time their mode is shown and then kept, hidden and
// without input, so a web page or a terminal keeps its connection. What each pane shows comes from the host through
// one factory per pane; a pane without a factory is a plain page naming the VM.
//
//   VMDetailPanes panes;
//   panes.chat = [&](QWidget* parent) { return new ChannelView(model, host, parent); };
//   auto* view = new VMDetailView(detailModel, std::move(panes));

#include <QtWidgets/QWidget>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "App/VM/Detail/VMCreationLog.h"
#include "App/VM/Detail/VMDetailModel.h"
#include "Platform/TaskScope.h"

class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace orvek {

class ChannelViewModel;

struct VMDetailPanes {
  using Factory = std::function<QWidget*(VMDetailModel& model, QWidget* parent)>;
  Factory chat;
  Factory web;
  Factory terminal;
  Factory info;
  Factory diff;
  // The creation stream and stored log of a VM being built; without them the creation view only waits.
  VMCreationLog::OpenStream openCreationStream;
  VMCreationLog::FetchLog fetchCreationLog;
};

// The creation view: "Waiting for <vm>…", the fed creation log in a read-only terminal grid, and the message line
// (the polling error, else the stream's failure, else that the build goes on in the background).
class VMCreatingView : public QWidget {
  Q_OBJECT
 public:
  VMCreatingView(VMDetailModel& model, const VMDetailPanes& panes, QWidget* parent = nullptr);
  ~VMCreatingView() override;

  VMCreationLog& log() { return *log_; }
  QLabel* messageLine() const { return message_; }

 private:
  VMDetailModel& model_;
  std::unique_ptr<VMCreationLog> log_;
  QLabel* header_ = nullptr;
  QPlainTextEdit* grid_ = nullptr;
  QLabel* message_ = nullptr;
  platform::TaskScope tasks_;
};

class VMDetailView : public QWidget {
  Q_OBJECT
 public:
  VMDetailView(VMDetailModel& model, VMDetailPanes panes, QWidget* parent = nullptr);
  ~VMDetailView() override;

  VMDetailModel& model() { return model_; }
  // The pane of a mode, once built (none before its first show).
  QWidget* pane(VMMode mode) const;
  // How many panes of the mode were built over all VMs (each VM's pane is built once and kept).
  int paneBuilds(VMMode mode) const { return builds_[static_cast<std::size_t>(mode)]; }
  VMCreatingView* creatingView() const { return creating_; }
  QAbstractButton* modeButton(VMMode mode) const { return buttons_[static_cast<std::size_t>(mode)]; }

  static QString modeTitle(VMMode mode);
  static const char* modeObjectName(VMMode mode);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void render();
  void showPanes(const VMScope& scope);
  QWidget* buildPane(VMMode mode);
  QWidget* placeholderPane(VMMode mode);

  VMDetailModel& model_;
  VMDetailPanes factories_;
  std::map<std::string, std::array<QWidget*, 5>> panes_;
  std::array<int, 5> builds_{};
  std::array<QAbstractButton*, 5> buttons_{};
  QWidget* bar_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* notice_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QStackedWidget* paneStack_ = nullptr;
  QWidget* panesPage_ = nullptr;
  VMCreatingView* creating_ = nullptr;
  std::string creatingVM_;
};

}  // namespace orvek
