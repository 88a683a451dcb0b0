#pragma once

// A file layer for tests that sits between SQLite's file layers and the system's: it passes everything on, and can
// make a chosen write to a write-ahead log fail, write only part of it, or find the disk full from then on, and hold
// the database file's disk syncs for as long as a test likes. It
// counts the log writes it is handed, so a test can run a workload once to count them, then once per write with that
// write failing.

#include <cstdint>

namespace faultyfiles {

enum class Fault {
  none,
  refused,    // the write fails (an I/O error) and writes nothing; later writes succeed
  shortened,  // the write writes the first half of its bytes, then fails as a short write does; later writes succeed
  diskFull,   // from this write on, every write that would grow the log fails (the disk is full); others succeed
};

// Installs the layer as SQLite's default, over the system's, so that connections opened from now on (and the
// cache's own layer, when it is set up after this) go through it. Only for a process of its own (a child test):
// the cache's layer takes the default once, when first used.
void installAsDefault();

// From now on: the `nth` log write (1 for the next) meets `fault`. Resets the count.
void arm(Fault fault, std::int64_t nth);
// No fault from now on; the count goes on.
void disarm();
// Log writes handed to the layer since the last arm().
std::int64_t logWrites();
// Whether the armed fault has met a write.
bool fired();
// Disk syncs pass on to the system when true (the default); tests of what reaches the file, not the disk, turn them
// off for speed.
void setSyncs(bool on);
// While held, a disk sync of a database file (not of its log) waits until it is let go, as a sync held up by a busy
// disk does.
void holdDatabaseSyncs(bool held);

}  // namespace faultyfiles
