#pragma once

// Thread names as the kernel keeps them (at most 15 bytes): what ps, top, a debugger and the profiler show.
//
//   platform::nameCurrentThread("conversation-model-background");  // shown as "conv-mode-backg"
//   platform::threadNameOf(tid);                                    // "QDBusConnection"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::size_t kThreadNameLimit = 15;

// `name` made to fit the kernel's 15 bytes: the app's reverse-domain prefix ("dev.orvek.app.") dropped, then its
// longest words shortened in turn (each keeps at least 3 characters), then cut when still too long.
std::string shortThreadName(std::string_view name);
// Names the calling thread with shortThreadName(name).
void nameCurrentThread(std::string_view name);
// The kernel's name of the thread `tid` of this process; empty when there is no such thread (any more).
std::string threadNameOf(std::uint64_t tid);

}  // namespace platform
