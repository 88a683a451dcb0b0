// The tag picker field as a real widget on the offscreen platform: typing, Return, clicking options and chips, the
// clear button, the bounded options list, the wrapping chips, and pictures of it.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/FlowLayout.h"
#include "App/VM/TagPickerField.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Layouts.h"
#include "App/Look/LineField.h"

using namespace orvek;

namespace {

// Drives a real TagPickerField in a shown window through synthetic keys and clicks, then checks
// both the widgets, found by object name, and the observed list the field writes to. The fixture's
// tags and summaries play the host: the field reads summaries through a callback and changes tags
// through its binding. Work can wait on the virtual scheduler or in Qt's event queue, so tests
// call settleUI after a choice or a host change before looking at rows and chips. The last test
// leaves the fixture aside and checks the flow layout's arithmetic alone.
class TagPickerFieldTest : public ::testing::Test {
 protected:
  TagPickerFieldTest() {
    // The callback reads summaries when it is called, so a later summaries.set can reach the
    // field. The window is the field's parent and deletes it.
    field = new TagPickerField(TagPickerBinding::of(tags, [this] { return summaries.get(); }), 220, &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    layout->addStretch(1);
    window.resize(440, 420);
    window.show();
    settleUI();
  }

  // The order matters: scheduler work may post Qt events, so it runs first. Deferred deletes need
  // the explicit last call because processEvents does not deliver them when no event loop is
  // running, and replaced rows would stay findable by name.
  void settleUI() {
    vs.runUntilIdle();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  template <typename T = QWidget>
  T* find(const QString& name) const {
    // The search is recursive and needs both the type and the name to match. It gives null when
    // nothing does, so assert on the result before using a widget that may be absent.
    return window.findChild<T*>(name);
  }
  // Rows and chips that were replaced linger hidden until deleted: any visible one of the name counts.
  bool shown(const QString& name) const {
    for (auto* w : window.findChildren<QWidget*>(name)) {
      // Asks whether the widget would show if the window did, so one inside a hidden parent below
      // the window counts as hidden.
      if (w->isVisibleTo(&window)) return true;
    }
    return false;
  }
  orvek::LineField* search() const { return find<orvek::LineField>(QStringLiteral("tag-picker-search")); }
  QString footer() const { return find<QLabel>(QStringLiteral("tag-picker-footer"))->text(); }

  void savePicture(const char* name) {
    // Pictures land next to the binary's folder, not in it: a binary in build/bin writes to
    // build/screens.
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../screens");
    QDir().mkpath(folder);
    // A size change climbs one layout per turn: take the picture once a turn moves no widget of the window.
    EXPECT_TRUE(testsupport::layoutsSettled(window)) << "the window's layout never came to rest before " << name;
    EXPECT_TRUE(window.grab().save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")));
  }

  // Declaration order is a rule here. The window comes after the observed lists and the scheduler,
  // so it is destroyed first, with the field in it, while what the field's callback and binding
  // refer to still exists.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  platform::Observed<std::vector<std::string>> tags;
  platform::Observed<std::vector<TagIntegrationSummary>> summaries{
      std::vector<TagIntegrationSummary>{{"ci", {"GitHub", "Linear"}, 3}, {"foobar", {}, 0}, {"prod", {"Sentry"}, 0}}};
  QWidget window;
  TagPickerField* field = nullptr;
};

TEST_F(TagPickerFieldTest, TypingOffersOptionsAndReturnChoosesTheFirstListed) {
  EXPECT_FALSE(shown(QStringLiteral("tag-picker-clear")));
  EXPECT_TRUE(shown(QStringLiteral("tag-picker-option-ci")));
  EXPECT_EQ(footer().toStdString(), kTagPickerHint);

  // The keys go straight to the search field and the checks follow without settleUI, so this also
  // requires the rows to follow the text at once.
  QTest::keyClicks(search(), QStringLiteral("foo"));
  EXPECT_TRUE(shown(QStringLiteral("tag-picker-clear")));
  EXPECT_TRUE(shown(QStringLiteral("tag-picker-option-foobar")));
  EXPECT_TRUE(shown(QStringLiteral("tag-picker-create-foo")));
  EXPECT_FALSE(shown(QStringLiteral("tag-picker-option-ci")));

  // Two rows are on offer, the known "foobar" and the create row for "foo". Return must take the
  // known tag, so the list gets "foobar" and not "foo".
  QTest::keyClick(search(), Qt::Key_Return);
  settleUI();
  EXPECT_EQ(tags.peek(), std::vector<std::string>{"foobar"});
  // Choosing empties the search text; otherwise the "Alpha" typed next would be appended to "foo".
  EXPECT_TRUE(search()->text().isEmpty());
  EXPECT_TRUE(shown(QStringLiteral("tag-picker-remove-foobar")));
  EXPECT_FALSE(shown(QStringLiteral("tag-picker-option-foobar")));

  // A new valid name with nothing matching: Return creates it; chips stay sorted.
  QTest::keyClicks(search(), QStringLiteral("Alpha"));
  // "Alpha" is lowered to "alpha", which matches none of ci, foobar and prod, so the create row is
  // the one Return can take.
  QTest::keyClick(search(), Qt::Key_Return);
  settleUI();
  EXPECT_EQ(tags.peek(), (std::vector<std::string>{"alpha", "foobar"}));

  // A name breaking the rule: the rule shows in the footer, no option, and Return adds nothing.
  QTest::keyClicks(search(), QStringLiteral("1x"));
  EXPECT_EQ(footer().toStdString(), kTagPickerRuleMessage);
  EXPECT_TRUE(shown(QStringLiteral("tag-picker-no-match")));
  EXPECT_FALSE(shown(QStringLiteral("tag-picker-options")));
  QTest::keyClick(search(), Qt::Key_Return);
  settleUI();
  EXPECT_EQ(tags.peek(), (std::vector<std::string>{"alpha", "foobar"}));
  // A refused Return keeps the typed text so that it can be corrected; emptying it is left to the
  // clear button.
  EXPECT_EQ(search()->text(), QStringLiteral("1x"));
  savePicture("tag-picker-error");

  find<QToolButton>(QStringLiteral("tag-picker-clear"))->click();
  EXPECT_TRUE(search()->text().isEmpty());
  EXPECT_FALSE(shown(QStringLiteral("tag-picker-clear")));
}

TEST_F(TagPickerFieldTest, ClickingOptionsAndChipsWritesTheHostsList) {
  // Picks prod before ci, while the expected list is ci, prod: the result is sorted and does not
  // follow the order of clicks.
  find<QAbstractButton>(QStringLiteral("tag-picker-option-prod"))->click();
  settleUI();
  find<QAbstractButton>(QStringLiteral("tag-picker-option-ci"))->click();
  settleUI();
  EXPECT_EQ(tags.peek(), (std::vector<std::string>{"ci", "prod"}));
  auto* remove = find<QToolButton>(QStringLiteral("tag-picker-remove-ci"));
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->accessibleName(), QStringLiteral("Remove ci"));
  savePicture("tag-picker-chosen");
  // The chip's button may be deleted by the settleUI that follows, so the pointer must not be used
  // after this click.
  remove->click();
  settleUI();
  EXPECT_EQ(tags.peek(), std::vector<std::string>{"prod"});
  EXPECT_FALSE(shown(QStringLiteral("tag-picker-remove-ci")));
  EXPECT_TRUE(shown(QStringLiteral("tag-picker-option-ci")));  // offered again

  // The host changes its list on its own: the field follows.
  tags.set({"zeta"});
  settleUI();
  EXPECT_TRUE(shown(QStringLiteral("tag-picker-remove-zeta")));
  EXPECT_FALSE(shown(QStringLiteral("tag-picker-remove-prod")));
  tags.set({});
  settleUI();
  EXPECT_FALSE(shown(QStringLiteral("tag-picker-remove-zeta")));
}

TEST_F(TagPickerFieldTest, ReturnInADialogChoosesAndDoesNotPressTheDefaultButton) {
  // Declared before the dialog so that it outlives the field inside it, which is bound to this
  // list.
  platform::Observed<std::vector<std::string>> chosen;
  QDialog dialog;
  auto* inner = new TagPickerField(TagPickerBinding::of(chosen, [] { return std::vector<TagIntegrationSummary>{}; }),
                                   220, &dialog);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(inner);
  auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
  // QDialog presses its default button when an unhandled Return reaches it. That would accept the
  // dialog, hiding it and setting its result to 1, so the field has to consume the key itself.
  ok->setDefault(true);
  layout->addWidget(ok);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  dialog.show();
  auto* edit = inner->findChild<orvek::LineField*>(QStringLiteral("tag-picker-search"));
  edit->setFocus();
  QTest::keyClicks(edit, QStringLiteral("newtag"));
  QTest::keyClick(edit, Qt::Key_Return);
  settleUI();
  EXPECT_EQ(chosen.peek(), std::vector<std::string>{"newtag"});
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), 0);
}

TEST_F(TagPickerFieldTest, TheOptionsListScrollsBeyondItsHeight) {
  std::vector<TagIntegrationSummary> many;
  for (int i = 0; i < 60; ++i) many.push_back({"tag" + std::to_string(i), {"Integration " + std::to_string(i)}, 0});
  summaries.set(many);
  settleUI();
  auto* scroll = find<QScrollArea>(QStringLiteral("tag-picker-options"));
  ASSERT_NE(scroll, nullptr);
  // 220 is the limit given to the constructor. The lower bound catches a list that collapses
  // instead of using its room, and a scroll bar maximum above zero shows that the 60 rows overflow
  // the viewport.
  EXPECT_LE(scroll->height(), 220);
  EXPECT_GT(scroll->height(), 150);
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
  savePicture("tag-picker-options");
}

TEST(TagPickerFlowTests, ChipsWrapWithTheLayoutsWidth) {
  QWidget container;
  // The one spacing value, 6, is used both between neighbours on a line and between lines.
  auto* flow = new FlowBoxLayout(6, &container);
  std::vector<QWidget*> items;
  for (int i = 0; i < 3; ++i) {
    auto* w = new QWidget(&container);
    w->setFixedSize(40, 20);
    flow->addWidget(w);
    items.push_back(w);
  }
  EXPECT_TRUE(flow->hasHeightForWidth());
  // Two items take 40 + 6 + 40 = 86 and fit in 100; a third would need 132, so it wraps. Two lines
  // give 20 + 6 + 20 = 46. At width 1000 the three share one line of 20.
  EXPECT_EQ(flow->heightForWidth(100), 46);
  EXPECT_EQ(flow->heightForWidth(1000), 20);
  flow->setGeometry(QRect(0, 0, 100, 46));
  EXPECT_EQ(items[0]->geometry(), QRect(0, 0, 40, 20));
  EXPECT_EQ(items[1]->geometry(), QRect(46, 0, 40, 20));
  EXPECT_EQ(items[2]->geometry(), QRect(0, 26, 40, 20));
  // A child wider than the width keeps a line of its own at the leading edge.
  items[1]->setFixedSize(150, 20);
  // Asks the layout to drop any sizes it holds, so that the next setGeometry measures the child at
  // its new width of 150.
  flow->invalidate();
  flow->setGeometry(QRect(0, 0, 100, 100));
  // The wide item does not fit after the first, so it starts a line at 20 + 6 = 26 and keeps its
  // full width beyond the 100. The third then starts at 26 + 20 + 6 = 52.
  EXPECT_EQ(items[1]->geometry(), QRect(0, 26, 150, 20));
  EXPECT_EQ(items[2]->geometry(), QRect(0, 52, 40, 20));
  // The minimum width is that of the widest child, since wrapping cannot make a single child
  // narrower.
  EXPECT_EQ(flow->minimumSize().width(), 150);
}

}  // namespace
