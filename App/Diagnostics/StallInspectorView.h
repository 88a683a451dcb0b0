#pragma once

// The "Stalls" sheet over the stall recorder: the running build, three counters and the retained stalls; a stall
// opens its backtrace inside the sheet with "Copy Stack" ("Back" returns). "Clear" empties the recorder and its file.

#include <QtWidgets/QDialog>

#include "App/Diagnostics/DiagnosticsWidgets.h"

#include <functional>
#include <string>

#include "App/Diagnostics/StallInspector.h"


namespace orvek {

class StallInspectorView : public QDialog {
 public:
  // `runningLabel` and `buildSummary`: the running build's (ClientIdentity by default); `copy`: the clipboard's
  // copyToClipboard by default; `now`: the app's wall clock (the system's by default), which tells a stall of today
  // from an older one.
  StallInspectorView(StallInspector& inspector, QWidget* parent = nullptr, std::string runningLabel = {},
                     std::string buildSummary = {}, std::function<void(std::string)> copy = {},
                     std::function<platform::Instant()> now = {});

  void showDetail(const StallInspector::Entry& entry);

 private:
  void render();

  StallInspector& inspector_;
  std::string runningLabel_;
  std::string buildSummary_;
  std::function<void(std::string)> copy_;
  std::function<platform::Instant()> now_;
  Diagnostics::ListAndDetailPages pages_;
};

}  // namespace orvek
