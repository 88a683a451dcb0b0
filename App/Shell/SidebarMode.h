#pragma once

// What the sidebar of a main window lists: VMs with their chats, or conversations.

namespace orvek {

enum class HomeMode { vms, conversations };

}  // namespace orvek
