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
// The connection is served on a thread of its own; the handler and the pointer are called there. The pictures are
// asked for in memory this process maps (shared memory, not GPU buffers), four bytes a pixel.
//
// Why the pictures come through here too, and not through a second reader of the node: the service's connection is
// one client's (a dup of its descriptor is the same connection, so only one stream reads it), and a second reader
// of a node shares the buffers the first one negotiated, which carry the cursor metadata only when the first asked.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct spa_buffer;

namespace orvek {

class StreamCursorPointer;

// The pointer's picture as the stream last sent it, straight RGBA rows of `width` × `height`, drawn with `hotspot`
// on the pointer's position; none drawn while the stream says the pointer is invisible or has sent no picture.
struct ScreenCursorImage {
  int x = 0, y = 0;                 // the pointer, in the stream's pixels
  int hotspotX = 0, hotspotY = 0;
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  bool visible = false;
  // Takes one buffer's cursor region (StreamCursor.h): its position, and its picture when it brings one in a
  // format of four bytes a pixel. A region that does not read changes nothing.
  void take(std::span<const std::byte> region);
};

// Draws the pointer over a packed picture of four bytes a pixel in `format` (a name of PipeWireFrame::format),
// clipped to the picture.
void drawScreenCursor(std::span<std::byte> packed, int width, int height, const std::string& format,
                      const ScreenCursorImage& cursor);

// One picture of the stream: four bytes a pixel in `format` (a GStreamer raw video format name such as "BGRx"),
// rows `stride` bytes apart. Only valid during the handler's call.
struct PipeWireFrame {
  std::span<const std::byte> pixels;
  int width = 0, height = 0;
  int stride = 0;
  std::string format;
  // The pointer to draw over it (the picture has none of its own); none when the stream sent no pointer.
  const ScreenCursorImage* cursor = nullptr;
};

// Where the picture of `width` × `height` pixels (four bytes each) lies in a buffer's `memory`, as its chunk gives it:
// `offset` bytes in, rows `stride` bytes apart (0: packed), `size` bytes in all (0: no picture). None when there is
// no picture, the rows are shorter than the width, or the rows do not lie wholly inside the memory. The chunk is
// another process's.
struct PipeWirePicture {
  std::span<const std::byte> pixels;
  int stride = 0;
};
std::optional<PipeWirePicture> pipeWirePicture(std::span<const std::byte> memory, std::uint32_t offset,
                                               std::uint32_t size, std::int32_t stride, int width, int height);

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

  // Frames handed on so far.
  std::uint64_t frames() const;

  // Hands one buffer of a stream in the negotiated format on: its cursor metadata to `pointer`, its picture (when it
  // has one, inside its memory and not marked corrupted) to `onFrame`. The buffer is another process's; every
  // offset and size is checked.
  static bool deliver(const spa_buffer& buffer, int width, int height, const std::string& format,
                      StreamCursorPointer* pointer, const FrameHandler& onFrame, ScreenCursorImage* cursor = nullptr);

  struct Impl;

 private:
  explicit PipeWireScreenStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvek
