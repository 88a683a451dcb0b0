// The allocator's settings, made before main in every program that links mimalloc (orvek_allocator compiles this
// file into each of them).
//
// mimalloc hands the pages of freed spans back to the system once they have lain unused for its decommit delay,
// checked as the thread next allocates. Its default, 25 ms, is shorter than the work that comes between two parses of
// a long text on one thread (a streamed reply parsed again, a transcript's other long messages): each parse of a
// long text then maps its lists and strings afresh, a page fault per 4 KB (in the Markdown benchmark's passes over
// one long text, some 4,500 a pass against none). A quarter of a second keeps them for the next such parse; what an
// app at rest keeps is released as before (Platform/FreedMemory.h). MIMALLOC_DECOMMIT_DELAY set in the environment
// still decides.

#include <mimalloc.h>

#include <cstdlib>

namespace {

constexpr long kDecommitDelayMs = 250;

__attribute__((constructor)) void setAllocatorOptions() {
  if (!std::getenv("MIMALLOC_DECOMMIT_DELAY")) mi_option_set(mi_option_decommit_delay, kDecommitDelayMs);
}

}  // namespace
