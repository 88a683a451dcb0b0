#pragma once

// The profiler screen over the app's one profiler: the idle face (start, the auto-start switch, saved runs), the
// running face (countdown ring, live count, "Stop Now"), the symbolicating face and the finished face (header with
// save, share and reset; the view-mode bar; the thread chips; the flame graph or the timeline). The window and the
// sheet both show it.

#include <QtWidgets/QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "App/Diagnostics/KorrinScreenModel.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace orvek {

class CountdownRing;

class KorrinView : public QWidget {
 public:
  struct Environment {
    std::shared_ptr<KorrinKit::KorrinProfiler> profiler;
    platform::UserDefaults* defaults = nullptr;
    std::string buildLabel;
    std::filesystem::path exportFolder;                       // the app's temporary folder when empty
    KorrinScreenModel::EncodeRunner runner;                   // a pool thread when empty
    std::function<void(const std::filesystem::path&)> reveal;  // the share control; the file manager when empty
  };
  explicit KorrinView(Environment environment, QWidget* parent = nullptr);
  ~KorrinView() override;

  KorrinScreenModel& model() { return *model_; }
  // The graph shown now (a FlameGraphView or a TimelineGraphView); null outside the results.
  QWidget* graph() const { return graph_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void renderFace();
  void renderSavedRuns();
  void renderRunning();
  void renderResults();
  void renderExportState();
  void paintHeaderIcons();
  void showExportError();
  void saveToFiles();

  Environment env_;
  std::unique_ptr<KorrinScreenModel> model_;
  QStackedWidget* faces_;
  // Idle.
  QWidget* idle_;
  QVBoxLayout* savedRuns_;
  QWidget* savedRunsHost_;
  QCheckBox* autoStart_;
  // Running.
  CountdownRing* ring_;
  QLabel* liveCount_;
  // Finished.
  QWidget* results_;
  QWidget* noSamples_;
  QLabel* samplesLine_;
  QLabel* threadsLine_;
  QPushButton* save_;
  QPushButton* share_;
  QPushButton* reset_;
  QWidget* modeBar_;
  QWidget* chipsArea_;
  QHBoxLayout* chips_;
  QWidget* chipsDivider_;
  QVBoxLayout* graphArea_;
  QWidget* graph_ = nullptr;
  std::string graphIdentity_;
  std::shared_ptr<const KorrinKit::KorrinProfile> graphProfile_;  // held, so a later run cannot reuse its address
  bool alertShown_ = false;
  bool idleShownOnce_ = false;
  bool built_ = false;
};

}  // namespace orvek
