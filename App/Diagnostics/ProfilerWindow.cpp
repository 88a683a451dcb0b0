/*
 * Places a KorrinView, built from the environment the caller hands over, either in a plain widget
 * that it fills to the edges or in a 720 by 640 sheet with a toolbar header.
 */
#include "App/Diagnostics/ProfilerWindow.h"

#include <QtWidgets/QVBoxLayout>

#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"

namespace orvek {

ProfilerWindow::ProfilerWindow(KorrinView::Environment environment, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("profiler-content"));
  setWindowTitle(tr("Profiler"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  screen_ = new KorrinView(std::move(environment), this);
  layout->addWidget(screen_);
}

ProfilerSheet::ProfilerSheet(KorrinView::Environment environment, QWidget* parent) : QDialog(parent) {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("profiler-sheet"),
                             .title = tr("Profiler"),
                             .header = SheetHeader::toolbar,
                             .bodyMargins = {0, 0, 0, 0},
                             .width = 720,
                             .height = 640});
  sheet.addCancelButton(tr("Done"), QStringLiteral("profiler-done"));
  // The sheet's body is the parent and so deletes the screen; screen_ only points at it and is
  // valid as long as the dialog's widgets are.
  screen_ = new KorrinView(std::move(environment), sheet.bodyWidget());
  sheet.body()->addWidget(screen_, 1);
  sheet.finish();
}

}  // namespace orvek
