// The shared "New Profile" prompt: Save stays off for a blank name, saves the name without its blanks, and every way
// of closing tells the caller without saving.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

#include <string>
#include <vector>

#include "App/Composer/NewProfileSheet.h"
#include "App/Look/LineField.h"

using namespace orvek;

namespace {

using orvek::openNewProfileSheet;

TEST(NewProfileSheet, SavesTrimmedNamesAndClosesQuietly) {
  struct Case {
    const char* typed;
    const char* how;  // "save", "cancel" or "escape"
    bool saveEnabled;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"  ", "cancel", false, {"close"}},
      {"  fast  ", "save", true, {"close", "save fast"}},
      {"work", "escape", true, {"close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    QWidget host;
    host.show();
    std::vector<std::string> log;
    QDialog* sheet = openNewProfileSheet(
        &host, [&](std::string name) { log.push_back("save " + name); }, [&] { log.push_back("close"); });
    auto* field = sheet->findChild<orvek::LineField*>("profile-new-name");
    auto* save = sheet->findChild<QPushButton*>("profile-new-save");
    ASSERT_NE(field, nullptr);
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(save->isEnabled());
    QTest::keyClicks(field, QString::fromUtf8(c.typed));
    EXPECT_EQ(save->isEnabled(), c.saveEnabled);
    if (std::string(c.how) == "save") save->click();
    else if (std::string(c.how) == "cancel") sheet->findChild<QPushButton*>("profile-new-cancel")->click();
    else QTest::keyClick(sheet, Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(log, c.log);
  }
}

}  // namespace
