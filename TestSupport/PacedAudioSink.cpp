/*
 * Registers a GStreamer audio sink that stores what it is given as float samples and blocks its
 * writer so that data is taken at the pace of its sample rate. Tests and sinks meet only in one
 * mutex-guarded store keyed by tag: write appends samples there and picks up a requested hold,
 * while the test functions read the samples or leave the hold. Timing stays in the element:
 * prepare clears it, the first write starts it, and write and delay both reckon from that start.
 */
#include "TestSupport/PacedAudioSink.h"

#include <gst/audio/gstaudiosink.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport/TaggedElement.h"

namespace testsupport {

namespace pacedsink {
namespace {

struct Store {
  std::mutex lock;
  std::map<std::string, PlayedAudio> byTag;
  // At most one hold waits per tag; asking again before a write takes it replaces the earlier one.
  std::map<std::string, gint64> holdUs;  // a hold asked for, taken by the tag's next write
};
Store& store() {
  static Store s;
  return s;
}

struct Sink {
  // Must stay the first member, since GObject treats a pointer to the instance as a pointer to its
  // parent, and self() casts between the two.
  GstAudioSink parent;
  gchar* tag;
  int rate;
  gint64 startUs;         // monotonic time of the first sample written since prepare
  std::uint64_t written;  // frames written since prepare
};
struct SinkClass {
  GstAudioSinkClass parent;
};

// What the device holds beyond the frame being played: writes block once this much is queued.
constexpr gint64 deviceBufferUs = 20000;

GType type();
Sink* self(gpointer p) { return reinterpret_cast<Sink*>(p); }

gboolean open(GstAudioSink*) { return TRUE; }
gboolean close(GstAudioSink*) { return TRUE; }
gboolean prepare(GstAudioSink* sink, GstAudioRingBufferSpec* format) {
  Sink* s = self(sink);
  s->rate = GST_AUDIO_INFO_RATE(&format->info);
  // Zero means nothing has been written yet. Samples already stored under the tag stay, so a sink
  // prepared again appends to them.
  s->startUs = 0;
  s->written = 0;
  std::lock_guard guard(store().lock);
  store().byTag[s->tag ? s->tag : ""].rate = s->rate;
  return TRUE;
}
gboolean unprepare(GstAudioSink*) { return TRUE; }
gint write(GstAudioSink* sink, gpointer data, guint length) {
  Sink* s = self(sink);
  // The pad template admits only 16-bit mono, so a frame is two bytes.
  const std::size_t frames = length / 2;
  gint64 holdUs = 0;
  {
    std::lock_guard guard(store().lock);
    const std::string tag = s->tag ? s->tag : "";
    auto& played = store().byTag[tag];
    const auto* pcm = static_cast<const std::int16_t*>(data);
    for (std::size_t i = 0; i < frames; ++i) played.samples.push_back(static_cast<float>(pcm[i]) / 32768.0f);
    if (auto hold = store().holdUs.find(tag); hold != store().holdUs.end()) {
      holdUs = hold->second;
      store().holdUs.erase(hold);
    }
  }
  // Sleeping happens after the lock is released, so readers and other sinks are not held up.
  if (holdUs > 0 && s->startUs != 0) {
    // The device stands still for a moment: everything after plays that much later.
    g_usleep(static_cast<gulong>(holdUs));
    // Moving the start moves both the due time here and the position delay() reports, so the lag
    // lasts.
    s->startUs += holdUs;
  }
  const gint64 now = g_get_monotonic_time();
  if (s->startUs == 0) s->startUs = now;
  s->written += frames;
  // Reckoned from the start rather than the last write, so sleep errors do not add up. At 48000
  // Hz, 1440 frames last 30 ms, so the write that reaches them returns about 10 ms after the
  // start.
  const gint64 due = s->startUs + static_cast<gint64>(s->written * 1000000 / std::max(1, s->rate)) - deviceBufferUs;
  if (due > now) g_usleep(static_cast<gulong>(due - now));
  return static_cast<gint>(length);
}
guint delay(GstAudioSink* sink) {
  Sink* s = self(sink);
  if (s->startUs == 0) return 0;
  const double played = static_cast<double>(g_get_monotonic_time() - s->startUs) * s->rate / 1e6;
  // With 1440 frames written at 48000 Hz and 10 ms gone, 960 remain. After an underrun the
  // difference is negative, and the clamp keeps it from being converted to unsigned.
  return static_cast<guint>(std::max(0.0, static_cast<double>(s->written) - played));
}
void reset(GstAudioSink*) {}

void classInit(gpointer klass, gpointer) {
  TagProperty<Sink>::install(klass, "Where the played audio is kept");
  auto* elementClass = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(elementClass, "Paced audio sink", "Sink/Audio",
                                        "Plays at real-time pace into memory", "tests");
  static GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE(
      "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
      GST_STATIC_CAPS("audio/x-raw, format=S16LE, layout=interleaved, rate=(int)[8000, 96000], channels=1"));
  gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
  auto* audioClass = reinterpret_cast<GstAudioSinkClass*>(klass);
  audioClass->open = open;
  audioClass->close = close;
  audioClass->prepare = prepare;
  audioClass->unprepare = unprepare;
  audioClass->write = write;
  audioClass->delay = delay;
  audioClass->reset = reset;
}
void instanceInit(GTypeInstance* instance, gpointer) {
  Sink* s = self(instance);
  s->tag = g_strdup("");
  s->rate = 0;
  s->startUs = 0;
  s->written = 0;
}

GType type() {
  static GType t = g_type_register_static_simple(GST_TYPE_AUDIO_SINK, "OrvekTestPacedAudioSink", sizeof(SinkClass),
                                                  classInit, sizeof(Sink), instanceInit, GTypeFlags(0));
  return t;
}

}  // namespace
}  // namespace pacedsink

// Makes "pacedaudiosink" known to gst_parse and gst_element_factory_make (initialising GStreamer when needed).
void registerPacedAudioSink() {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  // The static makes repeated calls register once, and rank NONE keeps automatic element selection
  // from choosing this sink.
  static const bool registered = gst_element_register(nullptr, "pacedaudiosink", GST_RANK_NONE, pacedsink::type());
  (void)registered;
}

// Everything a paced sink with this tag has played so far.
PlayedAudio pacedAudioPlayed(const std::string& tag) {
  std::lock_guard guard(pacedsink::store().lock);
  auto it = pacedsink::store().byTag.find(tag);
  // Returns a copy made under the lock; an unknown tag gives rate 0 and no samples.
  return it == pacedsink::store().byTag.end() ? PlayedAudio{} : it->second;
}

void holdPacedAudio(const std::string& tag, double seconds) {
  std::lock_guard guard(pacedsink::store().lock);
  pacedsink::store().holdUs[tag] = static_cast<gint64>(seconds * 1e6);
}

std::string freshPacedTag(const std::string& prefix) {
  static std::atomic<unsigned> next{0};
  // One counter serves every prefix: "call" and then "mic" give "call-1" and "mic-2".
  return prefix + "-" + std::to_string(++next);
}

}  // namespace testsupport
