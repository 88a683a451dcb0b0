/*
 * Reports blocking calls made on the main thread and passes notification work to a replaceable
 * notification centre. check is the probe: it ignores other threads and suppressed scopes, hands a
 * violation to an installed ScopedCapture, and logs it with a short stack otherwise. For
 * notifications, each coroutine wraps one centre call in a start function, and the wrapped call's
 * outcome resumes the continuation that the coroutine awaits. The capture list, the stack source
 * and the centre are process-wide, each behind its own mutex.
 */
#include "App/Networking/BlockingIPC.h"

#include <execinfo.h>

#include <cstdlib>
#include <string>

#include "Platform/BundleInfo.h"
#include "Platform/Logging.h"
#include "Platform/SerialExecutor.h"

namespace orvek::BlockingIPC {

namespace {

// Read and written on the main thread only.
int suppressionDepth = 0;

struct CaptureSlot {
  std::mutex mutex;
  std::shared_ptr<std::vector<Violation>> list;  // absent unless a ScopedCapture is installed
};

CaptureSlot& captureSlot() {
  static auto* slot = new CaptureSlot();
  return *slot;
}

struct StackSlot {
  std::mutex mutex;
  CallStackSource source;
};

StackSlot& stackSlot() {
  static auto* slot = new StackSlot();
  return *slot;
}

const platform::Logger& logger() {
  static const platform::Logger log(platform::BundleInfo::identifier(), "BlockingIPC");
  return log;
}

// The calling thread's stack: the caller of this function first.
std::vector<std::string> realCallStack() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  std::vector<std::string> symbols;
  if (count <= 1) return symbols;
  char** names = ::backtrace_symbols(frames, count);
  if (!names) return symbols;
  for (int i = 1; i < count; ++i) symbols.emplace_back(names[i]);
  // backtrace_symbols returns one allocated block, so the array is freed but the strings in it are
  // not freed one by one.
  std::free(names);
  return symbols;
}

std::vector<std::string> callStack() {
  CallStackSource source;
  {
    // Copied under the lock and called outside it, so a source may call setCallStackSource without
    // a deadlock.
    std::lock_guard lock(stackSlot().mutex);
    source = stackSlot().source;
  }
  return source ? source() : realCallStack();
}

// The last two components of a source path: "App/Networking/X.cpp" -> "Networking/X.cpp".
std::string fileIdentifier(const char* file) {
  std::string_view path = file ? file : "";
  const auto last = path.rfind('/');
  // A bare name stays as it is, and so does /X.cpp: with the slash at 0, last - 1 would wrap round
  // and the next search would cover the whole path.
  if (last == std::string_view::npos || last == 0) return std::string(path);
  const auto previous = path.rfind('/', last - 1);
  return std::string(previous == std::string_view::npos ? path : path.substr(previous + 1));
}

constexpr std::size_t kStackLines = 12;

}  // namespace

std::string Violation::text() const { return operation + " on main thread (" + file + ":" + std::to_string(line) + ")"; }

void check(std::string_view operation, const char* file, unsigned line) {
  // Must come first: suppressionDepth has no lock, so only the main thread may go on to read it.
  if (!platform::isMainThread()) return;
  if (suppressionDepth != 0) return;
  const std::string fileText = fileIdentifier(file);
  {
    auto& slot = captureSlot();
    std::lock_guard lock(slot.mutex);
    // A captured violation is not logged as well. The list is changed under the slot's mutex, the
    // same one that violations() takes to copy it.
    if (slot.list) {
      slot.list->push_back({std::string(operation), fileText, line});
      return;
    }
  }
  // The first entry is this function itself.
  const std::vector<std::string> stack = callStack();
  std::string joined;
  // Entry 0 is skipped and entries 1 to 12 are kept, so a stack of 20 gives 12 lines and a stack
  // of 5 gives 4.
  for (std::size_t i = 1; i < stack.size() && i <= kStackLines; ++i) {
    if (!joined.empty()) joined += '\n';
    joined += stack[i];
  }
  logger().error("Blocking IPC on the main thread: " + std::string(operation) + " at " + fileText + ":" +
                 std::to_string(line) +
                 ". This blocks the event loop and risks a hang or deadlock. Move it to a background executor.\n" +
                 joined);
}

namespace detail {

// A depth instead of a flag, so that leaving an inner scope does not end an outer one. Each enter
// needs its leave, both on the main thread.
void enterSuppression() { ++suppressionDepth; }
void leaveSuppression() { --suppressionDepth; }

}  // namespace detail

ScopedCapture::ScopedCapture() : mine_(std::make_shared<std::vector<Violation>>()) {
  auto& slot = captureSlot();
  std::lock_guard lock(slot.mutex);
  // Takes over from any capture already installed, which receives nothing until this one ends.
  previous_ = std::exchange(slot.list, mine_);
}

ScopedCapture::~ScopedCapture() {
  auto& slot = captureSlot();
  std::lock_guard lock(slot.mutex);
  // Puts back what the constructor found, so nested captures must end in reverse order.
  slot.list = std::move(previous_);
}

std::vector<Violation> ScopedCapture::violations() const {
  std::lock_guard lock(captureSlot().mutex);
  return *mine_;
}

// Hands back the previous source so the caller can restore it. An empty source brings back the
// real stack.
CallStackSource setCallStackSource(CallStackSource source) {
  std::lock_guard lock(stackSlot().mutex);
  return std::exchange(stackSlot().source, std::move(source));
}

// ---------------------------------------------------------------------------------------------------------------
// Notification queue

namespace {

struct CentreSlot {
  std::mutex mutex;
  std::shared_ptr<UserNotificationCenter> installed;
  std::shared_ptr<UserNotificationCenter> fallback;
};

CentreSlot& centreSlot() {
  static auto* slot = new CentreSlot();
  return *slot;
}

std::shared_ptr<UserNotificationCenter> currentCentre() {
  auto& slot = centreSlot();
  std::lock_guard lock(slot.mutex);
  // An installed centre wins. The D-Bus one is made only when first needed without it, and is then
  // kept for later use.
  if (slot.installed) return slot.installed;
  if (!slot.fallback) slot.fallback = std::make_shared<DBusNotificationCenter>();
  return slot.fallback;
}

}  // namespace

platform::Executor& notificationQueue() {
  // Never destroyed: work may still be queued while the process ends.
  static auto* queue = new platform::SerialExecutor(std::string(platform::kBundleIdentifier) + ".notification-ipc");
  return *queue;
}

void onNotificationQueue(std::function<void(UserNotificationCenter&)> body) {
  notificationQueue().post([body = std::move(body)] {
    // Looked up when the job runs, not when it is posted, so a centre set in between is used. The
    // local pointer keeps it alive until body returns, even if it is replaced meanwhile.
    auto centre = currentCentre();
    body(*centre);
  });
}

std::shared_ptr<UserNotificationCenter> setNotificationCenter(std::shared_ptr<UserNotificationCenter> centre) {
  auto& slot = centreSlot();
  std::lock_guard lock(slot.mutex);
  // Setting null returns to the fallback centre.
  return std::exchange(slot.installed, std::move(centre));
}

void addNotificationRequest(UserNotificationCenter& centre, const NotificationRequest& request,
                            std::function<void(std::optional<NotificationError>)> completion) {
  centre.add(request, std::move(completion));
}

void addNotificationRequestAsync(UserNotificationCenter& centre, const NotificationRequest& request,
                                 NotificationContinuation<void> continuation) {
  centre.add(request, [continuation](std::optional<NotificationError> error) mutable {
    // The error reaches the waiting coroutine as an exception, and its absence as a plain return.
    if (error) {
      continuation.resumeThrowing(std::make_exception_ptr(*error));
    } else {
      continuation.resume();
    }
  });
}

void notificationAuthorizationStatus(UserNotificationCenter& centre,
                                     NotificationContinuation<NotificationAuthorizationStatus> continuation) {
  centre.getNotificationSettings(
      [continuation](NotificationSettings settings) mutable { continuation.resume(settings.authorizationStatus); });
}

void removeDeliveredNotifications(UserNotificationCenter& centre, const std::vector<std::string>& identifiers,
                                  NotificationContinuation<void> continuation) {
  centre.removeDeliveredNotifications(identifiers);
  // The centre call takes no callback, so the continuation is resumed by hand once it returns;
  // without that the waiting coroutine would not go on.
  continuation.resume();
}

void requestNotificationAuthorization(UserNotificationCenter& centre, NotificationAuthorizationOptions options,
                                      NotificationContinuation<bool> continuation) {
  centre.requestAuthorization(options, [continuation](bool granted, std::optional<NotificationError> error) mutable {
    // A refusal without an error is a normal result, false; only an error throws.
    if (error) {
      continuation.resumeThrowing(std::make_exception_ptr(*error));
    } else {
      continuation.resume(granted);
    }
  });
}

QCoro::Task<bool> requestAuthorization(NotificationAuthorizationOptions options) {
  std::function<void(UserNotificationCenter&, NotificationContinuation<bool>)> start =
      [options](UserNotificationCenter& centre, NotificationContinuation<bool> continuation) {
        requestNotificationAuthorization(centre, options, std::move(continuation));
      };
  co_return co_await withNotificationContinuation<bool>("requestAuthorization(options:)", std::move(start));
}

QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() {
  std::function<void(UserNotificationCenter&, NotificationContinuation<NotificationAuthorizationStatus>)> start =
      [](UserNotificationCenter& centre, NotificationContinuation<NotificationAuthorizationStatus> continuation) {
        notificationAuthorizationStatus(centre, std::move(continuation));
      };
  co_return co_await withNotificationContinuation<NotificationAuthorizationStatus>("authorizationStatus()",
                                                                                   std::move(start));
}

QCoro::Task<void> add(NotificationRequest request) {
  std::function<void(UserNotificationCenter&, NotificationContinuation<void>)> start =
      [request = std::move(request)](UserNotificationCenter& centre, NotificationContinuation<void> continuation) {
        addNotificationRequestAsync(centre, request, std::move(continuation));
      };
  co_await withNotificationContinuation<void>("add(_:)", std::move(start));
}

QCoro::Task<void> removeDeliveredNotifications(std::vector<std::string> identifiers) {
  std::function<void(UserNotificationCenter&, NotificationContinuation<void>)> start =
      [identifiers = std::move(identifiers)](UserNotificationCenter& centre,
                                             NotificationContinuation<void> continuation) {
        // Three arguments pick the overload above that resumes the continuation, not this
        // coroutine.
        removeDeliveredNotifications(centre, identifiers, std::move(continuation));
      };
  co_await withNotificationContinuation<void>("removeDeliveredNotifications(withIdentifiers:)", std::move(start));
}

}  // namespace orvek::BlockingIPC
