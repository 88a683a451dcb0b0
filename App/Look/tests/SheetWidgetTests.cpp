/*
 * Builds real sheet dialogs and header bars, shows them on screen and checks what a user would
 * see: texts, positions, visibility, and how keys and clicks act. Both tests loop over a table of
 * cases and make fresh widgets for each, so no state passes from one case to the next. Within a
 * case the order matters: widgets are added first, then the window is shown, and only then are
 * geometry and visibility read.
 */
#include "App/Look/AppStyle.h"
#include "App/Look/Colors.h"
#include "App/Look/Sheet.h"

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>

#include <gtest/gtest.h>

namespace {

using orvek::SheetHeader;
using orvek::SheetScaffold;

TEST(SheetScaffoldWidget, BuildsTitleBodyErrorAndButtonsAndHandlesKeys) {
  const struct {
    SheetHeader header;
    bool scrolls;
    bool returnPresses;
  } cases[] = {
      {SheetHeader::inlineTitle, false, true},
      {SheetHeader::centredHeading, true, false},
      {SheetHeader::toolbar, true, false},
  };
  for (const auto& c : cases) {
    // Declared before the scaffold, so it outlives it. A new dialog per case also means findChild
    // can only meet this case's widgets.
    QDialog dialog;
    SheetScaffold sheet(&dialog, {.objectName = "demo-sheet",
                                  .title = "Demo",
                                  .header = c.header,
                                  .scrolls = c.scrolls,
                                  .scrollObjectName = "demo-scroll",
                                  .minimumWidth = 300,
                                  .width = 360,
                                  .returnPressesPrimary = c.returnPresses,
                                  .saveShortcut = true});
    auto* field = new QLineEdit(sheet.bodyWidget());
    sheet.body()->addWidget(field);
    QLabel* error = sheet.addErrorLabel("demo-error");
    sheet.addCancelButton("Cancel", "demo-cancel");
    QPushButton* primary = sheet.addPrimaryButton("Save", "demo-save");
    int presses = 0;
    QObject::connect(primary, &QPushButton::clicked, [&] { ++presses; });
    sheet.finish();
    dialog.show();
    // isVisible() is true only when the ancestors are shown too, so the visibility checks on the
    // error label mean nothing before this point. A failed ASSERT leaves the whole test, so later
    // cases do not run either.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog.windowTitle(), "Demo");
    EXPECT_EQ(dialog.minimumWidth(), 300);
    EXPECT_EQ(dialog.width(), 360);
    ASSERT_NE(dialog.findChild<QLabel*>("demo-sheet-title"), nullptr);
    EXPECT_EQ(dialog.findChild<QLabel*>("demo-sheet-title")->text(), "Demo");
    // Compares both ways: the scroll area must exist when asked for and be absent otherwise.
    EXPECT_EQ(dialog.findChild<QScrollArea*>("demo-scroll") != nullptr, c.scrolls);
    EXPECT_EQ(dialog.findChild<QWidget*>("demo-sheet-toolbar") != nullptr, c.header == SheetHeader::toolbar);

    // The error line: hidden until there is a text, then in the one error red.
    EXPECT_FALSE(error->isVisible());
    SheetScaffold::showError(error, std::string("Couldn't save: unknown error"));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "Couldn't save: unknown error");
    // The expected colour is worked out from the dialog's own palette, so the check holds for
    // light and dark palettes alike.
    EXPECT_EQ(error->palette().color(QPalette::WindowText), orvek::color(orvek::ColorRole::error, dialog.palette()));
    SheetScaffold::showError(error, std::nullopt);
    EXPECT_FALSE(error->isVisible());

    // Cancel sits before the primary button, reading left to right.
    auto* cancel = dialog.findChild<QPushButton*>("demo-cancel");
    // x() alone is relative to a widget's parent; mapping both corners to the dialog makes them
    // comparable whatever containers hold the buttons.
    EXPECT_LT(cancel->mapTo(&dialog, QPoint()).x(), primary->mapTo(&dialog, QPoint()).x());

    // Return in the field presses the primary button only when the sheet says so; Ctrl+Return always does.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(presses, c.returnPresses ? 1 : 0);
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    // The count runs on from the plain Return: 1 then 2 where Return presses the button, 0 then 1
    // where it does not.
    EXPECT_EQ(presses, c.returnPresses ? 2 : 1);
    primary->setEnabled(false);
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(presses, c.returnPresses ? 2 : 1) << "a disabled primary button is not pressed";

    // A spy records only what is emitted after it is made, so it has to come before the click.
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_FALSE(dialog.isVisible());
  }
}

}  // namespace

namespace {

TEST(SheetHeaderBar, TitleCentresOnTheWholeBarAndKeepsClearOfTheEnds) {
  const struct {
    const char* name;
    int leadingWidth;  // 0: no leading control
    QString title;
  } cases[] = {
      {"no sides", 0, "Conversations"},
      {"a wide leading control", 220, "Conversations"},
      {"a title longer than the bar", 40, QString(200, QLatin1Char('w'))},
  };
  for (const auto& c : cases) {
    QWidget window;
    window.resize(480, 120);
    auto* bar = new orvek::SheetHeaderModifier(c.title, &window);
    if (c.leadingWidth > 0) {
      auto* leading = new QPushButton("Cancel");
      leading->setFixedWidth(c.leadingWidth);
      bar->addLeading(leading);
    }
    auto* trailing = new QPushButton("Done");
    bar->addTrailing(trailing);
    // The window has no layout, so the bar is placed by hand. The 480 here is the width from which
    // the expected edges below are worked out.
    bar->setGeometry(0, 0, 480, bar->sizeHint().height());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QLabel* title = bar->titleLabel();
    ASSERT_NE(title, nullptr);
    // Centred on the bar, 16 + 72 from either end; one line, elided when too long.
    EXPECT_EQ(title->geometry().center().x(), bar->rect().center().x()) << c.name;
    // With a clearance of 72 the title spans 88 to 391, whose centre, 239, is also that of a bar
    // spanning 0 to 479. The 220 wide leading control must not shift it. QRect's right() is left +
    // width - 1, hence the extra 1 in the right-hand sums.
    EXPECT_EQ(title->geometry().left(), 16 + orvek::SheetHeaderModifier::kTitleClearance) << c.name;
    EXPECT_EQ(title->geometry().right(), 480 - 1 - 16 - orvek::SheetHeaderModifier::kTitleClearance) << c.name;
    EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width()) << c.name;
    // The limit of 50 only separates the 13-character title, which must stay whole, from the
    // 200-character one, which must be shortened.
    EXPECT_EQ(title->text() == c.title, c.title.size() < 50) << c.name;
    // The sides: 16 in from the ends, 14 from the top, and the trailing control at the trailing end.
    EXPECT_EQ(trailing->geometry().right(), 480 - 1 - 16) << c.name;
    EXPECT_GE(trailing->geometry().top(), 14) << c.name;
    EXPECT_LE(trailing->geometry().bottom(), bar->height() - 1 - 10) << c.name;
  }
  // Without a title only the two sides show, still 14 above and 10 below.
  orvek::SheetHeaderModifier bare(std::nullopt);
  bare.addTrailing(new QPushButton("Done"));
  EXPECT_EQ(bare.titleLabel(), nullptr);
  // 24 is the 14 above plus the 10 below. The row's second item must be a widget even without a
  // leading control, since it is dereferenced here.
  EXPECT_EQ(bare.sizeHint().height(), bare.row()->itemAt(1)->widget()->sizeHint().height() + 24);
}

}  // namespace
