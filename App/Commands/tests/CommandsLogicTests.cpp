// The pure parts of the menu commands: bar shortcuts, text size steps, the ssh host rule, transcript text against
// a golden conversation and the router's registration rules.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "App/Commands/BarShortcut.h"
#include "App/Commands/MenuCommands.h"
#include "App/Commands/SshLaunch.h"
#include "App/Commands/TextSize.h"
#include "App/Commands/TranscriptText.h"
#include "App/Shell/MainWindow.h"
#include "Platform/Observation.h"

using namespace orvek;

TEST(BarShortcuts, GlyphLabelsReadAsThisDesktopsShortcuts) {
  // What the palette prints must match what the menus print for the same keys.
  const auto native = [](QKeyCombination combination) {
    // Asking Qt for the text avoids hard-coding modifier names, which differ by platform and
    // language.
    return QKeySequence(combination).toString(QKeySequence::NativeText);
  };
  const struct {
    const char* label;
    QString expected;
  } cases[] = {
      {"\u2303\u2318C", native(QKeyCombination(Qt::ControlModifier | Qt::MetaModifier, Qt::Key_C))},
      {"\u21e7\u2318N", native(QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_N))},
      {"\u2325\u2318t", native(QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_T))},
      {"\u2318.", native(QKeyCombination(Qt::ControlModifier, Qt::Key_Period))},
      // Not a glyph label: shown as written.
      {"Return", QStringLiteral("Return")},
      {"\u2318", QStringLiteral("\u2318")},
      {"\u2318AB", QStringLiteral("\u2318AB")},
      {"", QString()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortcutDisplayText(c.label), c.expected) << c.label;
  }
  EXPECT_FALSE(shortcutDisplayText(BarShortcut::chat().label).contains(QChar(0x2318)));
}

TEST(BarShortcuts, NineLabelsKeysAndModes) {
  struct Case {
    // Copying a Case into the vector copies the reference and not the shortcut, so the object
    // behind it has to outlive the table.
    const BarShortcut& shortcut;
    const char* label;
    QKeySequence sequence;
  };
  const auto ctrlMeta = Qt::ControlModifier | Qt::MetaModifier;
  const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
  const std::vector<Case> cases = {
      {BarShortcut::chat(), "\u2303\u2318C", QKeySequence(QKeyCombination(ctrlMeta, Qt::Key_C))},
      {BarShortcut::web(), "\u2303\u2318W", QKeySequence(QKeyCombination(ctrlMeta, Qt::Key_W))},
      {BarShortcut::terminal(), "\u2303\u2318T", QKeySequence(QKeyCombination(ctrlMeta, Qt::Key_T))},
      {BarShortcut::info(), "\u2303\u2318I", QKeySequence(QKeyCombination(ctrlMeta, Qt::Key_I))},
      {BarShortcut::diff(), "\u21e7\u2318D", QKeySequence(QKeyCombination(ctrlShift, Qt::Key_D))},
      {BarShortcut::gitGraph(), "\u21e7\u2318G", QKeySequence(QKeyCombination(ctrlShift, Qt::Key_G))},
      {BarShortcut::newChat(), "\u2303\u2318N", QKeySequence(QKeyCombination(ctrlMeta, Qt::Key_N))},
      {BarShortcut::voiceCall(), "\u2303\u2318L", QKeySequence(QKeyCombination(ctrlMeta, Qt::Key_L))},
      {BarShortcut::openInBrowser(), "\u2303\u2318O", QKeySequence(QKeyCombination(ctrlMeta, Qt::Key_O))},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].shortcut.label, cases[i].label);
    EXPECT_EQ(cases[i].shortcut.sequence(), cases[i].sequence) << cases[i].label;
    // Every pair is compared, in both directions and with itself. Equality may hold only where i
    // equals j, so two shortcuts that came to share a key and modifier would fail here even if
    // both rows of the table were changed to match.
    for (std::size_t j = 0; j < cases.size(); ++j) {
      EXPECT_EQ(cases[i].shortcut == cases[j].shortcut, i == j);
    }
  }
  EXPECT_EQ(BarShortcut('c', BarShortcut::Extra::control), BarShortcut::chat());
  EXPECT_EQ(BarShortcut::forMode(VMMode::terminal), BarShortcut::terminal());
  EXPECT_EQ(BarShortcut::forMode(VMMode::diff), BarShortcut::diff());
  // Unlike the palette text, the tooltip keeps the glyphs of the label.
  EXPECT_EQ(BarShortcut::web().tooltip("Web"), "Web (\u2303\u2318W)");
}

// A stored scale is made usable before any stepping. Zero, negative numbers, NaN and infinity
// count as unset and give 1.0, while other values are clamped to the range 0.75 to 2.0. That is
// why 5e-324, the smallest positive double, gives 0.75 and not 1.0.
TEST(TextSizeSteps, BiggerSmallerAndTheStoredValue) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double stored;
    double effective;
    double bigger;
    double smaller;
    double shortcut;  // what Ctrl+= stores
  };
  // Stepping moves to a neighbouring step, not by a fixed amount: 0.9 lies between two steps and
  // goes to 1.0 or 0.85. A value a hair off a step counts as that step, so 1.1499 goes up to 1.3
  // rather than 1.15, and 1.7501 goes down to 1.5 rather than 1.75. At 2.0 and 0.75 the outward
  // step returns the same value.
  const std::vector<Case> cases = {
      {1.0, 1.0, 1.15, 0.85, 1.15},   {2.0, 2.0, 2.0, 1.75, 2.0},     {0.75, 0.75, 0.85, 0.75, 0.85},
      {3.0, 2.0, 2.0, 1.75, 2.0},     {0.5, 0.75, 0.85, 0.75, 0.85},  {0.0, 1.0, 1.15, 0.85, 1.15},
      {-1.0, 1.0, 1.15, 0.85, 1.15},  {nan, 1.0, 1.15, 0.85, 1.15},   {inf, 1.0, 1.15, 0.85, 1.15},
      {1.1499, 1.1499, 1.3, 1.0, 1.3}, {0.9, 0.9, 1.0, 0.85, 1.0},     {1.7501, 1.7501, 2.0, 1.5, 2.0},
      {5e-324, 0.75, 0.85, 0.75, 0.85},
  };
  for (const auto& c : cases) {
    const double effective = TextSize::effectiveScale(c.stored);
    EXPECT_DOUBLE_EQ(effective, c.effective) << c.stored;
    EXPECT_DOUBLE_EQ(TextSize::bigger(effective), c.bigger) << c.stored;
    EXPECT_DOUBLE_EQ(TextSize::smaller(effective), c.smaller) << c.stored;
    // The shortcut starts from the raw stored value, so it has to normalise first: 0.5 becomes
    // 0.75 and then steps to 0.85.
    EXPECT_DOUBLE_EQ(TextSize::biggerFromStored(c.stored), c.shortcut) << c.stored;
    // Ties the shortcut to the menu's two-step path, so that the two can't drift apart even if the
    // table is edited.
    EXPECT_DOUBLE_EQ(TextSize::biggerFromStored(c.stored), TextSize::bigger(effective)) << c.stored;
  }
}

TEST(TextSizeSteps, MenuAvailabilityAndTheViewerRule) {
  struct Case {
    double effective;
    bool viewer;
    bool bigger, smaller, actual;
  };
  // With the viewer closed, an item is off when it would change nothing: bigger at 2.0, smaller at
  // 0.75 and actual size at 1.0.
  const std::vector<Case> cases = {
      {1.0, false, true, true, false}, {2.0, false, false, true, true}, {0.75, false, true, false, true},
      // While the image viewer is open all three zoom its image, whatever the text scale.
      {1.3, false, true, true, true},  {1.3, true, true, true, true},   {1.0, true, true, true, true},
      {2.0, true, true, true, true},
  };
  for (const auto& c : cases) {
    const auto a = TextSize::availability(c.effective, c.viewer);
    EXPECT_EQ(a.bigger, c.bigger) << c.effective << c.viewer;
    EXPECT_EQ(a.smaller, c.smaller) << c.effective << c.viewer;
    EXPECT_EQ(a.actualSize, c.actual) << c.effective << c.viewer;
  }
}

TEST(SshHosts, OnlyPlainHostsReachAHandlerOrSsh) {
  struct Case {
    const char* host;
    bool safe;
  };
  // The accepted form is a host with an optional user before a single @ and an optional port. A
  // leading dash is refused in the user and in the host, since ssh could read it as an option.
  // Ports 0 and 65536 lie just outside the valid range. A host with spaces or shell characters is
  // refused whole, not trimmed or escaped.
  const std::vector<Case> cases = {
      {"vm1.orvek.dev", true},
      {"dev@vm1.orvek.dev", true},
      {"dev@vm1.orvek.dev:2222", true},
      {"10.0.0.7", true},
      {"vm_1", true},
      {"", false},
      {"-oProxyCommand=touch /tmp/x", false},
      {"-vm1", false},
      {"dev@-vm1", false},
      {"-dev@vm1", false},
      {"vm1 -oProxyCommand=x", false},
      {"vm1;rm -rf ~", false},
      {"vm1$(id)", false},
      {"vm1:0", false},
      {"vm1:65536", false},
      {"vm1:22a", false},
      {"vm1:", false},
      {"@vm1", false},
      {"vm1/path", false},
      {"a@b@c", false},
      {".vm1", false},
  };
  for (const auto& c : cases) {
    // All three functions have to agree on each host, so a caller that goes straight to plan or
    // copyCommand gets nothing for a host that isSafeHost refuses.
    EXPECT_EQ(SshLaunch::isSafeHost(c.host), c.safe) << c.host;
    EXPECT_EQ(SshLaunch::plan(c.host, true).has_value(), c.safe) << c.host;
    EXPECT_EQ(SshLaunch::copyCommand(c.host).has_value(), c.safe) << c.host;
  }
  // The second argument picks the route: true gives a URL with the port left inside it, false
  // gives a program with arguments and no URL.
  EXPECT_EQ(SshLaunch::plan("dev@vm1:2222", true)->url, "ssh://dev@vm1:2222");
  const auto direct = *SshLaunch::plan("dev@vm1:2222", false);
  EXPECT_FALSE(direct.url);
  EXPECT_EQ(direct.program, "x-terminal-emulator");
  // ssh takes its port through -p, so dev@vm1:2222 is split into 2222 and dev@vm1. The -- ends the
  // options, so what follows can only be the destination. Without a port the -p pair is left out,
  // as the next case shows.
  EXPECT_EQ(direct.arguments, (std::vector<std::string>{"-e", "ssh", "-p", "2222", "--", "dev@vm1"}));
  EXPECT_EQ(SshLaunch::plan("vm1", false)->arguments, (std::vector<std::string>{"-e", "ssh", "--", "vm1"}));
  EXPECT_EQ(SshLaunch::copyCommand("dev@vm1"), "ssh dev@vm1");
}

namespace {

// Varies only the fields that transcriptText reads. The optional ones default to nullopt and not
// to an empty string, because transcriptText asks whether they are present: even an empty tool
// name would hide a user message.
MessageSnapshot message(std::string type, std::string text, bool toolUse = false,
                        std::optional<std::string> toolName = std::nullopt,
                        std::optional<std::string> summary = std::nullopt,
                        std::optional<std::string> result = std::nullopt) {
  MessageSnapshot::Fields f;
  // Static, so the count runs on between calls and each message gets its own ID: m1, m2 and so on.
  static int next = 0;
  f.messageID = "m" + std::to_string(++next);
  f.conversationID = "c1";
  f.vmName = "vm1";
  f.type = std::move(type);
  f.displayText = std::move(text);
  f.isToolUse = toolUse;
  f.toolName = std::move(toolName);
  f.toolInputSummary = std::move(summary);
  f.toolResultText = std::move(result);
  return MessageSnapshot(std::move(f));
}

}  // namespace

TEST(TranscriptTextOfMessages, GoldenConversation) {
  // These twelve messages give six blocks. The first agent message gives two of them, its text
  // before its command. Types are compared with case, so "User" and "Agent" are skipped just like
  // "system".
  const std::vector<MessageSnapshot> messages = {
      message("system", "You are Drevan."),
      message("user", "Fix the login test.\n"),
      message("agent", "Looking at it.", true, "bash", "npm test -- login"),
      message("user", "ok", false, "bash", std::nullopt, "PASS login"),         // a tool result
      message("user", "hidden", false, std::nullopt, std::nullopt, "result"),   // also a tool result
      message("agent", "", true, "bash", "git diff"),                           // only the command
      message("agent", "Not a tool.", false, std::nullopt, "ignored summary"),  // no "$" block
      message("agent", "", true, "bash"),                                       // nothing at all
      message("User", "wrong case"),
      message("Agent", "wrong case"),
      message("user", ""),
      message("agent", "Done: the **test** passes."),
  };
  // The user's text ends in a newline of its own, which is kept, so three newlines stand before
  // the next block instead of the usual two.
  const std::string golden =
      "You:\nFix the login test.\n"
      "\n\n"
      "Drevan:\nLooking at it."
      "\n\n"
      "$ npm test -- login"
      "\n\n"
      "$ git diff"
      "\n\n"
      "Drevan:\nNot a tool."
      "\n\n"
      "Drevan:\nDone: the **test** passes.";
  EXPECT_EQ(transcriptText(messages), golden);
  // An empty list and a list whose messages are all skipped give the same empty string, with no
  // separator.
  EXPECT_EQ(transcriptText(std::vector<MessageSnapshot>{}), "");
  EXPECT_EQ(transcriptText({message("system", "x"), message("user", "")}), "");
}

// ---- Router ----

TEST(CommandRouterSlots, NewestRegistrantWinsInAnyOrder) {
  const QUuid a = QUuid::createUuid();
  const QUuid b = QUuid::createUuid();
  // Each case: the steps in order; "A+"/"B+" register, "A-"/"B-" unregister; the owner left at the end.
  struct Case {
    std::vector<std::string> steps;
    std::optional<QUuid> owner;
  };
  // Registering replaces the current owner, and unregistering clears the slot only for the owner
  // it holds. In A+, B+, A- the last step finds B there and changes nothing. In A+, B+, B- the
  // slot ends empty instead of going back to A, so a replaced registration is not remembered.
  const std::vector<Case> cases = {
      {{"A+", "B+", "A-"}, b},       // old feed goes after the new one came
      {{"A+", "A-", "B+"}, b},       // old feed goes first
      {{"A+", "B+", "B-"}, std::nullopt},
      {{"A-"}, std::nullopt},        // unregistering an empty slot
      {{"A+", "B-"}, a},             // another owner's unregistration leaves the slot
      {{"B+", "A+", "B-", "A-"}, std::nullopt},
  };
  for (const auto& c : cases) {
    CommandRouter router;
    VMActions va;
    for (const auto& step : c.steps) {
      const QUuid who = step[0] == 'A' ? a : b;
      if (step[1] == '+') {
        // Each step is applied to a command slot and to the VM actions, because both have to
        // follow the same ownership rule.
        router.setSlot(commands::newChatInVM, who, [] {});
        va.owner = who;
        router.vm.setAlways(va);
      } else {
        router.unregister(commands::newChatInVM, who);
        router.unregisterVM(who);
      }
    }
    const auto& slot = router.peekSlot(commands::newChatInVM);
    // An empty slot is turned into nullopt, so one comparison covers both the owned and the empty
    // outcome.
    EXPECT_EQ(slot ? slot->owner : std::optional<QUuid>(), c.owner);
    const auto& vm = router.vm.peek();
    EXPECT_EQ(vm ? std::optional<QUuid>(vm->owner) : std::optional<QUuid>(), c.owner);
  }
}

TEST(CommandRouterSlots, NotificationsNewChatAndChosenFocus) {
  CommandRouter router;
  int notified = 0;
  // Takes any callable, since each block below observes a different read. All of them add to the
  // same counter.
  auto follow = [&](auto read) {
    return platform::trackObservation(read, [&] { ++notified; });
  };
  {
    auto handle = follow([&] { (void)router.slot(commands::newTab); });
    router.unregister(commands::newTab, QUuid::createUuid());  // empty: nobody hears
    EXPECT_EQ(notified, 0);
  }
  {
    auto handle = follow([&] { (void)router.chosenChatFocus(); });
    router.setChosenChatFocus(std::nullopt);  // equal to the empty start
    EXPECT_EQ(notified, 0);
    router.setChosenChatFocus("tab-1");
    EXPECT_EQ(notified, 1);
  }
  {
    // The focus is still tab-1 from the block before, so setting it again is no change. The
    // counter stood at 1 and has to start from zero for this check.
    notified = 0;
    auto handle = follow([&] { (void)router.chosenChatFocus(); });
    router.setChosenChatFocus("tab-1");
    EXPECT_EQ(notified, 0);
  }
  std::vector<std::string> ran;
  // With neither new chat slot set there is no action to call, so the result has to be tested
  // first.
  EXPECT_FALSE(newChatAction(router));
  const QUuid feed = QUuid::createUuid();
  const QUuid detail = QUuid::createUuid();
  router.setSlot(commands::newChatInWindow, feed, [&] { ran.push_back("feed"); });
  newChatAction(router)();
  // With both slots filled, the VM one takes precedence. Removing it brings the window's action
  // back, because these are two separate slots and not two owners of one. The action is fetched
  // again before each call to pick up the change.
  router.setSlot(commands::newChatInVM, detail, [&] { ran.push_back("vm"); });
  newChatAction(router)();
  router.unregister(commands::newChatInVM, detail);
  newChatAction(router)();
  EXPECT_EQ(ran, (std::vector<std::string>{"feed", "vm", "feed"}));
}

TEST(CommandRouterSlots, CommandsAreKeptApartByTheirIdsAndAnUnsetOneIsHeardOnceSet) {
  CommandRouter router;
  constexpr CommandID first{"test-first"};
  constexpr CommandID second{"test-second"};
  int notified = 0;
  // A read of a command nobody registered yet hears its first registration, and only its own.
  auto handle = platform::trackObservation([&] { (void)router.slot(first); }, [&] { ++notified; });
  const QUuid owner = QUuid::createUuid();
  std::vector<std::string> ran;
  router.setSlot(second, owner, [&] { ran.push_back("second"); });
  EXPECT_EQ(notified, 0);
  EXPECT_FALSE(router.peekSlot(first));
  // The result tells whether a handler ran. The final list has just two entries, so this attempt
  // added none.
  EXPECT_FALSE(router.run(first));
  router.setSlot(first, owner, [&] { ran.push_back("first"); });
  EXPECT_EQ(notified, 1);
  // The same name is the same command, whichever CommandID value names it.
  EXPECT_TRUE(router.run(CommandID{"test-second"}));
  EXPECT_TRUE(router.run(first));
  // One owner holds both commands, so this shows that unregistering goes by command as well as by
  // owner: second has to stay.
  router.unregister(first, owner);
  EXPECT_FALSE(router.peekSlot(first));
  ASSERT_TRUE(router.peekSlot(second));
  EXPECT_EQ(ran, (std::vector<std::string>{"second", "first"}));
}

TEST(CommandRouterSlots, CurrentValuesAreKeptByTheirType) {
  // Conversation and Page have the same shape on purpose: only the type can tell their values
  // apart.
  struct Conversation {
    int id = 0;
  };
  struct Page {
    int id = 0;
  };
  CommandRouter router;
  EXPECT_EQ(router.current<Conversation>().peek(), nullptr);
  int notified = 0;
  // The read happens while no conversation is set, and the first one set later still has to reach
  // it.
  auto handle =
      platform::trackObservation([&] { (void)router.current<Conversation>().get(); }, [&] { ++notified; });
  // A value of another type must not wake the conversation's reader.
  router.current<Page>().set(std::make_shared<Page>(Page{2}));
  EXPECT_EQ(notified, 0);
  const auto conversation = std::make_shared<Conversation>(Conversation{1});
  router.current<Conversation>().set(conversation);
  EXPECT_EQ(notified, 1);
  // Comparing shared pointers checks identity: the router hands back the very object it was given,
  // not a copy.
  EXPECT_EQ(router.current<Conversation>().peek(), conversation);
  EXPECT_EQ(router.current<Page>().peek()->id, 2);
}
