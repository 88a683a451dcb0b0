#pragma once

// The file layer the cache's connections open their files through: the system's own, except that the write-ahead
// log's frames are gathered in memory and handed to the system in large writes.
//
// SQLite writes each page of a commit into the log as two small writes (the frame's 24-byte header, then the page),
// and the kernel's work per write (and per page each one touches) costs more than the copy itself; a burst of stream
// frames writes tens of megabytes this way. Here the frames that follow each other in the file are kept in a buffer
// and written at once. Nothing SQLite may publish is left in it when a write returns: the write that completes a
// commit's last frame hands the commit to the system, whatever part of it the buffer held; headers and pages
// rewritten in place, and parts of a frame split around a disk sync, go to the system at once. So every commit is in
// the file, in the order SQLite wrote it, before SQLite makes it visible to other connections or takes a ticket for
// its disk sync, and a write the system refuses fails that commit as it would have without the buffer (and, until
// SQLite writes that part of the log again, every later write there and every sync). Every other operation on the
// log (a read, a sync, its size, a truncation, a lock, closing it) first writes what is buffered, so what SQLite reads
// back or syncs is what it wrote. What is stored is unchanged.

namespace DrevanKit::sqlitelog {

// The name of that file layer for sqlite3_open_v2, registered with the first call; nullptr (the system's default)
// when it cannot be registered.
const char* bufferedLogVfs();

// Writes of a log file handed to the system so far by connections opened through bufferedLogVfs() (for tests).
long long logWritesIssued();

}  // namespace DrevanKit::sqlitelog
