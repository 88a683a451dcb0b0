// Runs the calling thread's Qt event loop until a condition holds, for tests that wait on real sockets.
//
// Loopback servers answer on their own threads; the client under test usually runs on the test's (main) thread and
// needs that thread's event loop turning to make progress. pumpUntil turns it until `done()` is true or the real-time
// limit passes (a safety net against hangs, not a timing assertion). It never sleeps: it waits for events.
#pragma once

#include <functional>

namespace testsupport {

// True when `done()` became true, false when the limit passed first.
bool pumpUntil(const std::function<bool()>& done, int limitMs = 10000);

// Runs already posted events of the calling thread (several rounds, without waiting for new ones).
void pumpPending();

}  // namespace testsupport
