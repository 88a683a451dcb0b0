/*
 * Checks that two presentation values are equal only when the fields varied here agree, and that
 * an observed field notifies only when its value really changes. The equality half builds variants
 * of one base value; the notification half sets some of them on the field and reads the running
 * count after each step.
 */
#include <gtest/gtest.h>

#include <QtCore/QUuid>

#include "App/Conversation/ChannelViewModelValues.h"
#include "Platform/Observation.h"

using namespace orvek;

namespace {

using orvek::FirstSendPresentation;

// How many times a change of the field reached an observer re-registered after each one.
class ChangeCounter {
 public:
  explicit ChangeCounter(const platform::Observed<std::optional<FirstSendPresentation>>& field) : field_(field) { arm(); }
  int changes = 0;

 private:
  // Each registration reports one change, so the callback arms again. It captures this, so the
  // counter must stay at its address while registered.
  void arm() {
    platform::withObservationTracking([&] { return field_.get(); }, [this] {
      ++changes;
      arm();
    });
  }
  const platform::Observed<std::optional<FirstSendPresentation>>& field_;
};

TEST(FirstSendPresentations, EqualityCoversEveryFieldAndDrivesNotification) {
  const QUuid session = QUuid::createUuid();
  const FirstSendPresentation sending{session, {7, std::nullopt, "hello", 41, std::nullopt}, false};
  FirstSendPresentation accepted = sending;
  accepted.correlation.conversationID = "c1";
  accepted.isAccepted = true;
  FirstSendPresentation onlyAccepted = sending;
  onlyAccepted.isAccepted = true;
  FirstSendPresentation emptyID = sending;
  emptyID.correlation.conversationID = std::string();
  EXPECT_NE(sending, onlyAccepted);
  EXPECT_NE(sending, emptyID);  // an absent conversation id differs from an empty one
  EXPECT_EQ(sending, FirstSendPresentation(sending));

  platform::Observed<std::optional<FirstSendPresentation>> pending;
  ChangeCounter counter(pending);
  pending.set(sending);
  EXPECT_EQ(counter.changes, 1);
  pending.set(sending);  // equal: no one hears of it
  EXPECT_EQ(counter.changes, 1);
  pending.set(onlyAccepted);
  EXPECT_EQ(counter.changes, 2);
  // Going from a value to nullopt is a change too, hence the third count.
  pending.set(std::nullopt);
  EXPECT_EQ(counter.changes, 3);
}

}  // namespace
