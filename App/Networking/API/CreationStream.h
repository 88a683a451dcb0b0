#pragma once

// The event stream in which the service reports the build of a new VM: raw console output (base64 in events
// without a name), then an event "done" or "fail".
//
//   orvek::CreationStreamReader reader([&](orvek::CreationStreamEvent&& event) { ... });
//   std::int64_t lineBytes = reader.push(chunk);   // bytes of the lines this chunk completed
//   lineBytes += reader.finish();                  // at the end of the body: the last line and event
//
// Lines end at LF (a CR right before it is dropped; any other CR stays in the line) and are read as UTF-8 with
// ill-formed sequences replaced. Of the fields only "event:" (its value trimmed of blanks) and "data:" (one
// leading space dropped) count; comments (":") and other fields are ignored. An empty line ends an event: with data,
// its data lines joined by LF are its payload; "done" gives done, "fail" gives failed, no name gives output when the
// payload is strict standard base64 (no line ends or blanks inside), and anything else gives nothing.
//
// The memory is bounded: a line, or the data of one event, longer than the reader's limit throws
// DrevanWire::SSEBufferOverflow, after which the stream is to be dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QtCore/QByteArray>

#include "App/Networking/API/ReplyRecords.h"

namespace orvek {

class CreationStreamReader {
 public:
  // The most bytes one line, or the data of one event, may hold: far above a real event of console output.
  static constexpr std::size_t kMaxBufferedBytes = 8u * 1024u * 1024u;

  using Sink = std::function<void(CreationStreamEvent&&)>;

  explicit CreationStreamReader(Sink sink, std::size_t maxBufferedBytes = kMaxBufferedBytes);

  // Reads the bytes in order, delivering each event as its closing empty line is read. Returns the number of bytes
  // of the lines completed by this call (line ends included; bytes of an unfinished line count when it ends).
  std::int64_t push(std::string_view bytes);
  // The end of the stream: an unfinished last line is read as it is (a final CR stays) and a pending event is
  // delivered without its closing empty line. Returns the bytes not yet counted by push.
  std::int64_t finish();

  // One complete line, without its line end.
  void handleLine(std::string_view line);
  // Ends the current event: delivers it when it has data, then clears the name and the data.
  void flushEvent();

  // Standard base64 (RFC 4648, with padding): the bytes, or nothing when any character is outside the alphabet or
  // the padding is wrong.
  static std::optional<QByteArray> strictBase64(std::string_view text);

 private:
  void appendToLine(const char* data, std::size_t size);
  void endLine(bool dropFinalCR);

  Sink sink_;
  std::size_t maxBufferedBytes_;
  std::string lineBuffer_;
  std::string eventName_;
  std::vector<std::string> dataLines_;
  std::size_t dataBytes_ = 0;
  std::int64_t pendingByteCount_ = 0;
};

}  // namespace orvek
