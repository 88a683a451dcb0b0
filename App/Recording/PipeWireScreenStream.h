#pragma once

// The picture and pointer of a shared screen, read straight from its PipeWire stream: a client of the PipeWire
// connection the desktop's screen sharing service gave, which reads one node and asks for the pointer as the
// buffers' cursor metadata (the pointer is then not drawn into the picture). Each buffer's picture goes to a frame
// handler and its cursor metadata to a StreamCursorPointer; a buffer that only moved the pointer carries no picture.
//
//   auto pointer = std::make_shared<StreamCursorPointer>();
//   auto stream = PipeWireScreenStream::open(dupedFd, node, pointer, [](const PipeWireFrame& frame) { ... });
//   ...
//   stream.reset();   // no handler runs after this
//
// The connection is served on a thread of its own; the handler and the pointer are called there. The connection
// belongs to one client: a stream takes its own descriptor (a dup of the service's), and only one stream reads it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

struct spa_buffer;

namespace orvek {

class StreamCursorPointer;

// One picture of the stream: four bytes a pixel in `format` (a GStreamer raw video format name such as "BGRx"),
// rows `stride` bytes apart. Only valid during the handler's call.
struct PipeWireFrame {
  std::span<const std::byte> pixels;
  int width = 0, height = 0;
  int stride = 0;
  std::string format;
};

class PipeWireScreenStream {
 public:
  using FrameHandler = std::function<void(const PipeWireFrame&)>;

  // Connects to the PipeWire connection `fd` (taken: closed by the stream, also when this throws) and reads `node`.
  // Throws MicrophoneError when the connection does not answer.
  static std::unique_ptr<PipeWireScreenStream> open(int fd, std::uint32_t node,
                                                    std::shared_ptr<StreamCursorPointer> pointer, FrameHandler onFrame);
  ~PipeWireScreenStream();
  PipeWireScreenStream(const PipeWireScreenStream&) = delete;
  PipeWireScreenStream& operator=(const PipeWireScreenStream&) = delete;

  // This client's own node, once the connection made it (for linking it in tests); 0xffffffff before.
  std::uint32_t nodeId() const;
  // Frames handed on so far.
  std::uint64_t frames() const;

  // Hands one buffer of a stream in the negotiated format on: its cursor metadata to `pointer`, its picture (when it
  // has one, inside its memory and not marked corrupted) to `onFrame`. The buffer is another process's; every
  // offset and size is checked.
  static bool deliver(const spa_buffer& buffer, int width, int height, const std::string& format,
                      StreamCursorPointer* pointer, const FrameHandler& onFrame);

  struct Impl;

 private:
  explicit PipeWireScreenStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvek
