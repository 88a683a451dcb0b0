#pragma once

// Whether a linked file is of a binary kind (database, archive or package, executable or library, disk image), which
// the app downloads and hands to the system instead of showing it. Decided from the name's last extension: a fixed
// list first, then the system's MIME database (an extension it does not know is not binary). Any thread.

#include <string_view>

namespace orvek {

bool isBinaryFileName(std::string_view name);

}  // namespace orvek
