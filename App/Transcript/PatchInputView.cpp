#include "App/Transcript/PatchInputView.h"

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QThreadPool>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Transcript/PatchOperationDiff.h"
#include "App/Transcript/ToolCallViews.h"
#include "Platform/ReleaseOffMain.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"

namespace orvek {

namespace {

constexpr int kGutter = 14;

}  // namespace

// ---- DiffSnapshotView ----

DiffSnapshotView::DiffSnapshotView(std::string path, std::string oldContent, std::string newContent,
                                   double diffFontSizeRaw, QWidget* parent)
    : QWidget(parent),
      path_(std::move(path)),
      old_(std::move(oldContent)),
      new_(std::move(newContent)),
      fontSizeRaw_(diffFontSizeRaw),
      alive_(std::make_shared<bool>(true)) {
  setObjectName("patch-diff");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  QFont font = AppFont::points(pointSize(fontSizeRaw_), std::nullopt, AppFont::Design::monospaced).font(appTextScale(this));
  setFont(font);
  start();
}

DiffSnapshotView::~DiffSnapshotView() { *alive_ = false; }

double DiffSnapshotView::pointSize(double raw) {
  if (!(raw > 0) || !std::isfinite(raw)) return 11;
  return std::clamp(raw, 8.0, 32.0);
}

const std::vector<PatchDiffRow>& DiffSnapshotView::rows() const {
  if (coloured_) return colouredRows_;
  return diff_ ? diff_->rows : noRows_;
}

int DiffSnapshotView::lineHeight() const { return fontMetrics().height() + 2; }

QSize DiffSnapshotView::sizeHint() const { return {320, heightForWidth(320)}; }

int DiffSnapshotView::heightForWidth(int) const {
  const int rows = computed_ ? static_cast<int>(this->rows().size()) : 1;
  return std::max(1, rows) * lineHeight();
}

bool DiffSnapshotView::isDark() const { return color(ColorRole::primaryText, this).lightnessF() > 0.5; }

void DiffSnapshotView::start() {
  // The work holds copies of the texts; the view may be gone when it ends, which the shared flag tells.
  QPointer<DiffSnapshotView> self(this);
  const bool dark = isDark();
  QThreadPool::globalInstance()->start([self, alive = alive_, path = path_, oldText = old_, newText = new_, dark] {
    auto diff = std::make_shared<PatchOperationDiff>(PatchOperationDiff::make(path, oldText, newText));
    QMetaObject::invokeMethod(
        qApp, [self, alive, diff] { if (*alive && self) self->applyDiff(diff); }, Qt::QueuedConnection);
    auto registry = TolverDiffsHighlight::sharedGrammarRegistry();
    auto theme = TolverDiffsHighlight::sharedTheme(dark ? "github-dark" : "github-light");
    if (!registry || !theme || !*alive) return;
    auto rows = PatchOperationDiff::coloured(diff->file, *registry, *theme);
    QMetaObject::invokeMethod(
        qApp, [self, alive, rows = std::move(rows), dark]() mutable {
          if (*alive && self) self->applyColours(std::move(rows), dark);
        },
        Qt::QueuedConnection);
  });
}

void DiffSnapshotView::applyDiff(std::shared_ptr<PatchOperationDiff> diff) {
  // The rows stay in the shared diff: nothing is copied on this thread.
  diff_ = std::move(diff);
  computed_ = true;
  updateGeometry();
  update();
  Q_EMIT diffShown();
}

void DiffSnapshotView::applyColours(std::vector<PatchDiffRow> rows, bool dark) {
  if (!diff_ || rows.size() != diff_->rows.size()) return;  // a grammar that lost rows: keep the plain ones
  // The rows shown before are released on the thread pool, not here.
  std::vector<PatchDiffRow> previous;
  previous.swap(colouredRows_);
  colouredRows_ = std::move(rows);
  if (!previous.empty()) {
    platform::releaseOffMain(std::make_shared<const std::vector<PatchDiffRow>>(std::move(previous)));
  }
  coloured_ = true;
  colouredDark_ = dark;
  update();
  Q_EMIT colouringShown();
}

void DiffSnapshotView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange && coloured_ && colouredDark_ != isDark() && diff_) {
    // The other scheme's theme: colour again, keeping the present rows until then.
    QPointer<DiffSnapshotView> self(this);
    const bool dark = isDark();
    QThreadPool::globalInstance()->start([self, alive = alive_, file = diff_->file, dark] {
      auto registry = TolverDiffsHighlight::sharedGrammarRegistry();
      auto theme = TolverDiffsHighlight::sharedTheme(dark ? "github-dark" : "github-light");
      if (!registry || !theme) return;
      auto rows = PatchOperationDiff::coloured(file, *registry, *theme);
      QMetaObject::invokeMethod(
          qApp, [self, alive, rows = std::move(rows), dark]() mutable {
            if (*alive && self) self->applyColours(std::move(rows), dark);
          },
          Qt::QueuedConnection);
    });
  }
}

void DiffSnapshotView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const int h = lineHeight();
  const int ascent = fontMetrics().ascent() + 1;
  const QColor text = color(ColorRole::primaryText, this);
  const QColor secondary = color(ColorRole::secondaryText, this);
  QColor added = color(ColorRole::success, this);
  QColor removed = color(ColorRole::error, this);
  QColor addedFill = added;
  addedFill.setAlphaF(0.14f);
  QColor removedFill = removed;
  removedFill.setAlphaF(0.14f);
  const int first = std::max(0, event->rect().top() / h);
  const auto& shown = rows();
  const int last = std::min(static_cast<int>(shown.size()) - 1, event->rect().bottom() / h);
  // The four faces a run can take, and their metrics, made once per paint rather than once per run.
  const QFont plain = font();
  QFont faces[4];
  std::optional<QFontMetrics> metrics[4];
  const auto face = [&](bool bold, bool italic) -> int {
    const int index = (bold ? 1 : 0) + (italic ? 2 : 0);
    if (!metrics[index]) {
      faces[index] = plain;
      faces[index].setBold(bold);
      faces[index].setItalic(italic);
      metrics[index].emplace(faces[index]);
    }
    return index;
  };
  for (int i = first; i <= last; ++i) {
    const auto& row = shown[static_cast<std::size_t>(i)];
    const QRect band(0, i * h, width(), h);
    QString mark = QStringLiteral(" ");
    if (row.kind == PatchDiffRow::Kind::addition) {
      p.fillRect(band, addedFill);
      mark = QStringLiteral("+");
      p.setPen(added);
    } else if (row.kind == PatchDiffRow::Kind::deletion) {
      p.fillRect(band, removedFill);
      mark = QStringLiteral("\u2212");
      p.setPen(removed);
    } else {
      p.setPen(secondary);
    }
    p.setFont(plain);
    p.drawText(QPoint(2, i * h + ascent), mark);
    int x = kGutter;
    for (const auto& run : row.runs) {
      const int f = face(run.bold, run.italic);
      p.setFont(faces[f]);
      QColor c = text;
      if (run.foreground) {
        const QColor themed(QString::fromStdString(*run.foreground));
        if (themed.isValid()) c = themed;
      }
      p.setPen(c);
      const QString s = QString::fromStdString(run.text);
      p.drawText(QPoint(x, i * h + ascent), s);
      x += metrics[f]->horizontalAdvance(s);
      if (x > width()) break;
    }
  }
}

void warmUpDiffHighlighting() {
  QThreadPool::globalInstance()->start([] { TolverDiffsHighlight::warmUpHighlighterResources(); });
}

// ---- PatchInputView ----

PatchInputView::PatchInputView(const PatchInput& patch, double diffFontSizeRaw, QWidget* parent) : QWidget(parent) {
  setObjectName("patch-input");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* path = makeToolLabel(QString::fromStdString(patch.path), AppFont::footnote().monospaced(), ColorRole::secondaryText, this);
  path->setObjectName("patch-input-path");
  path->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(path);
  int position = 0;
  for (const auto& op : patch.patches) {
    ++position;
    auto* box = new RoundedBox(ColorRole::secondaryBackground, 1.0, 6, this);
    box->setObjectName(QStringLiteral("patch-op-%1").arg(position));
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(8, 8, 8, 8);
    boxLayout->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(makeToolLabel(tr("#%1").arg(position), AppFont::caption2().monospaced(), ColorRole::tertiaryText, box));
    header->addWidget(makeToolLabel(QString::fromStdString(op.operation), AppFont::caption().withWeight(AppFont::Weight::semibold),
                                ColorRole::primaryText, box));
    if (op.toClipboard) {
      header->addWidget(makeToolLabel("\u2192 clip:" + QString::fromStdString(*op.toClipboard), AppFont::caption(), ColorRole::secondaryText, box));
    }
    if (op.fromClipboard) {
      header->addWidget(
          makeToolLabel("\u2190 clip:" + QString::fromStdString(*op.fromClipboard), AppFont::caption(), ColorRole::secondaryText, box));
    }
    header->addStretch(1);
    boxLayout->addLayout(header);
    boxLayout->addSpacing(4);
    if (op.oldText.empty() && op.newText.empty()) {
      // The header alone.
    } else if (op.oldText == op.newText) {
      auto* same = makeToolLabel(tr("(no change)"), AppFont::caption(), ColorRole::secondaryText, box);
      same->setObjectName("patch-op-no-change");
      boxLayout->addWidget(same);
    } else {
      boxLayout->addWidget(
          new DiffSnapshotView(patch.path.empty() ? "patch" : patch.path, op.oldText, op.newText, diffFontSizeRaw, box));
    }
    layout->addWidget(box);
  }
}

}  // namespace orvek

#include "moc_PatchInputView.cpp"
