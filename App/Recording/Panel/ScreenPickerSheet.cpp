/*
 * Runs one pick as a coroutine over a modal sheet. pick() gathers the displays and windows, shows
 * a ScreenPickerSheet and suspends until a PickAnswer in its own frame is settled by the sheet
 * closing, the sheet being destroyed or endPicking(). The shared Open record is how sheet() and
 * endPicking() reach that running pick. Inside the sheet, content rows carry an index into
 * contents_ while heading and note rows carry none, which is how the selection, a double click and
 * the initial choice tell them apart.
 */
#include "App/Recording/Panel/ScreenPickerSheet.h"

#include <QCoroSignal>
#include <QtCore/QPointer>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Sheet.h"
#include "Platform/ErrorText.h"
#include "Platform/Widgets/WidgetDisposal.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

constexpr int kContentRole = Qt::UserRole + 1;  // the row's index into the sheet's contents; none on other rows

// Settles a pick once: with what the sheet had selected when it was accepted, or with nothing.
class PickAnswer : public QObject {
  Q_OBJECT

 public:
  // The outer optional says whether the pick is settled, the inner one whether anything was
  // picked: an engaged outer with an empty inner is a dismissal.
  std::optional<std::optional<ScreenContent>> answer;

  void settle(std::optional<ScreenContent> content) {
    // The first answer stands. endPicking() settles with nothing and then rejects the sheet, whose
    // finished signal may settle again.
    if (answer) return;
    answer.emplace(std::move(content));
    Q_EMIT answered();
  }

 Q_SIGNALS:
  void answered();
};

}  // namespace

ScreenPickerSheet::ScreenPickerSheet(std::vector<ScreenContent> displays, std::vector<ScreenContent> windows,
                                     std::optional<std::string> windowsError, QWidget* parent)
    : QDialog(parent) {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("screen-picker-sheet"),
                             .title = tr("Choose What to Record"),
                             .bodySpacing = 10,
                             .minimumWidth = 420,
                             .width = 460,
                             .height = 440,
                             .returnPressesPrimary = true});
  auto* hint = new QLabel(tr("Your voice is recorded with the display or window you choose."), sheet.bodyWidget());
  hint->setObjectName(QStringLiteral("screen-picker-hint"));
  hint->setWordWrap(true);
  setAppFont(hint, AppFont::callout());
  setTextRole(hint, ColorRole::secondaryText);
  sheet.body()->addWidget(hint);

  list_ = new QListWidget(sheet.bodyWidget());
  list_->setObjectName(QStringLiteral("screen-picker-list"));
  list_->setAccessibleName(tr("Displays and windows"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setIconSize(QSize(18, 18));
  list_->setUniformItemSizes(false);
  list_->setTextElideMode(Qt::ElideMiddle);
  setAppFont(list_, AppFont::body());
  sheet.body()->addWidget(list_, 1);

  addSection(tr("Displays"));
  for (const ScreenContent& display : displays) addContent(display);
  if (displays.empty()) addNote(tr("No display can be recorded."));
  addSection(tr("Windows"));
  for (const ScreenContent& window : windows) addContent(window);
  // An empty list that was read gets a note; a list that failed gets the error label instead, so
  // the two are not confused.
  if (windows.empty() && !windowsError) addNote(tr("No other app has a window open."));

  QLabel* error = sheet.addErrorLabel(QStringLiteral("screen-picker-error"));
  if (windowsError) SheetScaffold::showError(error, "The windows can’t be listed: " + *windowsError);

  sheet.addCancelButton(tr("Cancel"), QStringLiteral("screen-picker-cancel"));
  record_ = sheet.addPrimaryButton(tr("Record"), QStringLiteral("screen-picker-record"));
  connect(record_, &QPushButton::clicked, this, [this] {
    if (selected()) accept();
  });
  // Connected before the first row is made current below: that selection raises this signal and so
  // turns Record on. With no content row it never comes and Record stays off.
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] { record_->setEnabled(selected().has_value()); });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    if (item->data(kContentRole).isValid()) accept();
  });
  sheet.finish();

  // The first display (else the first window) is selected, so Return records it at once.
  record_->setEnabled(false);
  for (int row = 0; row < list_->count(); ++row) {
    if (list_->item(row)->data(kContentRole).isValid()) {
      list_->setCurrentRow(row);
      break;
    }
  }
  list_->setFocus();
}

void ScreenPickerSheet::addSection(const QString& title) {
  auto* item = new QListWidgetItem(title, list_);
  item->setFlags(Qt::NoItemFlags);  // not selectable: the arrow keys pass over it
  item->setFont(AppFont::caption().withWeight(AppFont::Weight::semibold).font(appTextScale(list_)));
  item->setTextAlignment(Qt::AlignLeft | Qt::AlignBottom);
  item->setSizeHint(QSize(0, list_->count() == 1 ? 22 : 30));  // room above every heading but the first
  item->setForeground(color(ColorRole::secondaryText, list_));
}

// The row gets no kContentRole value, so selected() and the search for the first row to select
// pass over it.
void ScreenPickerSheet::addNote(const QString& text) {
  auto* item = new QListWidgetItem(text, list_);
  item->setFlags(Qt::NoItemFlags);
  item->setForeground(color(ColorRole::tertiaryText, list_));
}

void ScreenPickerSheet::addContent(const ScreenContent& content) {
  const bool window = content.kind == ScreenContent::Kind::window;
  const QString label = QString::fromStdString(content.label);
  const QString size = QStringLiteral("%1 × %2").arg(content.area.width).arg(content.area.height);
  const char* symbol = window ? "macwindow" : "desktopcomputer";
  QIcon icon;
  icon.addPixmap(Icons::pixmap(symbol, 18, color(ColorRole::secondaryText, list_)), QIcon::Normal);
  icon.addPixmap(Icons::pixmap(symbol, 18, color(ColorRole::onAccent, list_)), QIcon::Selected);
  auto* item = new QListWidgetItem(icon, label + QStringLiteral("  ·  ") + size, list_);
  item->setToolTip(plainToolTip(label));
  item->setData(Qt::AccessibleTextRole, label);
  // Read before the push_back below, so the index is where this content will land. With two
  // displays and one window the rows are heading, 0, 1, heading, 2.
  item->setData(kContentRole, static_cast<int>(contents_.size()));
  item->setSizeHint(QSize(0, 30));
  contents_.push_back(content);
}

std::optional<ScreenContent> ScreenPickerSheet::selected() const {
  const QListWidgetItem* item = list_->currentItem();
  // The current item of a list can be unselected, so being current is not enough.
  if (!item || !item->isSelected()) return std::nullopt;
  const QVariant index = item->data(kContentRole);
  if (!index.isValid()) return std::nullopt;
  return contents_.at(static_cast<std::size_t>(index.toInt()));
}

std::vector<DisplayInfo> currentDisplays() {
  std::vector<DisplayInfo> displays;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->geometry();
    // Qt gives sizes in device-independent pixels, so they are scaled and rounded to the nearest:
    // a width of 1097 at a ratio of 1.75 is 1919.75 and becomes 1920, where a plain cast would
    // give 1919.
    const double scale = screen->devicePixelRatio();
    displays.push_back({screen->name().toStdString(),
                        {static_cast<int>(std::lround(area.x() * scale)), static_cast<int>(std::lround(area.y() * scale)),
                         static_cast<int>(std::lround(area.width() * scale)),
                         static_cast<int>(std::lround(area.height() * scale))}});
  }
  return displays;
}

// Weak pointers to both, because neither is owned here: the sheet can go with its parent window,
// and the answer goes with the coroutine frame of pick().
struct SheetScreenPicker::Open {
  QPointer<ScreenPickerSheet> sheet;
  QPointer<PickAnswer> answer;
};

SheetScreenPicker::SheetScreenPicker(std::string display, std::function<QWidget*()> parent,
                                     std::function<std::vector<DisplayInfo>()> displays)
    : display_(std::move(display)), parent_(std::move(parent)), displays_(std::move(displays)) {}

SheetScreenPicker::~SheetScreenPicker() { endPicking(); }

ScreenPickerSheet* SheetScreenPicker::sheet() const { return open_ ? open_->sheet.data() : nullptr; }

QCoro::Task<std::optional<ScreenContent>> SheetScreenPicker::pick() {
  // One pick at a time: an earlier one still open is answered with nothing first.
  endPicking();
  const std::vector<ScreenContent> displays = displayContents(displays_ ? displays_() : currentDisplays());
  std::vector<ScreenContent> windows;
  std::optional<std::string> windowsError;
  try {
    windows = x11WindowContents(display_, getpid());
  } catch (const std::exception& error) {
    windowsError = platform::errorText(error);
  }
  QWidget* parent = parent_ ? parent_() : QApplication::activeWindow();
  // Lives in the coroutine frame and is the context object of both connections below, so they end
  // with it.
  PickAnswer answer;
  auto open = std::make_shared<Open>();
  open->answer = &answer;
  open->sheet = new ScreenPickerSheet(displays, std::move(windows), std::move(windowsError), parent);
  ScreenPickerSheet* sheet = open->sheet;
  QObject::connect(sheet, &QDialog::finished, &answer, [&answer, sheet](int result) {
    answer.settle(result == QDialog::Accepted ? sheet->selected() : std::nullopt);
  });
  // A sheet that goes with its window is a dismissal.
  QObject::connect(sheet, &QObject::destroyed, &answer, [&answer] { answer.settle(std::nullopt); });
  open_ = open;
  sheet->open();
  // If the pick was already settled during open(), the signal has passed and waiting for it would
  // never end.
  if (!answer.answer) co_await qCoro(&answer, &PickAnswer::answered);
  // endPicking() has already emptied open_, and a newer pick may have filled it since, so only
  // this pick's own record is cleared.
  if (open_ == open) open_.reset();
  if (open->sheet) {
    platform::discardLater(open->sheet);
  }
  co_return *answer.answer;
}

void SheetScreenPicker::endPicking() {
  // Moving empties open_ first, so a nested call finds nothing open. Settling comes before
  // reject(), and the local shared_ptr keeps the record alive while both run.
  const std::shared_ptr<Open> open = std::move(open_);
  if (!open) return;
  if (open->answer) open->answer->settle(std::nullopt);
  if (open->sheet) open->sheet->reject();
}

ScreenContentPickerFactory screenPickerSheets() {
  const char* display = std::getenv("DISPLAY");
  // An unset or empty DISPLAY gives an empty factory. Otherwise the value is copied into the
  // lambda, so later changes to the environment do not reach it.
  if (!display || !*display) return {};
  return [display = std::string(display)] { return std::make_unique<SheetScreenPicker>(display); };
}

}  // namespace orvek

#include "ScreenPickerSheet.moc"
