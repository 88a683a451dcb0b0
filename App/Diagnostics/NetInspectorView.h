#pragma once

// The "Network" sheet over the app's network log: the three counters, the requests in flight and the recent ones;
// a recent request opens its details inside the sheet ("Back" returns). "Clear" empties the finished part.

#include <QtWidgets/QDialog>

#include "App/Diagnostics/DiagnosticsWidgets.h"

#include "App/Diagnostics/NetConsoleWindow.h"
#include "App/Networking/NetInspector.h"


namespace orvek {

class NetInspectorView : public QDialog {
 public:
  // `now` (the app's wall clock, for the entries' ages) is required.
  NetInspectorView(NetInspector& inspector, WallNow now, QWidget* parent = nullptr);

  // Pushes the detail of a finished entry (what its row does).
  void showDetail(const NetInspector::Entry& entry);

 private:
  void render();

  NetInspector& inspector_;
  WallNow now_;
  Diagnostics::ListAndDetailPages pages_;
};

}  // namespace orvek
