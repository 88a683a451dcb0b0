// The help sheet rendered offscreen: its controls follow the model. Pictures go to <build>/screens/ for a reviewer to
// look at.

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "App/Look/LineField.h"
#include "App/Shell/Sheets/HelpFeedbackView.h"
#include "StartupScreensSupport.h"

namespace {

TEST_F(StartupScreens, HelpSheetControlsFollowTheModel) {
  // The sender does nothing; this test never presses send and only watches the controls.
  auto model = std::make_shared<orvek::HelpFeedbackModel>(orvek::HelpFeedbackModel::Sender(
      [](std::string, std::string, std::vector<orvek::SupportImage>) -> QCoro::Task<void> { co_return; }), vs);
  orvek::HelpFeedbackView sheet(model);
  sheet.show();
  settle();
  auto* send = sheet.findChild<QPushButton*>(QStringLiteral("help-feedback-send"));
  ASSERT_NE(send, nullptr);
  EXPECT_FALSE(send->isEnabled());
  // Typed through the widgets, so this half checks that the fields write to the model. The
  // attachments further down are set on the model, which checks the other direction.
  sheet.findChild<orvek::LineField*>(QStringLiteral("help-feedback-subject"))->insert(QStringLiteral("Hello"));
  sheet.findChild<QPlainTextEdit*>(QStringLiteral("help-feedback-message"))
      ->insertPlainText(QStringLiteral("The app is great."));
  settle();
  EXPECT_EQ(model->subject.get(), "Hello");
  EXPECT_TRUE(send->isEnabled());
  std::vector<orvek::ImageAttachment> many;
  // One over the limit of ten. The bytes are no picture, and each still has to get its thumbnail.
  for (int i = 0; i < 11; ++i) many.push_back({QUuid::createUuid(), QByteArray(10, 'x'), "jpg", std::nullopt});
  model->attachments.setAlways(many);
  settle();
  EXPECT_FALSE(send->isEnabled());
  EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("help-feedback-footer"))->text(),
            QStringLiteral("You can attach up to 10 images."));
  int thumbnails = 0;
  // isHidden() reports the widget's own hidden state, so a thumbnail that is merely scrolled out
  // of view still counts.
  for (auto* w : sheet.findChildren<QWidget*>(QStringLiteral("help-feedback-image"))) thumbnails += w->isHidden() ? 0 : 1;
  EXPECT_EQ(thumbnails, 11);
  EXPECT_FALSE(testsupport::saveScreen(sheet, QStringLiteral("help-feedback-too-many")).isEmpty());
  // Clears the problem first, so the second picture shows the filled-in form in its normal state.
  model->attachments.setAlways({});
  settle();
  EXPECT_FALSE(testsupport::saveScreen(sheet, QStringLiteral("help-feedback")).isEmpty());
}

}  // namespace
