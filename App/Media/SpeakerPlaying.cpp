#include "App/Media/SpeakerPlaying.h"

namespace orvek {

std::optional<SpeakerPlaying> speakerPlaying(GstAudioBaseSink* speaker) {
  bool started = false;
  GST_OBJECT_LOCK(speaker);
  if (GstAudioRingBuffer* ring = speaker->ringbuffer) {
    started = g_atomic_int_get(&ring->state) == GST_AUDIO_RING_BUFFER_STATE_STARTED;
  }
  GstClock* own = speaker->provided_clock ? GST_CLOCK(gst_object_ref(speaker->provided_clock)) : nullptr;
  GST_OBJECT_UNLOCK(speaker);
  if (!own) return std::nullopt;
  GstClockTime internal = 0;
  GstClockTime external = 0;
  GstClockTime num = 1;
  GstClockTime denom = 1;
  gst_clock_get_calibration(own, &internal, &external, &num, &denom);
  const GstClockTime played = started ? gst_clock_get_internal_time(own) : GST_CLOCK_TIME_NONE;
  gst_object_unref(own);
  if (num == 0 || denom == 0) num = denom = 1;
  if (!GST_CLOCK_TIME_IS_VALID(played) || played < internal) return std::nullopt;
  gint64 bufferUs = 0;
  gint64 segmentUs = 0;
  g_object_get(speaker, "buffer-time", &bufferUs, "latency-time", &segmentUs, nullptr);
  const GstClockTime playedAt = external + gst_util_uint64_scale(played - internal, num, denom);
  const GstClockTimeDiff offset = gst_base_sink_get_latency(GST_BASE_SINK(speaker)) +
                                  gst_base_sink_get_ts_offset(GST_BASE_SINK(speaker)) -
                                  static_cast<GstClockTimeDiff>(gst_base_sink_get_render_delay(GST_BASE_SINK(speaker)));
  const GstClockTimeDiff running = GST_CLOCK_DIFF(gst_element_get_base_time(GST_ELEMENT(speaker)), playedAt) - offset;
  if (running < 0 || bufferUs <= 0 || segmentUs <= 0) return std::nullopt;
  return SpeakerPlaying{static_cast<GstClockTime>(running), static_cast<GstClockTime>(bufferUs) * GST_USECOND,
                        static_cast<GstClockTime>(segmentUs) * GST_USECOND};
}

}  // namespace orvek
