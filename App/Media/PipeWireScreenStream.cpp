/*
 * Receives a shared screen as a PipeWire video stream and hands its frames to a callback, along
 * with the cursor picture sent beside them. open() builds the loop, context, core and stream in
 * that order and offers the accepted formats. From then on the loop's thread does the work:
 * onParamChanged stores the agreed format, and onProcess takes a buffer, runs it through deliver
 * and gives it back. Cursor metadata updates a ScreenCursorImage kept between buffers, which
 * drawScreenCursor can blend into a tightly packed picture. The format and cursor image have no
 * lock of their own, so they belong to that thread.
 */
#include "App/Recording/PipeWireScreenStream.h"

// The PipeWire and SPA headers build their parameters with C compound literals.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>

#include "App/Recording/MicrophoneSource.h"
#include "App/Recording/StreamCursor.h"

namespace orvek {

// The cursor parser's header sizes must equal those of SPA's structs, so a mismatch stops the
// build rather than shifting what is read.
static_assert(sizeof(spa_meta_cursor) == StreamCursor::headerSize);
static_assert(sizeof(spa_meta_bitmap) == StreamCursor::bitmapHeaderSize);

namespace {

// The cursor metadata asked for: room for a picture of up to 64×64 by default, and at most the parser's largest.
constexpr std::uint32_t screenCursorMetaSize(std::uint32_t side) {
  // Two headers, then four bytes a pixel: a side of 64 asks for 16384 bytes of pixels on top of
  // the headers.
  return static_cast<std::uint32_t>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
}

struct ScreenFormatName {
  std::uint32_t spa;
  const char* gst;
};

// Formats of four bytes a pixel, which GStreamer names as SPA does.
constexpr ScreenFormatName kScreenFormats[] = {
    {SPA_VIDEO_FORMAT_BGRx, "BGRx"}, {SPA_VIDEO_FORMAT_RGBx, "RGBx"}, {SPA_VIDEO_FORMAT_BGRA, "BGRA"},
    {SPA_VIDEO_FORMAT_RGBA, "RGBA"}, {SPA_VIDEO_FORMAT_xRGB, "xRGB"}, {SPA_VIDEO_FORMAT_xBGR, "xBGR"},
    {SPA_VIDEO_FORMAT_ARGB, "ARGB"}, {SPA_VIDEO_FORMAT_ABGR, "ABGR"},
};

// Returns null for a format outside the table. onParamChanged turns that into an empty name, and
// ScreenCursorImage::take keeps its old picture.
const char* screenFormatName(std::uint32_t format) {
  for (const auto& known : kScreenFormats) {
    if (known.spa == format) return known.gst;
  }
  return nullptr;
}

// pw_init has to come before other PipeWire calls. The flag makes it run once per process, and a
// second thread in open() waits until it is done.
void initPipeWireOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

// The handles start null so that the destructor can clean up after an open() that failed halfway.
// The stream's listener keeps this object's address, so it must stay in place on the heap.
struct PipeWireScreenStream::Impl {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook streamListener{};
  std::shared_ptr<StreamCursorPointer> pointer;
  FrameHandler onFrame;
  // The negotiated format; read and written on the loop's thread only.
  int width = 0, height = 0;
  std::string format;
  // Atomic because frames() may be called from another thread while the loop's thread counts.
  std::atomic<std::uint64_t> frames{0};
  ScreenCursorImage cursor;

  // The lock keeps callbacks out while the stream and core go away. It must be released before the
  // stop, which joins the loop's thread, and that thread needs the lock to finish. The context
  // uses the loop, so it goes after the thread has ended and before the loop itself. Because of
  // the join, this must not run on the loop's thread, for example from inside onFrame.
  ~Impl() {
    if (loop) pw_thread_loop_lock(loop);
    if (stream) pw_stream_destroy(stream);
    if (core) pw_core_disconnect(core);
    if (loop) {
      pw_thread_loop_unlock(loop);
      pw_thread_loop_stop(loop);
    }
    if (context) pw_context_destroy(context);
    if (loop) pw_thread_loop_destroy(loop);
  }

  static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* self = static_cast<Impl*>(data);
    if (id != SPA_PARAM_Format || !param) return;
    std::uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
      return;
    }
    spa_video_info_raw raw{};
    if (spa_format_video_raw_parse(param, &raw) < 0) return;
    const char* name = screenFormatName(raw.format);
    // An empty name marks a format this code cannot read, and deliver then refuses the frames
    // instead of misreading their bytes.
    self->format = name ? name : "";
    self->width = static_cast<int>(raw.size.width);
    self->height = static_cast<int>(raw.size.height);

    // Buffers in memory this process can map, with a header and the pointer's metadata.
    std::uint8_t storage[1024];
    // The built parameters point into storage, so it has to live until pw_stream_update_params has
    // returned.
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[3];
    // A bit mask of the accepted memory types. deliver reads pixels through a plain pointer, so
    // DMA-BUF is not offered.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(screenCursorMetaSize(64), screenCursorMetaSize(1),
                                 screenCursorMetaSize(StreamCursorBitmap::maxSide))));
    pw_stream_update_params(self->stream, params, 3);
  }

  // Handles one buffer per call. Once dequeued, it is queued again even if deliver refused it,
  // since the producer would otherwise run out of buffers. The frame's pixels lie in that buffer,
  // so onFrame must copy whatever it wants to keep.
  static void onProcess(void* data) {
    auto* self = static_cast<Impl*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
    if (!buffer) return;
    if (buffer->buffer && deliver(*buffer->buffer, self->width, self->height, self->format, self->pointer.get(),
                                  self->onFrame, &self->cursor)) {
      ++self->frames;
    }
    pw_stream_queue_buffer(self->stream, buffer);
  }
};

namespace {

// Where red, green, blue and alpha lie in a pixel of that format; none for another.
struct ScreenChannels {
  int r, g, b, a;
};
// Offsets follow the order of bytes in memory: in BGRx blue is byte 0 and red byte 2. For the x
// formats the fourth offset points at padding, so the caller must know whether it holds alpha.
std::optional<ScreenChannels> screenChannels(std::string_view format) {
  if (format == "BGRx" || format == "BGRA") return ScreenChannels{2, 1, 0, 3};
  if (format == "RGBx" || format == "RGBA") return ScreenChannels{0, 1, 2, 3};
  if (format == "xRGB" || format == "ARGB") return ScreenChannels{1, 2, 3, 0};
  if (format == "xBGR" || format == "ABGR") return ScreenChannels{3, 2, 1, 0};
  return std::nullopt;
}

}  // namespace

// Applies one metadata update on top of what is already known. A position without a bitmap moves
// the cursor and keeps its picture, while a bitmap without pixels hides it until a drawable
// picture arrives.
void ScreenCursorImage::take(std::span<const std::byte> region) {
  const auto cursor = parseStreamCursor(region);
  if (!cursor) return;
  x = cursor->x;
  y = cursor->y;
  if (!cursor->bitmap) return;
  const StreamCursorBitmap& bitmap = *cursor->bitmap;
  if (bitmap.pixels.empty()) {
    visible = false;
    return;
  }
  const char* name = screenFormatName(bitmap.format);
  const auto channels = name ? screenChannels(name) : std::nullopt;
  if (!channels) return;  // a picture this cannot draw: the last one stays
  // The hotspot is replaced together with the picture it belongs to, never on a move alone.
  hotspotX = cursor->hotspotX;
  hotspotY = cursor->hotspotY;
  width = static_cast<int>(bitmap.width);
  height = static_cast<int>(bitmap.height);
  const bool hasAlpha = bitmap.format == SPA_VIDEO_FORMAT_BGRA || bitmap.format == SPA_VIDEO_FORMAT_RGBA ||
                        bitmap.format == SPA_VIDEO_FORMAT_ARGB || bitmap.format == SPA_VIDEO_FORMAT_ABGR;
  // The copy has no padding between rows, though the source may. With a width of 24 and a stride
  // of 128, row 2 is read from byte 256 and written at byte 192.
  rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const std::byte* in = bitmap.pixels.data() + static_cast<std::size_t>(row) * bitmap.stride + column * 4;
      std::uint8_t* out = rgba.data() + (static_cast<std::size_t>(row) * width + column) * 4;
      out[0] = std::to_integer<std::uint8_t>(in[channels->r]);
      out[1] = std::to_integer<std::uint8_t>(in[channels->g]);
      out[2] = std::to_integer<std::uint8_t>(in[channels->b]);
      // The x formats carry padding here, so their pixels are made opaque.
      out[3] = hasAlpha ? std::to_integer<std::uint8_t>(in[channels->a]) : 255;
    }
  }
  visible = true;
}

// Draws in place and expects rows of exactly width * 4 bytes, so a frame with a wider stride must
// be packed first. An unknown format, a hidden cursor or a span that is too small leaves the
// picture unchanged.
void drawScreenCursor(std::span<std::byte> packed, int width, int height, const std::string& format,
                      const ScreenCursorImage& cursor) {
  const auto channels = screenChannels(format);
  if (!channels || !cursor.visible || width <= 0 || height <= 0 ||
      packed.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4 ||
      cursor.rgba.size() < static_cast<std::size_t>(cursor.width) * static_cast<std::size_t>(cursor.height) * 4) {
    return;
  }
  // The hotspot is the cursor pixel that sits at the reported position. With x = 5 and hotspotX =
  // 8, left is -3, so columns 0 to 2 fall outside and are skipped.
  const long left = static_cast<long>(cursor.x) - cursor.hotspotX;
  const long top = static_cast<long>(cursor.y) - cursor.hotspotY;
  for (int row = 0; row < cursor.height; ++row) {
    const long y = top + row;
    if (y < 0 || y >= height) continue;
    for (int column = 0; column < cursor.width; ++column) {
      const long x = left + column;
      if (x < 0 || x >= width) continue;
      const std::uint8_t* in = cursor.rgba.data() + (static_cast<std::size_t>(row) * cursor.width + column) * 4;
      const unsigned alpha = in[3];
      if (alpha == 0) continue;
      std::byte* out = packed.data() + (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
      const auto blend = [alpha](std::byte under, std::uint8_t over) {
        // Adding 127 rounds to nearest. With over 200, under 100 and alpha 128 the sum is 25600 +
        // 12700 + 127 = 38427, which gives 150. Alpha 255 yields the cursor's value exactly.
        return std::byte(static_cast<std::uint8_t>((over * alpha + std::to_integer<unsigned>(under) * (255 - alpha) + 127) / 255));
      };
      out[channels->r] = blend(out[channels->r], in[0]);
      out[channels->g] = blend(out[channels->g], in[1]);
      out[channels->b] = blend(out[channels->b], in[2]);
    }
  }
}

// Finds the picture's bytes within a mapped plane, or returns nothing if they do not fit. A stride
// of 0 means tightly packed rows, and size serves just to spot an empty chunk.
std::optional<PipeWirePicture> pipeWirePicture(std::span<const std::byte> memory, std::uint32_t offset,
                                               std::uint32_t size, std::int32_t stride, int width, int height) {
  if (size == 0 || width <= 0 || height <= 0 || width > 16384 || height > 16384 || stride < 0) return std::nullopt;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  const std::size_t rows = stride > 0 ? static_cast<std::size_t>(stride) : rowBytes;
  // A stride shorter than a row would make the rows overlap.
  if (rows < rowBytes) return std::nullopt;
  // The last row needs no padding after it. For 1920×1080 with a stride of 7936 this is 7936 *
  // 1079 + 7680 = 8570624 bytes.
  const std::size_t needed = rows * static_cast<std::size_t>(height - 1) + rowBytes;
  // The offset is compared first because the unsigned subtraction would wrap if it were larger
  // than the memory.
  if (offset > memory.size() || memory.size() - offset < needed) return std::nullopt;
  return PipeWirePicture{memory.subspan(offset, needed), static_cast<int>(rows)};
}

// Returns true when onFrame was called. The cursor is read before any check of the picture, so a
// buffer with an empty or corrupted image still moves the pointer.
bool PipeWireScreenStream::deliver(const spa_buffer& buffer, int width, int height, const std::string& format,
                                   StreamCursorPointer* pointer, const FrameHandler& onFrame, ScreenCursorImage* image) {
  // SPA's lookup functions take a non-const buffer, hence the cast; nothing here writes through
  // it.
  auto& mutableBuffer = const_cast<spa_buffer&>(buffer);
  if (const spa_meta* cursor = spa_buffer_find_meta(&mutableBuffer, SPA_META_Cursor); cursor && cursor->data) {
    const std::span region(static_cast<const std::byte*>(cursor->data), cursor->size);
    if (pointer) pointer->take(region);
    if (image) image->take(region);
  }
  if (const auto* header =
          static_cast<const spa_meta_header*>(spa_buffer_find_meta_data(&mutableBuffer, SPA_META_Header, sizeof(spa_meta_header)));
      header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) {
    return false;
  }
  if (!onFrame || format.empty() || width <= 0 || height <= 0 || buffer.n_datas < 1 || !buffer.datas) return false;
  const spa_data& plane = buffer.datas[0];
  if (!plane.data || !plane.chunk || (plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return false;
  // The limit is maxsize, the plane's whole memory; the chunk's offset, size and stride describe
  // the part in use.
  const auto picture = pipeWirePicture(std::span(static_cast<const std::byte*>(plane.data), plane.maxsize),
                                       plane.chunk->offset, plane.chunk->size, plane.chunk->stride, width, height);
  if (!picture) return false;
  PipeWireFrame frame;
  frame.pixels = picture->pixels;
  frame.width = width;
  frame.height = height;
  frame.stride = picture->stride;
  frame.format = format;
  // Borrowed, like the pixels: it points at the caller's image, which the next cursor update may
  // change. Null when there is no visible cursor to draw.
  frame.cursor = image && image->visible ? image : nullptr;
  onFrame(frame);
  return true;
}

PipeWireScreenStream::PipeWireScreenStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PipeWireScreenStream::~PipeWireScreenStream() = default;

// Takes over the descriptor from the moment of the call, including when it throws. Until
// pw_context_connect_fd is reached it is closed by hand; after that PipeWire closes it, also when
// connecting fails, so a second close could hit a reused descriptor.
std::unique_ptr<PipeWireScreenStream> PipeWireScreenStream::open(int fd, std::uint32_t node,
                                                                 std::shared_ptr<StreamCursorPointer> pointer,
                                                                 FrameHandler onFrame) {
  initPipeWireOnce();
  auto impl = std::make_unique<Impl>();
  impl->pointer = std::move(pointer);
  impl->onFrame = std::move(onFrame);
  impl->loop = pw_thread_loop_new("screen-stream", nullptr);
  if (!impl->loop) {
    ::close(fd);
    throw MicrophoneError("Couldn’t read the shared screen.");
  }
  impl->context = pw_context_new(pw_thread_loop_get_loop(impl->loop), nullptr, 0);
  if (!impl->context || pw_thread_loop_start(impl->loop) < 0) {
    ::close(fd);
    throw MicrophoneError("Couldn’t read the shared screen.");
  }
  // The loop's thread is already running, so the lock holds its callbacks back until the stream is
  // fully set up. Each failure below unlocks before throwing, because ~Impl takes the lock itself
  // and then joins the thread.
  pw_thread_loop_lock(impl->loop);
  impl->core = pw_context_connect_fd(impl->context, fd, nullptr, 0);  // owns the descriptor from here
  if (!impl->core) {
    pw_thread_loop_unlock(impl->loop);
    throw MicrophoneError("Couldn’t connect to the shared screen.");
  }
  impl->stream = pw_stream_new(impl->core, "screen-recording",
                               pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                 PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (!impl->stream) {
    pw_thread_loop_unlock(impl->loop);
    throw MicrophoneError("Couldn’t read the shared screen.");
  }
  // The listener stores a pointer to this table, not a copy, so it has to outlive the stream.
  static const pw_stream_events events = [] {
    pw_stream_events made{};
    made.version = PW_VERSION_STREAM_EVENTS;
    made.param_changed = &Impl::onParamChanged;
    made.process = &Impl::onProcess;
    return made;
  }();
  pw_stream_add_listener(impl->stream, &impl->streamListener, &events, impl.get());

  std::uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  spa_pod_frame object;
  spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                      SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
  spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_format, 0);
  spa_pod_frame choice;
  spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
  // In an enum choice the first value is the default and the alternatives follow, so this format
  // is meant to appear twice.
  spa_pod_builder_id(&builder, kScreenFormats[0].spa);  // the default
  for (const auto& known : kScreenFormats) spa_pod_builder_id(&builder, known.spa);
  spa_pod_builder_pop(&builder, &choice);
  // Each triple is default, minimum and maximum. The largest size matches the limit in
  // pipeWirePicture, and a minimum rate of 0/1 admits sources with a variable frame rate.
  const spa_rectangle size{1920, 1080}, smallest{1, 1}, largest{16384, 16384};
  const spa_fraction rate{30, 1}, slowest{0, 1}, fastest{360, 1};
  spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest),
                      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest), 0);
  const auto* format = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &object));
  const spa_pod* params[] = {format};
  // MAP_BUFFERS has PipeWire map the memory and fill in each plane's data pointer, without which
  // deliver drops the frame. Success here means the request was accepted; the format and frames
  // arrive later on the loop's thread.
  const int connected = pw_stream_connect(
      impl->stream, PW_DIRECTION_INPUT, node,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  pw_thread_loop_unlock(impl->loop);
  if (connected < 0) throw MicrophoneError("Couldn’t read the shared screen.");
  // Moving the unique_ptr leaves Impl at the same address, so the listener's pointer to it stays
  // valid.
  return std::unique_ptr<PipeWireScreenStream>(new PipeWireScreenStream(std::move(impl)));
}

// Counts the frames handed to onFrame, not the buffers received.
std::uint64_t PipeWireScreenStream::frames() const { return impl_->frames.load(); }

}  // namespace orvek

#pragma GCC diagnostic pop
