// The sheets rows ask for: each request is a new presentation, dismissing clears it, and rows find the presenter of
// the container they are shown in.

#include <gtest/gtest.h>

#include <QtWidgets/QPushButton>

#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>

#include "App/Transcript/BoundedText.h"
#include "App/Transcript/ToolDetailSheet.h"
#include "App/Transcript/TranscriptSheets.h"
#include "TranscriptListFixtures.h"

using namespace orvek;

namespace {

template <typename T>
T* shownSheet(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String(name) && w->isVisible()) return qobject_cast<T*>(w);
  }
  return nullptr;
}

}  // namespace

TEST(TranscriptSheets, RequestsPresentFreshSheetsAndDismissingClearsThem) {
  QWidget window;
  auto* transcript = new QWidget(&window);
  auto* row = new QWidget(transcript);
  QWidget outside;
  MessageSheetPresenter presenter;
  ToolCallCaches caches;
  const ToolCallEnvironment environment{&caches, &presenter};
  TranscriptSheets::install(transcript, presenter, ToolDetailSheets::factory(transcript, environment));
  window.show();
  EXPECT_EQ(FullTextSheets::presenterFor(row), &presenter);
  EXPECT_EQ(FullTextSheets::presenterFor(&outside), nullptr);

  presenter.selectableText.set(SelectableTextRequest{QUuid::createUuid(), "first"});
  QCoreApplication::processEvents();
  auto* first = shownSheet<SelectableTextSheet>("selectable-text-sheet");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->textView()->toPlainText(), "first");
  // The same text again is a new presentation.
  presenter.selectableText.set(SelectableTextRequest{QUuid::createUuid(), "first"});
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto* second = shownSheet<SelectableTextSheet>("selectable-text-sheet");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->textView()->objectName(), "selectable-text-content");
  auto* done = second->findChild<QPushButton*>("selectable-text-done");
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->text(), "Done");
  done->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(presenter.selectableText.peek().has_value());

  // Tool details: the calls with their results, until dismissed; then the next request opens it again.
  ToolDetailRequest request{QUuid::createUuid(), {listfixtures::textMessage("use-1", "ls -la")}, {}};
  request.toolResults["use-1"] = listfixtures::textMessage("res-1", "total 0");
  presenter.toolDetail.set(request);
  QCoreApplication::processEvents();
  auto* detail = shownSheet<ToolDetailSheet>("tool-detail-sheet");
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->content(), ToolDetailSheet::Content::call);
  detail->reject();
  QCoreApplication::processEvents();
  EXPECT_FALSE(presenter.toolDetail.peek().has_value());
  request.id = QUuid::createUuid();
  presenter.toolDetail.set(request);
  QCoreApplication::processEvents();
  EXPECT_NE(shownSheet<ToolDetailSheet>("tool-detail-sheet"), nullptr);
  presenter.toolDetail.set(std::nullopt);
  QCoreApplication::processEvents();

  // The full text is made only when its sheet is built.
  int made = 0;
  presenter.fullText.set(FullTextRequest{QUuid::createUuid(), "Output", true, [&] {
                                           ++made;
                                           return std::string("all of it");
                                         }});
  EXPECT_EQ(made, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(made, 1);
}

#ifndef NDEBUG
// A transcript without its tool-detail sheet is a wiring fault: it stops the program at install instead of
// presenting some other sheet.
TEST(TranscriptSheetsDeathTest, InstallingWithoutAToolDetailSheetStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        QWidget transcript;
        MessageSheetPresenter presenter;
        TranscriptSheets::install(&transcript, presenter, {});
      },
      "no tool-detail sheet factory");
}
#endif
