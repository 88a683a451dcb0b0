// The conversation tags sheet as a real dialog on the offscreen platform: typing, arrows and Return in the field
// reach the model, rows and chips click, Ctrl+Return saves, a refused save shows its message, Escape cancels. Each
// state is also saved as a picture under the build folder's screens/.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include <cstdlib>
#include <filesystem>

#include "App/Look/AppStyle.h"
#include "App/Conversation/ConversationTagsSheet.h"
#include "App/Conversation/Views/ConversationTagsSheetView.h"
#include "Platform/AsyncChannel.h"
#include "Platform/VirtualScheduler.h"
#include "App/Look/LineField.h"

using namespace orvek;

namespace {

using TagList = std::vector<std::string>;

// Drives the tags sheet through its widgets while the save behind it is scripted. The fixture
// opens a view on a model whose save callback records the tag list and then waits on a channel, so
// a save stays pending until the test yields its answer: a string is a refusal with that message,
// an empty optional is success. The callback and the fixture share this record through a shared
// pointer. Tests find widgets by object name, send keys or clicks, let the virtual scheduler and
// Qt's queue settle, and only then compare the widgets with the model.
struct TagsSheetWidgetSave {
  std::vector<TagList> calls;
  platform::AsyncChannel<std::optional<std::string>> answers;
  // Declared after answers because its initializer calls answers.producer(), and members are
  // initialized in declaration order.
  platform::AsyncChannel<std::optional<std::string>>::Producer producer = answers.producer();
};

// The parameters are taken by value, so the coroutine frame holds its own share of the script for
// as long as the save is pending.
QCoro::Task<std::optional<std::string>> tagsSheetWidgetAnswer(std::shared_ptr<TagsSheetWidgetSave> script,
                                                              TagList tags) {
  // Recorded before the await, so a test can count the call and check its tags while the save is
  // still unanswered.
  script->calls.push_back(std::move(tags));
  auto next = script->answers.next();
  auto answer = co_await std::move(next);
  // If the channel gives no element, the outer optional is empty and the result is an empty
  // optional, the same answer that stands for a successful save.
  co_return answer.value_or(std::optional<std::string>());
}

void tagsSheetSavePicture(QWidget* widget, const std::string& name) {
  const char* binary = std::getenv("ORVEK_BINARY_DIR");
  // An unset variable and an empty one are treated alike: the pictures then go to screens/ under
  // the current directory.
  const auto folder = std::filesystem::path(binary && *binary ? binary : ".") / "screens";
  std::filesystem::create_directories(folder);
  widget->grab().save(QString::fromStdString((folder / (name + ".png")).string()));
}

class ConversationTagsSheetWidget : public ::testing::Test {
 protected:
  // The returned pointer does not own the view; the fixture's view member does, and a second call
  // would replace the first sheet.
  ConversationTagsSheetView* open(const TagList& initial, ConversationTagSuggestions::Corpus corpus,
                                  std::string title = "Fix the login bug on the sign-in page") {
    // A local copy lets the callback capture the script itself and not the fixture.
    auto scripted = script;
    auto model = std::make_shared<ConversationTagsSheet>(
        std::move(title), initial, std::move(corpus),
        [scripted](TagList tags) { return tagsSheetWidgetAnswer(scripted, std::move(tags)); });
    view = std::make_unique<ConversationTagsSheetView>(model);
    view->show();
    // A widget reports keyboard focus only in the active window, and the first test looks at the
    // field's focus.
    view->activateWindow();
    settleUI();
    return view.get();
  }

  // Runs the model's main-queue work and then Qt's own posted events (layout requests, deferred deletes).
  void settleUI() {
    // The model's work goes first because it can change widgets, which in turn posts Qt events for
    // the next step.
    vs.runUntilIdle();
    QCoreApplication::processEvents();
    // With no event loop running, processEvents leaves deferred deletes in the queue. Without this
    // call a widget dropped with deleteLater would still be found by name, and checks that a
    // removed chip is gone would fail.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Qt's events can queue new work on the scheduler, so it is drained once more.
    vs.runUntilIdle();
  }

  template <typename T>
  T* child(const char* name) const {
    // Gives null when no child has this name and type; the tests use that to show that a chip is
    // gone.
    return view->findChild<T*>(QString::fromLatin1(name));
  }
  std::vector<QString> rowNames() const {
    std::vector<QString> names;
    // The names come in the order findChildren returns the rows, so the expected lists in the
    // tests check the order as well as the content.
    for (auto* row : child<QWidget>("conversation-tag-options")->findChildren<QAbstractButton*>()) {
      // isHidden looks at the row's own state and not at its parents, so the result does not
      // depend on the window being on screen.
      if (!row->isHidden()) names.push_back(row->objectName());
    }
    return names;
  }
  void type(const QString& text) {
    QTest::keyClicks(child<orvek::LineField>("conversation-tag-field"), text);
    settleUI();
  }
  void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(child<orvek::LineField>("conversation-tag-field"), k, modifiers);
    settleUI();
  }

  // The order of these members matters. The scheduler exists before it is installed, and as
  // destruction runs in reverse, the view goes first, while the scheduler is still there for it.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  std::shared_ptr<TagsSheetWidgetSave> script = std::make_shared<TagsSheetWidgetSave>();
  std::unique_ptr<ConversationTagsSheetView> view;
};

}  // namespace

TEST_F(ConversationTagsSheetWidget, ShowsTitleChipsFieldAndDisabledSave) {
  // Three initial texts give two chips: "Docs" and "docs" fold into docs, and " #ui" loses its
  // space and hash sign to become ui.
  open({"Docs", "docs", " #ui"}, {{"deploy", "design"}, {"deploy"}, {"redesign"}});
  EXPECT_EQ(view->objectName(), QStringLiteral("conversation-tags-sheet"));
  EXPECT_GE(view->minimumWidth(), 460);
  EXPECT_EQ(child<QLabel>("conversation-tags-title")->text(), QStringLiteral("Fix the login bug on the sign-in page"));
  EXPECT_NE(child<QToolButton>("conversation-tag-remove-docs"), nullptr);
  EXPECT_NE(child<QToolButton>("conversation-tag-remove-ui"), nullptr);
  EXPECT_EQ(child<QToolButton>("conversation-tag-remove-ui")->accessibleName(), QStringLiteral("Remove ui"));
  EXPECT_EQ(child<orvek::LineField>("conversation-tag-field")->placeholderText(), QStringLiteral("Search or add a tag\u2026"));
  // Real focus depends on the platform activating the window, so the model's own wish for focus is
  // accepted in its place.
  EXPECT_TRUE(child<orvek::LineField>("conversation-tag-field")->hasFocus() || view->model().fieldFocused.peek());
  // Nothing has been edited yet; the next test finds the button enabled once a tag is added.
  EXPECT_FALSE(child<QPushButton>("conversation-tags-save")->isEnabled());
  // isVisibleTo asks whether the widget would show if the sheet did, which separates the widget's
  // own state from that of the window.
  EXPECT_FALSE(child<QToolButton>("conversation-tag-clear")->isVisibleTo(view.get()));
  EXPECT_FALSE(child<QLabel>("conversation-tags-error")->isVisibleTo(view.get()));
  EXPECT_EQ(rowNames(), (std::vector<QString>{"conversation-tag-option-deploy", "conversation-tag-option-design",
                                              "conversation-tag-option-redesign"}));
  EXPECT_FALSE(child<QScrollArea>("conversation-tags-scroll")->verticalScrollBar()->isVisible())
      << "everything fits: no scroll bar";
  tagsSheetSavePicture(view.get(), "conversation-tags-sheet");
}

TEST_F(ConversationTagsSheetWidget, TypingArrowsAndReturnChooseAndAddATag) {
  open({"ui"}, {{"deploy", "design"}, {"deploy"}, {"redesign"}});
  type(QStringLiteral("#De"));
  // The query keeps the text exactly as typed; only the tag made from it is cleaned, as the create
  // row for "de" shows.
  EXPECT_EQ(view->model().query.peek(), "#De");
  EXPECT_TRUE(child<QToolButton>("conversation-tag-clear")->isVisibleTo(view.get()));
  // The typed "de" starts deploy and design and sits inside redesign, so all three match. No tag
  // is called just "de", so a create row follows them.
  EXPECT_EQ(rowNames(), (std::vector<QString>{"conversation-tag-option-deploy", "conversation-tag-option-design",
                                              "conversation-tag-option-redesign", "conversation-tag-create-de"}));
  EXPECT_EQ(child<QLabel>("conversation-tags-keys")->text(),
            QStringLiteral("\u2191\u2193 choose \u00B7 \u21A9 add \u00B7 Ctrl+\u21A9 add and save \u00B7 esc cancel"));
  // The highlight starts on the first of the four rows, so three steps down, 0 to 3, reach the
  // create row.
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  tagsSheetSavePicture(view.get(), "conversation-tags-sheet-create-highlighted");
  for (const char* name : {"conversation-tag-option-deploy", "conversation-tag-create-de"}) {
    auto* row = child<QAbstractButton>(name);
    ASSERT_NE(row, nullptr) << name;
    // The checked state of a row is its highlight, and just the create row may carry it here.
    EXPECT_EQ(row->isChecked(), std::string(name) == "conversation-tag-create-de") << name;
  }
  key(Qt::Key_Return);
  EXPECT_EQ(view->model().tags.peek(), (TagList{"ui", "de"}));
  EXPECT_EQ(child<orvek::LineField>("conversation-tag-field")->text(), QString());
  EXPECT_NE(child<QToolButton>("conversation-tag-remove-de"), nullptr);
  EXPECT_TRUE(child<QPushButton>("conversation-tags-save")->isEnabled());
  // A row clicks as a whole; a chip's button removes its tag; the clear button empties the field.
  child<QAbstractButton>("conversation-tag-option-redesign")->click();
  settleUI();
  EXPECT_EQ(view->model().tags.peek(), (TagList{"ui", "de", "redesign"}));
  child<QToolButton>("conversation-tag-remove-ui")->click();
  settleUI();
  // Removing a tag leaves the others in the order they were added.
  EXPECT_EQ(view->model().tags.peek(), (TagList{"de", "redesign"}));
  EXPECT_EQ(child<QToolButton>("conversation-tag-remove-ui"), nullptr);
  type(QStringLiteral("x"));
  child<QToolButton>("conversation-tag-clear")->click();
  settleUI();
  EXPECT_EQ(view->model().query.peek(), "");
  EXPECT_EQ(child<orvek::LineField>("conversation-tag-field")->text(), QString());
  // Adding, removing and clearing change the model only; none of them may start a save.
  EXPECT_TRUE(script->calls.empty());
}

TEST_F(ConversationTagsSheetWidget, ARefusedSaveShowsTheMessageAndSuccessCloses) {
  open({}, {{"bug"}});
  type(QStringLiteral("bu"));
  // The first row, bug, is highlighted after typing "bu", so the existing tag is added and not a
  // new one called "bu".
  key(Qt::Key_Return, Qt::ControlModifier);  // add and save
  ASSERT_EQ(script->calls.size(), 1u);
  EXPECT_EQ(script->calls[0], TagList{"bug"});
  // No answer has been yielded yet, so the save is still pending here.
  EXPECT_FALSE(child<QPushButton>("conversation-tags-save")->isVisibleTo(view.get())) << "progress shows instead";
  script->producer.yield(std::string("Couldn't update tags: the agent answered 500"));
  settleUI();
  auto* error = child<QLabel>("conversation-tags-error");
  EXPECT_TRUE(error->isVisibleTo(view.get()));
  EXPECT_EQ(error->text(), QStringLiteral("Couldn't update tags: the agent answered 500"));
  // A refusal keeps the sheet open with its tags, so the same save can be tried again below.
  EXPECT_TRUE(view->isVisible());
  auto* save = child<QPushButton>("conversation-tags-save");
  EXPECT_TRUE(save->isVisibleTo(view.get()));
  EXPECT_TRUE(save->isEnabled());
  tagsSheetSavePicture(view.get(), "conversation-tags-sheet-error");
  save->click();
  settleUI();
  ASSERT_EQ(script->calls.size(), 2u);
  // The empty optional means success, which dismisses the model and closes the dialog as accepted.
  script->producer.yield(std::nullopt);
  settleUI();
  EXPECT_TRUE(view->model().dismissed.peek());
  EXPECT_FALSE(view->isVisible());
  EXPECT_EQ(view->result(), QDialog::Accepted);
}

TEST_F(ConversationTagsSheetWidget, EscapeCancelsWithoutSavingAndTheEmptyStateTalks) {
  // With no tags and no suggestions the sheet shows a hint in place of the option list.
  open({}, {});
  EXPECT_EQ(child<QLabel>("conversation-tag-empty")->text(), QStringLiteral("No tags yet \u2014 type one to create it."));
  EXPECT_FALSE(child<QWidget>("conversation-tag-options")->isVisibleTo(view.get()));
  key(Qt::Key_Return);
  EXPECT_TRUE(view->isVisible()) << "Return with nothing to do keeps the sheet";
  key(Qt::Key_Escape);
  EXPECT_FALSE(view->isVisible());
  EXPECT_TRUE(view->model().dismissed.peek());
  EXPECT_TRUE(script->calls.empty());
}

TEST_F(ConversationTagsSheetWidget, ManyChipsWrapAndALongTitleStaysWithinTwoLines) {
  TagList many;
  for (int i = 0; i < 14; ++i) many.push_back("component-" + std::to_string(i));
  // A word of 300 letters offers no space to wrap at, so the title has to be cut to fit.
  const std::string longTitle(300, 'w');
  open(many, {{"alpha"}, {"beta"}}, "Investigate the flaky " + longTitle + " test");
  auto* title = child<QLabel>("conversation-tags-title");
  const int line = title->fontMetrics().lineSpacing();
  // Two lines of text plus 4 pixels of slack.
  EXPECT_LE(title->height(), 2 * line + 4);
  EXPECT_LE(title->geometry().right(), view->width()) << "a long word does not widen the sheet";
  // The ellipsis is part of the label's text, so the label holds the shortened title and not the
  // full one.
  EXPECT_TRUE(title->text().endsWith(QStringLiteral("\u2026"))) << title->text().toStdString();
  auto* field = child<QWidget>("conversation-tag-field-row");
  // geometry() would be relative to the row's own parent; mapTo gives its right edge in the
  // sheet's coordinates, where it can be compared with the sheet's width.
  EXPECT_LE(field->mapTo(view.get(), QPoint(field->width(), 0)).x(), view->width());
  auto* chips = child<QWidget>("conversation-tag-chips");
  EXPECT_GT(chips->height(), 2 * child<QToolButton>("conversation-tag-remove-component-0")->height())
      << "the chips take several lines";
  // Direct children only, because their geometry is relative to the chips area; the buttons inside
  // a chip have coordinates relative to that chip.
  for (auto* chip : chips->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    EXPECT_LE(chip->geometry().right(), chips->width()) << chip->objectName().toStdString();
  }
  tagsSheetSavePicture(view.get(), "conversation-tags-sheet-many-chips");
}

TEST_F(ConversationTagsSheetWidget, DarkPaletteKeepsTextReadable) {
  // The palette belongs to the whole application, so it is kept here and put back at the end;
  // otherwise later tests would run dark. The checks below are EXPECT and not ASSERT, so a failed
  // one does not skip the restore.
  const QPalette before = QApplication::palette();
  QApplication::setPalette(darkPalette());
  open({"ui"}, {{"deploy"}, {"design"}});
  type(QStringLiteral("de"));
  // Set straight on the model, which shows the error label without running a save.
  view->model().error.set(std::string("Couldn't update tags: the agent answered 500"));
  settleUI();
  const QColor window = view->palette().color(QPalette::Window);
  for (const char* name : {"conversation-tags-title", "conversation-tags-keys", "conversation-tags-error"}) {
    const QColor text = child<QLabel>(name)->palette().color(QPalette::WindowText);
    // Lightness runs from 0 to 255. On a window of 40, for example, text must be above 100 to
    // pass.
    EXPECT_GT(std::abs(text.lightness() - window.lightness()), 60) << name;
  }
  tagsSheetSavePicture(view.get(), "conversation-tags-sheet-dark");
  // The view goes before the palette changes back, so it never sees the switch.
  view.reset();
  QApplication::setPalette(before);
}
