// Tool-call rows over the rich fixture transcript: the run of patch calls from the conversation's own messages is
// shown as one tool row, unfolded, and opens the detail sheet for one call and for the whole run. Pictures of the
// row and of both sheets are saved in the light and the dark palette.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/AppStyle.h"
#include "App/Services/AppServices.h"
#include "App/Transcript/MessageSheetPresenter.h"
#include "App/Transcript/ToolDetailSheet.h"
#include "App/Transcript/ToolGroupRow.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"

namespace {

using orvek::uitest::UITestDriver;

void saveToolCallRowPictures(QWidget* widget, const std::string& name) {
  const QPalette before = QApplication::palette();
  for (const auto scheme : {orvek::ColorScheme::light, orvek::ColorScheme::dark}) {
    QApplication::setPalette(orvek::paletteFor(scheme));
    QApplication::processEvents();
    const auto path = orvek::uitest::picturesFolder() /
                      (name + (scheme == orvek::ColorScheme::dark ? "-dark" : "-light") + ".png");
    std::filesystem::create_directories(path.parent_path());
    widget->grab().save(QString::fromStdString(path.string()));
  }
  QApplication::setPalette(before);
}

// The colour of the most opaque pixel of an icon drawn at 16 pixels; none for an empty icon.
std::optional<QColor> mostOpaqueColor(const QIcon& icon) {
  const QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
  std::optional<QColor> best;
  int alpha = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() > alpha) {
        alpha = c.alpha();
        best = c;
      }
    }
  }
  return best;
}

class ToolCallRowsUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(ToolCallRowsUITest, ThePatchRunOfTheRichTranscriptUnfoldsAndOpensItsSheets) {
  UITestDriver app;
  app.window().resize(1200, 800);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  const auto* services = feed->model().appServices();
  ASSERT_NE(services, nullptr);
  services->defaults().set("UITest.RichTranscript", true);

  const std::string conversation = "conv-alpha-1";
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, conversation));
  orvek::ChannelView* channel = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    channel = homefeedui::visibleChannel(app, conversation);
    if (!channel) return false;
    for (const auto& m : channel->model()->transcript().derivation().transcriptMessages().messages) {
      if (m.toolName() == "patch") return true;
    }
    return false;
  }));

  // The run: the tool calls from the apply_patch call up to the next message that is not a tool call.
  const auto& derivation = channel->model()->transcript().derivation();
  std::vector<orvek::MessageSnapshot> run;
  for (const auto& m : derivation.transcriptMessages().messages) {
    if (run.empty() && m.toolName() != "apply_patch") continue;
    if (m.isToolUse()) {
      run.push_back(m);
    } else if (!derivation.toolResults().empty() && m.toolResultText()) {
      continue;  // a result between the calls
    } else {
      break;
    }
  }
  ASSERT_GE(run.size(), 3u);
  const orvek::ToolResultMap results(derivation.toolResults().begin(), derivation.toolResults().end());

  orvek::ToolCallCaches caches;
  orvek::MessageSheetPresenter presenter;
  orvek::ToolCallEnvironment environment{&caches, &presenter, {}, std::nullopt, std::nullopt, 0};
  QWidget host;
  host.setObjectName("tool-rows-host");
  auto* layout = new QVBoxLayout(&host);
  auto* row = new orvek::ToolGroupRow("uitest-patch-run", run, results, std::nullopt, false, environment, &host);
  layout->addWidget(row);
  layout->addStretch(1);
  orvek::ToolDetailSheets::install(&host, presenter, environment);
  host.resize(760, 900);
  host.show();
  EXPECT_EQ(row->calls().size(), run.size());
  EXPECT_EQ(orvek::ToolGroupCall::glyphSymbol(row->calls()), "terminal");
  ASSERT_TRUE(app.waitUntil([&] { return row->isVisible(); }));

  // Unfold the run: the patch call shows its operations, the failed test its exit label.
  QTest::mouseClick(row->headerButton(), Qt::LeftButton);
  ASSERT_TRUE(row->isExpanded());
  QWidget* patchDetail = nullptr;
  for (const auto& call : row->calls()) {
    if (call.message.toolName() == "patch") {
      patchDetail = row->findChild<QWidget*>(QString::fromStdString("tool-call-" + call.id()));
    }
  }
  ASSERT_NE(patchDetail, nullptr);
  EXPECT_NE(patchDetail->findChild<QWidget*>("patch-input"), nullptr);
  app.settle();
  saveToolCallRowPictures(&host, "tool-row-patch-run");

  // One call's sheet, from its open button.
  auto* open = patchDetail->findChild<QToolButton*>();
  ASSERT_NE(open, nullptr);
  open->click();
  orvek::ToolDetailSheet* sheet = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    sheet = host.findChild<orvek::ToolDetailSheet*>();
    return sheet && sheet->isVisible();
  }));
  EXPECT_EQ(sheet->content(), orvek::ToolDetailSheet::Content::call);
  sheet->resize(640, 620);
  app.settle();
  saveToolCallRowPictures(sheet, "tool-detail-sheet-patch-call");
  sheet->reject();
  ASSERT_TRUE(app.waitUntil([&] { return !presenter.toolDetail.get(); }));

  // The whole run as a list; its failed test shows its exit label; a row pushes that call's screen.
  presenter.toolDetail.set(orvek::ToolDetailRequest{QUuid::createUuid(), run, results});
  ASSERT_TRUE(app.waitUntil([&] {
    for (auto* s : host.findChildren<orvek::ToolDetailSheet*>()) {
      if (s->isVisible() && s->content() == orvek::ToolDetailSheet::Content::list) sheet = s;
    }
    return sheet && sheet->content() == orvek::ToolDetailSheet::Content::list;
  }));
  sheet->resize(640, 620);
  app.settle();
  saveToolCallRowPictures(sheet, "tool-detail-sheet-run-list");
  const auto failed = std::find_if(row->calls().begin(), row->calls().end(), [](const orvek::ToolGroupCall& c) {
    return c.status == orvek::ToolGroupCall::Status::failed;
  });
  ASSERT_NE(failed, row->calls().end());
  EXPECT_NE(sheet->findChild<QWidget*>(QString::fromStdString("tool-call-outcome-" + failed->id())), nullptr);
  auto* failedRow = sheet->findChild<QAbstractButton*>(QString::fromStdString("tool-call-row-" + failed->id()));
  ASSERT_NE(failedRow, nullptr);
  failedRow->click();
  EXPECT_EQ(sheet->path().size(), 1u);
  app.settle();
  saveToolCallRowPictures(sheet, "tool-detail-sheet-failed-call");
  sheet->reject();
  services->defaults().removeObject("UITest.RichTranscript");
}

// In the conversation screen itself, a tool call's open button shows the transcript's ToolDetailSheet over the
// window, whole at the window's smallest and a large size in both schemes.
TEST_F(ToolCallRowsUITest, AToolCallOfTheTranscriptOpensItsDetailSheet) {
  UITestDriver app;
  app.window().resize(900, 700);
  auto& defaults = orvek::uitest::appServices().defaults();
  defaults.set("UITest.RichTranscript", true);
  auto* toolRow = homefeedui::openAndFindInRows(app, "conv-alpha-1", [](QWidget* row) -> QWidget* {
    for (auto* candidate : row->findChildren<orvek::ToolGroupRow*>()) {
      if (candidate->isVisible()) return candidate;
    }
    return nullptr;
  });
  auto* group = qobject_cast<orvek::ToolGroupRow*>(toolRow);
  ASSERT_NE(group, nullptr);
  if (!group->isExpanded()) QTest::mouseClick(group->headerButton(), Qt::LeftButton);
  app.settle();
  // The row may be built anew as it unfolds: look for the open button in the window.
  QToolButton* open = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    for (auto* button : app.window().findChildren<QToolButton*>()) {
      if (button->objectName().startsWith("tool-call-open-") && button->isVisible()) open = button;
    }
    return open != nullptr;
  }));
  const std::string callID = open->objectName().mid(int(std::strlen("tool-call-open-"))).toStdString();
  open->click();
  QWidget* shown = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == "tool-detail-sheet" && top->isVisible()) shown = top;
    }
    return shown != nullptr;
  }));
  auto* sheet = qobject_cast<orvek::ToolDetailSheet*>(shown);
  ASSERT_NE(sheet, nullptr) << "the tool details show as " << shown->metaObject()->className();
  EXPECT_EQ(sheet->content(), orvek::ToolDetailSheet::Content::call);
  ASSERT_EQ(sheet->calls().size(), 1u);
  EXPECT_EQ(sheet->calls().front().id(), callID);
  EXPECT_NE(sheet->findChild<QWidget*>("tool-detail-call"), nullptr);
  EXPECT_FALSE(sheet->title().isEmpty());

  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    app.window().resize(size);
    for (const char* scheme : {"light", "dark"}) {
      defaults.set("app.colorScheme", std::string(scheme));
      app.settle();
      // The toolbar's symbols stand out from the sheet in either scheme, also after a switch while it is open.
      for (const char* name : {"tool-detail-close", "tool-detail-back"}) {
        auto* button = sheet->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        const auto ink = mostOpaqueColor(button->icon());
        ASSERT_TRUE(ink.has_value()) << name;
        EXPECT_GT(std::abs(ink->lightness() - sheet->palette().color(QPalette::Window).lightness()), 100)
            << name << " in " << scheme;
      }
      // Nothing in the sheet runs past its right edge.
      for (auto* label : sheet->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->wordWrap()) continue;
        const QRect inSheet(label->mapTo(sheet, QPoint(0, 0)), label->size());
        EXPECT_LE(inSheet.right(), sheet->width()) << label->objectName().toStdString();
      }
      app.savePicture("tool-detail-sheet-" + std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                          "-" + scheme,
                      "tool-detail-sheet");
      app.savePicture("tool-detail-window-" + std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                      "-" + scheme);
    }
  }
  defaults.removeObject("app.colorScheme");
  sheet->reject();
  app.settle();
  defaults.removeObject("UITest.RichTranscript");
}

}  // namespace
