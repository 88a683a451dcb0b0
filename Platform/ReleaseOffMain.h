#pragma once

// Letting go of large values (lists of tens of thousands of rows) without paying for it on the main thread.

#include <memory>

namespace platform {

// Frees `value` on a pool thread once this turn of the main event loop has ended: the values handed in during one
// turn go together, so the turn that dropped them (a keystroke's search, a new list) pays neither their freeing nor
// waking a pool thread. The caller passes its last reference; a value someone else still holds lives on with them.
// Without a running application the value is freed on the pool at once.
void releaseOffMain(std::shared_ptr<const void> value);

}  // namespace platform
