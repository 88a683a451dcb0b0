// The transcript's calendar follows the system's time zone while the screen observes changes.

#include <gtest/gtest.h>

#include <QtCore/QTimeZone>

#include "ConversationAgentServer.h"
#include "Platform/SystemTimeZoneWatcher.h"

using namespace orvek;

namespace {

// Sets the TZ variable for one test and puts the old value back.
class ScopedZoneVariable {
 public:
  explicit ScopedZoneVariable(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
    qputenv("TZ", zone);
  }
  ~ScopedZoneVariable() {
    if (had_) {
      qputenv("TZ", old_);
    } else {
      qunsetenv("TZ");
    }
  }
  void set(const char* zone) { qputenv("TZ", zone); }

 private:
  bool had_;
  QByteArray old_;
};

class ChannelTimeZoneTest : public convtest::ChannelModelFixture {};

TEST_F(ChannelTimeZoneTest, AZoneChangeRebuildsTheCalendarOfTheTranscript) {
  ScopedZoneVariable zone("Europe/Paris");
  storeMessages("c1", numberedMessages("c1", 1, 3));
  agent.addMessages("c1", numberedMessages("c1", 1, 3));
  auto model = makeModel(std::nullopt, true);
  model->selectConversation("c1", false);
  ASSERT_TRUE(settle([&] { return shownIDs(*model).size() == 3; }));
  model->startObserving();
  EXPECT_EQ(model->transcript().derivation().params().calendar.timeZone.id(), QByteArray("Europe/Paris"));

  zone.set("Asia/Tokyo");
  const auto rows = model->transcript().rowsGeneration.peek();
  platform::SystemTimeZoneWatcher::post();
  EXPECT_EQ(model->transcript().derivation().params().calendar.timeZone.id(), QByteArray("Asia/Tokyo"));
  EXPECT_GT(model->transcript().rowsGeneration.peek(), rows);

  // After the screen stops observing, a change is not followed.
  model->stopObserving();
  zone.set("America/New_York");
  platform::SystemTimeZoneWatcher::post();
  EXPECT_EQ(model->transcript().derivation().params().calendar.timeZone.id(), QByteArray("Asia/Tokyo"));
}

}  // namespace
