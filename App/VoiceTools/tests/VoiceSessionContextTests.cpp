// The session's instructions and transcription hint made from its context.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "App/Voice/VoiceSettings.h"
#include "App/VoiceTools/VoiceContext.h"
#include "Platform/Text.h"
#include "TestSupport/ScratchDefaults.h"
#include "App/VoiceTools/VoiceToolHandlers.h"

using namespace orvek::VoiceToolHandlers;
using namespace orvek;

namespace {

using orvek::VoiceContext;

// Builds VoiceContext values by hand and compares the text that sessionInstructions and
// transcriptionPromptHint make from them. The instruction tests strip the base prompt with
// tailParagraphs and then check the remaining paragraphs by position: VMs, voice, speed and, when
// there are any, preferences. The hint tests look at the hint as a whole, because its length limit
// matters as much as its names. vmsNamed and numbered supply the input lists, and the tests share
// no state.
std::vector<orvek::VMListItem> vmsNamed(const std::vector<std::string>& names) {
  std::vector<orvek::VMListItem> vms;
  for (const auto& name : names) {
    // Only the name is set, so the VMs are alike in every other field. The 30-VM case then expects
    // them in list order, vm1 first.
    orvek::VMListItem vm;
    vm.vmName = name;
    vms.push_back(vm);
  }
  return vms;
}

// Counts from 1 without padding: prefix "vm" and count 3 give vm1, vm2, vm3. A count of 0 gives an
// empty list.
std::vector<std::string> numbered(const std::string& prefix, int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

// The paragraphs of the instructions after the base prompt.
std::vector<std::string> tailParagraphs(const std::string& instructions) {
  const auto& base = orvek::voiceAssistantBasePrompt();
  // EXPECT and not ASSERT, because GoogleTest's ASSERT macros can only be used in functions that
  // return void.
  EXPECT_TRUE(instructions.starts_with(base + "\n\n"));
  std::vector<std::string> out;
  // The 2 skips the blank line that separates the base prompt from the first paragraph after it.
  std::string rest = instructions.substr(base.size() + 2);
  std::size_t start = 0;
  while (true) {
    const auto end = rest.find("\n\n", start);
    // The last paragraph has no separator behind it, so it is taken up to the end of the string
    // before the loop stops. Text without any separator comes back as one paragraph, so the result
    // is never empty.
    out.push_back(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return out;
}

TEST(VoiceSessionContext, InstructionParagraphsFollowTheContext) {
  struct Case {
    const char* name;
    std::optional<std::string> email;
    std::vector<std::string> vms;
    std::vector<std::string> recent;
    std::string vmParagraph;
  };
  const auto thirty = numbered("vm", 30);
  const auto twelve = numbered("recent", 12);
  // The count covers all VMs while the names stop at ten, so 30 VMs give "VM count: 30" with vm1
  // to vm10. In the last row the recent names replace the VM names altogether, although none of
  // them is in the VM list.
  const std::vector<Case> cases{
      {"no VMs, no e-mail", std::nullopt, {}, {}, "The user has no VMs right now."},
      {"an e-mail is never sent", std::string("sam@example.com"), {"a"}, {},
       "VM count: 1. Most recently active VMs (newest first): a."},
      {"30 VMs name the first 10", std::nullopt, thirty, {},
       "VM count: 30. Most recently active VMs (newest first): vm1, vm2, vm3, vm4, vm5, vm6, vm7, vm8, vm9, vm10."},
      {"12 recent names give the first 10 in order", std::nullopt, thirty, twelve,
       "VM count: 30. Most recently active VMs (newest first): recent1, recent2, recent3, recent4, recent5, recent6, "
       "recent7, recent8, recent9, recent10."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceContext context;
    context.userEmail = c.email;
    context.vms = vmsNamed(c.vms);
    context.recentVMNames = c.recent;
    const auto text = context.sessionInstructions();
    // Neither the label nor the bare address may appear, so an e-mail sent under some other label
    // would fail too.
    EXPECT_EQ(text.find("Signed-in user"), std::string::npos);
    EXPECT_EQ(text.find("sam@example.com"), std::string::npos);
    const auto paragraphs = tailParagraphs(text);
    // VMs, voice and speed, in that order. ASSERT ends the test here if one is missing, before the
    // indexing below could run past the end.
    ASSERT_EQ(paragraphs.size(), 3u);
    EXPECT_EQ(paragraphs[0], c.vmParagraph);
    // The context has no settings in this test, so the voice named is the default, cedar.
    EXPECT_EQ(paragraphs[1],
              "Current TTS voice: cedar. Voice switching reconnects the session and drops conversational context; "
              "confirm before switching.");
  }
}

TEST(VoiceSessionContext, StoredVoiceSpeedAndPreferences) {
  // The settings and the context work on the same store, so what the test writes through one is
  // read through the other. scratch is declared first and so destroyed last, after both of its
  // users.
  testsupport::ScratchDefaults scratch;
  auto& defaults = scratch.defaults();
  orvek::VoiceSettings settings(defaults);
  VoiceContext context;
  context.settings = &defaults;
  struct Case {
    double speed;
    const char* text;
  };
  // The expected texts match two significant digits: 1.25 lies exactly halfway and goes to the
  // even 1.2, while 0.75 and 0.25 need no more than two digits.
  for (const auto& c : {Case{1.0, "1"}, Case{0.75, "0.75"}, Case{1.25, "1.2"}, Case{0.25, "0.25"}}) {
    // The speed is read from the store at each call of sessionInstructions, so one context serves
    // the whole loop.
    defaults.set(std::string(orvek::VoiceSettings::speedKey), c.speed);
    const auto paragraphs = tailParagraphs(context.sessionInstructions());
    ASSERT_EQ(paragraphs.size(), 3u) << c.text;  // empty preferences add none
    EXPECT_EQ(paragraphs[2], std::string("Current TTS speed: ") + c.text +
                                 "× (range 0.25–1.5; 1.0× is normal). Speed changes persist and take effect between "
                                 "turns without reconnecting.");
  }
  settings.setVoice("marin");
  // The text holds a single line feed, which tailParagraphs does not split on, so the preferences
  // stay one paragraph, the fourth.
  settings.setUserPreferences("Call me Sam.\nNo small talk.");
  const auto paragraphs = tailParagraphs(context.sessionInstructions());
  ASSERT_EQ(paragraphs.size(), 4u);
  EXPECT_TRUE(paragraphs[1].starts_with("Current TTS voice: marin. "));
  EXPECT_EQ(paragraphs[3],
            "User preferences (standing instructions the user has set previously; honor them this call, do not "
            "modify without explicit consent): Call me Sam.\nNo small talk.");
}

TEST(VoiceSessionContext, BasePromptCarriesItsFixedSentences) {
  const auto& base = orvek::voiceAssistantBasePrompt();
  EXPECT_TRUE(base.starts_with("You are Orvek's hands-free voice assistant. You are efficient, helpful, and "
                               "goal-oriented."));
  // Each sentence is looked for anywhere in the prompt, so their order is not fixed by this test.
  for (const char* heading :
       {"Style (unless countermanded by the user's preferences):", "Reading coding agent output:",
        "Sending messages on the user's behalf (start_conversation, send_message):", "Parallel and background actions:",
        "Creating VMs:", "Navigation:", "Capabilities:", "Context window pressure:", "Internal action discovery:",
        "Do not narrate what you're about to do; just do it.", "When in doubt, err on the side of the user's exact words.",
        "If asked to do something unsupported, say so briefly.", "• Be terse."}) {
    EXPECT_NE(base.find(heading), std::string::npos) << heading;
  }
  // A loose lower bound in bytes: the wording may change, but a prompt that lost a large part of
  // its text fails.
  EXPECT_GT(base.size(), 4000u);
}

TEST(VoiceSessionContext, TranscriptionHintNamesDistinctTrimmedVMs) {
  // This sentence is always present. With no VMs it is the whole hint, without an empty hostnames
  // sentence behind it.
  const std::string vocabulary =
      "Vocabulary: Orvek, Orvek.dev, drevan, VM, VMs, conversation, hostname, tag, archive.";
  struct Case {
    const char* name;
    std::vector<std::string> vms;
    std::string expected;
  };
  // Four entries leave two names: "  a \n" is trimmed to a and then counts as a repeat, and the
  // empty name is dropped. The first appearance decides the order.
  const std::vector<Case> cases{
      {"no VMs", {}, vocabulary},
      {"duplicates and blanks", {"a", "  a \n", "", "b"}, vocabulary + " VM hostnames: a, b."},
  };
  for (const auto& c : cases) {
    VoiceContext context;
    context.vms = vmsNamed(c.vms);
    EXPECT_EQ(context.transcriptionPromptHint(), c.expected) << c.name;
  }

  VoiceContext thirty;
  thirty.vms = vmsNamed(numbered("h", 30));
  const auto hint = thirty.transcriptionPromptHint();
  // The full stop directly after h24 shows that it is the last name: of 30 VMs the hint takes 24.
  EXPECT_NE(hint.find("h24."), std::string::npos);
  EXPECT_EQ(hint.find("h25"), std::string::npos);

  // Long names: the text is cut after exactly 480 characters, inside a name.
  VoiceContext longNames;
  // The vocabulary and the hostnames label take 99 characters, 200 x with a comma and a space
  // bring that to 301, so 179 of the y still fit into 480 and no z is reached.
  longNames.vms = vmsNamed({std::string(200, 'x'), std::string(200, 'y'), std::string(200, 'z')});
  const auto cut = longNames.transcriptionPromptHint();
  EXPECT_EQ(cut.size(), 480u);
  EXPECT_EQ(cut.back(), 'y');
  // Characters, not bytes: a cut never splits one.
  VoiceContext wide;
  wide.vms = vmsNamed({std::string(300, 'a'), std::string(100, 'b') + "é" + std::string(100, 'c')});
  const auto wideHint = wide.transcriptionPromptHint();
  // The limit is counted in Unicode scalars. size() counts bytes and gives the same number only
  // for ASCII text.
  EXPECT_EQ(platform::utf8ToScalars(wideHint).size(), 480u);
}

}  // namespace
