/*
 * Registers a live GStreamer source that hands out fixed 10 ms pieces in real time, filled from a
 * queue of samples and padded with silence. Tests append to the queue of a tag, and create() on
 * the streaming thread takes from its front; one mutex guards all the queues. Each element keeps
 * its own start time and frame count, from which it works out when the next piece is due.
 */
#include "TestSupport/PacedAudioSource.h"

#include <gst/base/gstpushsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport/TaggedElement.h"

namespace testsupport {

namespace pacedsource {
namespace {

constexpr int rate = 48000;
// 480 frames. The duration and latency given below are written as 10 ms and must change along with
// this.
constexpr std::size_t piece = rate / 100;  // 10 ms

struct Store {
  std::mutex lock;
  std::map<std::string, std::deque<std::int16_t>> pending;
};
Store& store() {
  static Store s;
  return s;
}

struct Source {
  // Must come first, as self() casts the instance pointer straight to Source.
  GstPushSrc parent;
  gchar* tag;
  gint64 startUs;         // monotonic time of the first piece since start
  std::uint64_t given;    // frames given since start
};
struct SourceClass {
  GstPushSrcClass parent;
};

Source* self(gpointer p) { return reinterpret_cast<Source*>(p); }

gboolean start(GstBaseSrc* src) {
  // Zero makes the next create() take its own time as the start, so a restarted source does not
  // rush to catch up on the time it was stopped.
  self(src)->startUs = 0;
  self(src)->given = 0;
  return TRUE;
}

GstFlowReturn create(GstPushSrc* src, GstBuffer** out) {
  Source* s = self(src);
  const gint64 now = g_get_monotonic_time();
  if (s->startUs == 0) s->startUs = now;
  // A piece is taken once it has been "heard": wait for its end, as a device's capture would.
  const gint64 due = s->startUs + static_cast<gint64>((s->given + piece) * 1000000 / rate);
  if (due > now) g_usleep(static_cast<gulong>(due - now));
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, piece * sizeof(std::int16_t), nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  auto* pcm = reinterpret_cast<std::int16_t*>(map.data);
  // Whatever the queue cannot fill stays silent: with 100 samples pending, the other 380 are
  // zeros.
  std::fill(pcm, pcm + piece, std::int16_t{0});
  {
    // Locked only after the wait, so samples queued during it still make this piece and
    // sayIntoPacedSource() is not blocked meanwhile.
    std::lock_guard guard(store().lock);
    auto& pending = store().pending[s->tag ? s->tag : ""];
    const std::size_t n = std::min(piece, pending.size());
    std::copy_n(pending.begin(), n, pcm);
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
  }
  gst_buffer_unmap(buffer, &map);
  GST_BUFFER_DURATION(buffer) = 10 * GST_MSECOND;
  s->given += piece;
  *out = buffer;
  return GST_FLOW_OK;
}

gboolean query(GstBaseSrc* src, GstQuery* query) {
  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
    // Live, with one piece as both minimum and maximum latency, because a piece is handed on only
    // after its full length has passed.
    gst_query_set_latency(query, TRUE, 10 * GST_MSECOND, 10 * GST_MSECOND);
    return TRUE;
  }
  // Other queries go to the parent class, whose handler this one replaces.
  return GST_BASE_SRC_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(src)))->query(src, query);
}

void classInit(gpointer klass, gpointer) {
  TagProperty<Source>::install(klass, "What the source says is queued under");
  auto* elementClass = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(elementClass, "Paced audio source", "Source/Audio",
                                        "Gives queued speech at real-time pace, silence otherwise", "tests");
  static GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
      "src", GST_PAD_SRC, GST_PAD_ALWAYS,
      GST_STATIC_CAPS("audio/x-raw, format=S16LE, layout=interleaved, rate=48000, channels=1"));
  gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
  auto* baseClass = reinterpret_cast<GstBaseSrcClass*>(klass);
  baseClass->start = start;
  baseClass->query = query;
  reinterpret_cast<GstPushSrcClass*>(klass)->create = create;
}
void instanceInit(GTypeInstance* instance, gpointer) {
  Source* s = self(instance);
  s->tag = g_strdup("");
  s->startUs = 0;
  s->given = 0;
  gst_base_src_set_live(GST_BASE_SRC(instance), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(instance), GST_FORMAT_TIME);
  // The base class stamps each buffer with the running time, which is why create() sets only a
  // duration.
  gst_base_src_set_do_timestamp(GST_BASE_SRC(instance), TRUE);
}

GType type() {
  static GType t = g_type_register_static_simple(GST_TYPE_PUSH_SRC, "OrvekTestPacedAudioSource",
                                                  sizeof(SourceClass), classInit, sizeof(Source), instanceInit,
                                                  GTypeFlags(0));
  return t;
}

}  // namespace
}  // namespace pacedsource

void registerPacedAudioSource() {
  if (!gst_is_initialized()) gst_init(nullptr, nullptr);
  static const bool registered = gst_element_register(nullptr, "pacedaudiosrc", GST_RANK_NONE, pacedsource::type());
  (void)registered;
}

void sayIntoPacedSource(const std::string& tag, const std::vector<float>& samples) {
  std::lock_guard guard(pacedsource::store().lock);
  auto& pending = pacedsource::store().pending[tag];
  for (float x : samples) {
    // Clamping comes first because a value such as 1.5 would give 49150, beyond 16 bits. The cast
    // truncates, so 0.5 becomes 16383.
    pending.push_back(static_cast<std::int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
  }
}

bool pacedSourceSaidEverything(const std::string& tag) {
  std::lock_guard guard(pacedsource::store().lock);
  auto it = pacedsource::store().pending.find(tag);
  // A tag that was never used counts as finished, as does one whose queue create() has drained.
  return it == pacedsource::store().pending.end() || it->second.empty();
}

}  // namespace testsupport
