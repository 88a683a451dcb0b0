#pragma once
// fontconfig's answers for loading a font, shared by every thread of the process.
//
// Each thread of a Qt program keeps font engines of its own, and each engine it loads asks fontconfig twice about the
// font file it found: the configuration's rules applied to a pattern of the file and size (FcConfigSubstitute), then
// the font matched to that pattern for its rendering settings (FcFontMatch). Each answer takes a tenth of a
// millisecond or more, on the thread that waits for it; the main thread of the app loads about ten engines for its
// first window. The answers depend only on the question and the configuration, so this program defines both
// functions itself (the Qt libraries reach them before fontconfig's own) and keeps each answer it got from fontconfig:
// a question asked again, on any thread, gets a copy of the kept answer, equal to what fontconfig would say, value by
// value and binding by binding. A thread that asks first (the font preload, before the first window) answers the
// main thread's questions ahead of it.
//
// Answers are kept per configuration (a new current configuration asks afresh) and dropped when the configuration's
// application fonts or rules change. Until `enable` the functions hand every call straight to fontconfig.

#include <cstddef>
#include <cstdint>

namespace orvek::fontmatch {

// From now on answers are kept and reused, in the whole process.
void enable();

// The answers kept now, and how many questions were answered with a kept one since the start.
struct Counts {
  std::size_t kept = 0;
  std::uint64_t reused = 0;
};
Counts counts();

// Drops every kept answer.
void forget();

}  // namespace orvek::fontmatch
