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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog.windowTitle(), "Demo");
    EXPECT_EQ(dialog.minimumWidth(), 300);
    EXPECT_EQ(dialog.width(), 360);
    ASSERT_NE(dialog.findChild<QLabel*>("demo-sheet-title"), nullptr);
    EXPECT_EQ(dialog.findChild<QLabel*>("demo-sheet-title")->text(), "Demo");
    EXPECT_EQ(dialog.findChild<QScrollArea*>("demo-scroll") != nullptr, c.scrolls);
    EXPECT_EQ(dialog.findChild<QWidget*>("demo-sheet-toolbar") != nullptr, c.header == SheetHeader::toolbar);

    // The error line: hidden until there is a text, then in the one error red.
    EXPECT_FALSE(error->isVisible());
    SheetScaffold::showError(error, std::string("Couldn't save: unknown error"));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "Couldn't save: unknown error");
    EXPECT_EQ(error->palette().color(QPalette::WindowText), orvek::color(orvek::ColorRole::error, dialog.palette()));
    SheetScaffold::showError(error, std::nullopt);
    EXPECT_FALSE(error->isVisible());

    // Cancel sits before the primary button, reading left to right.
    auto* cancel = dialog.findChild<QPushButton*>("demo-cancel");
    EXPECT_LT(cancel->mapTo(&dialog, QPoint()).x(), primary->mapTo(&dialog, QPoint()).x());

    // Return in the field presses the primary button only when the sheet says so; Ctrl+Return always does.
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(presses, c.returnPresses ? 1 : 0);
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(presses, c.returnPresses ? 2 : 1);
    primary->setEnabled(false);
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(presses, c.returnPresses ? 2 : 1) << "a disabled primary button is not pressed";

    QSignalSpy rejected(&dialog, &QDialog::rejected);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_FALSE(dialog.isVisible());
  }
}

}  // namespace
