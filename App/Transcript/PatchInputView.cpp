/*
 * Builds the whole widget tree once, in the constructor: the path on top, then one rounded box per
 * operation, in patch order. The patch is only read while building, so another patch needs another
 * view. Each box ends in one of three ways: header only, a "no change" note, or a diff view.
 */
#include "App/Transcript/PatchInputView.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "App/DiffViewer/TolverDiffSnapshotView.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "App/Transcript/ToolViewPieces.h"

namespace orvek {

// ---- PatchInputView ----

PatchInputView::PatchInputView(const PatchInput& patch, double diffFontSizeRaw, QWidget* parent,
                               std::shared_ptr<RowCache> rowCache)
    : QWidget(parent) {
  setObjectName("patch-input");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::compact);
  auto* path = makeToolLabel(QString::fromStdString(patch.path), AppFont::footnote().monospaced(), ColorRole::secondaryText, this);
  path->setObjectName("patch-input-path");
  path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(path);
  // Counted from 1 and used in both the visible "#1" and the object name "patch-op-1", so the two
  // agree.
  int position = 0;
  for (const auto& op : patch.patches) {
    ++position;
    auto* box = new RoundedBox(ColorRole::secondaryBackground, 1.0, 6, this);
    box->setObjectName(QStringLiteral("patch-op-%1").arg(position));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(Metrics::compact, Metrics::compact, Metrics::compact, Metrics::compact);
    boxLayout->setSpacing(Metrics::none);
    auto* header = new QHBoxLayout;
    header->setSpacing(Metrics::snug);
    header->addWidget(makeToolLabel(tr("#%1").arg(position), AppFont::caption2().monospaced(), ColorRole::tertiaryText, box));
    header->addWidget(makeToolLabel(QString::fromStdString(op.operation), AppFont::caption().withWeight(AppFont::Weight::semibold),
                                ColorRole::primaryText, box));
    if (op.toClipboard) {
      // The arrow gives the direction: right for text put on the named clip, left (below) for text
      // taken from it. An operation may show both.
      header->addWidget(makeToolLabel("\u2192 clip:" + QString::fromStdString(*op.toClipboard), AppFont::caption(), ColorRole::secondaryText, box));
    }
    if (op.fromClipboard) {
      header->addWidget(
          makeToolLabel("\u2190 clip:" + QString::fromStdString(*op.fromClipboard), AppFont::caption(), ColorRole::secondaryText, box));
    }
    header->addStretch(1);
    boxLayout->addLayout(header);
    boxLayout->addSpacing(4);
    // Has to come before the equality test: two empty texts are also equal and would otherwise be
    // labelled as unchanged.
    if (op.oldText.empty() && op.newText.empty()) {
      // The header alone.
    } else if (op.oldText == op.newText) {
      auto* same = makeToolLabel(tr("(no change)"), AppFont::caption(), ColorRole::secondaryText, box);
      same->setObjectName("patch-op-no-change");
      boxLayout->addWidget(same);
    } else {
      // The path is passed along with the texts, and "patch" stands in when the input gave none.
      // The row cache is shared by the diff views of all operations.
      boxLayout->addWidget(new TolverDiffSnapshotView(patch.path.empty() ? "patch" : patch.path, op.oldText, op.newText,
                                                      diffFontSizeRaw, box, rowCache));
    }
    layout->addWidget(box);
  }
}

}  // namespace orvek

#include "moc_PatchInputView.cpp"
