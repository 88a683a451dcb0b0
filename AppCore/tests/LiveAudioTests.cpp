// Call audio: route decisions, the choice kept after a route change, the setup steps and the error descriptions;
// and the route values that cross the transport interface.

#include <gtest/gtest.h>

#include <stdexcept>

#include "AppCore/LiveAudio.h"
#include "AppCore/LiveCallTransport.h"

using namespace orvek;

namespace {

using Choice = LiveRouteChoice;
using Port = LiveAudioPort;

// The last value, `usb-1`, is the id that a `Device` choice is looked up by; the first two are
// descriptive.
const Port headset{Port::External{"Headphones", "Headset", "usb-1"}};
const Port mic{Port::BuiltInMic{}};
const Port speaker{Port::Speaker{}};
const Port receiver{Port::Receiver{}};

TEST(LiveAudioRouting, DecisionTable) {
  struct Case {
    Choice choice;
    std::vector<Port> outputs, inputs;
    LiveRouteDecision expected;
  };
  // Expected values are the speaker flag and the input to prefer. A chosen device counts when it
  // is among the inputs: `usb-1` there gives {false, "usb-1"} even while the speaker is the
  // output. Otherwise the automatic rule applies, which sets the flag when the output is the
  // speaker and clears it for a headset.
  const std::vector<Case> cases = {
      {{Choice::Speaker{}}, {headset}, {headset}, {true, std::nullopt}},
      {{Choice::Receiver{}}, {receiver}, {mic}, {false, "built-in-mic"}},
      {{Choice::Device{"usb-1"}}, {speaker}, {headset}, {false, "usb-1"}},
      {{Choice::Device{"usb-1"}}, {headset}, {mic}, {false, std::nullopt}},  // only an output: as automatic
      {{Choice::Device{"usb-1"}}, {speaker}, {mic}, {true, std::nullopt}},
      {{Choice::Automatic{}}, {headset}, {mic}, {false, std::nullopt}},
      {{Choice::Automatic{}}, {speaker}, {mic}, {true, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LiveAudioRouting::decide(c.choice, c.outputs, c.inputs), c.expected) << c.choice.id();
  }
}

TEST(LiveAudioRouting, ChoiceAfterARouteChange) {
  using R = LiveAudioRouting::ChangeReason;
  struct Case {
    R reason;
    Choice current;
    std::vector<Port> available;
    Choice expected;
  };
  // A new device resets any choice shown here to automatic, even one that names the device still
  // present. A lost device resets the choice only if it was the one chosen: the receiver has no
  // device id to miss, so it survives an empty list. Other reasons leave the choice alone, even
  // when its device is not available.
  const std::vector<Case> cases = {
      {R::newDevice, {Choice::Speaker{}}, {headset}, {Choice::Automatic{}}},
      {R::newDevice, {Choice::Device{"usb-1"}}, {headset}, {Choice::Automatic{}}},
      {R::deviceGone, {Choice::Device{"usb-1"}}, {headset}, {Choice::Device{"usb-1"}}},
      {R::deviceGone, {Choice::Device{"usb-1"}}, {speaker}, {Choice::Automatic{}}},
      {R::deviceGone, {Choice::Receiver{}}, {}, {Choice::Receiver{}}},
      {R::other, {Choice::Device{"gone"}}, {}, {Choice::Device{"gone"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LiveAudioRouting::updatedChoice(c.reason, c.current, c.available), c.expected) << c.current.id();
  }
}

TEST(LiveAudioSetup, TolerableFailuresContinueAndTheFirstEssentialOneEndsTheRun) {
  std::vector<std::string> ran, logs;
  // The flag in each step says whether its failure ends the run. The lambdas hold references to
  // `ran`, so it must outlive `steps`.
  const std::vector<LiveAudioSetup::Step> steps = {
      {"A", true, [&] { ran.push_back("A"); }},
      {"B", false, [&] { ran.push_back("B"); throw LiveAudioDomainError("gst-core-error-quark", 3, "x"); }},
      {"C", true, [&] { ran.push_back("C"); throw LiveAudioDomainError("NSOSStatusErrorDomain", -50, "y"); }},
      {"D", true, [&] { ran.push_back("D"); }},
  };
  const auto failure = LiveAudioSetup::run(steps, [&](const std::string& line) { logs.push_back(line); });
  // `B` fails and is passed over, `C` fails and stops the run, so `D` is not reached. This has to
  // be checked before the second run below, which appends to `ran` again.
  EXPECT_EQ(ran, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(logs, (std::vector<std::string>{"audio setup step B failed (continuing): gst-core-error-quark 3",
                                            "audio setup step C failed: OSStatus -50"}));
  // Domain and code make up the description; the error's own message, `y`, does not appear.
  EXPECT_EQ(failure, (LiveAudioSetup::Failure{"C", "OSStatus -50"}));
  // Neither step fails, so there is nothing to log and no callback is needed.
  EXPECT_EQ(LiveAudioSetup::run({steps[0], steps[3]}, {}), std::nullopt);
}

TEST(LiveAudioSetup, Descriptions) {
  // The OSStatus domain is shortened to a readable name, while others are printed as they are.
  // Exceptions without a domain are described by `what()`.
  EXPECT_EQ(LiveAudioSetup::describe("NSOSStatusErrorDomain", -50), "OSStatus -50");
  EXPECT_EQ(LiveAudioSetup::describe("gst-resource-error-quark", 2), "gst-resource-error-quark 2");
  EXPECT_EQ(LiveAudioSetup::describe(std::make_exception_ptr(std::runtime_error("no mic"))), "no mic");
  EXPECT_TRUE(LiveAudioDomainError::isAudioDomain("gst-resource-error-quark"));
  EXPECT_FALSE(LiveAudioDomainError::isAudioDomain("orvek.api"));
}

TEST(LiveCallTransportValues, RoutesOptionsAndErrors) {
  using Kind = LiveAudioRoute::ExternalKind;
  const LiveAudioRoute car{LiveAudioRoute::External{"Car", Kind::car}};
  // Same name, different kind: the kind takes part in equality, so code that compares routes
  // notices the change.
  const LiveAudioRoute carAsOther{LiveAudioRoute::External{"Car", Kind::other}};
  EXPECT_NE(car, carAsOther);
  EXPECT_EQ(LiveAudioRoute::speaker(), LiveAudioRoute::speaker());
  EXPECT_NE(LiveAudioRoute::speaker(), LiveAudioRoute::receiver());
  EXPECT_EQ(car.label(), "Car");
  EXPECT_EQ(LiveAudioRoute::speaker().label(), "Speaker");
  EXPECT_EQ(LiveAudioRoute::receiver().label(), "iPhone");
  const LiveRouteOption a{{Choice::Device{"u1"}}, car};
  const LiveRouteOption b{{Choice::Device{"u1"}}, LiveAudioRoute::speaker()};
  // The id comes from the choice alone. If the route behind a choice changes, the option keeps its
  // id but no longer compares equal.
  EXPECT_EQ(a.id(), b.id());
  EXPECT_NE(a, b);
  EXPECT_EQ(LiveRouteOption({Choice::Automatic{}}, car).id(), "automatic");
  EXPECT_STREQ(LiveCallTransportError("Bad fixture answer").what(), "Bad fixture answer");
}

}  // namespace
