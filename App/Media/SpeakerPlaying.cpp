#include "App/Media/SpeakerPlaying.h"

#include <algorithm>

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

namespace {

// The pipeline's present in running time less the sink's latency: what is heard now if the sound server keeps to the
// clock, as it does where the sink has just realigned to it. None without a clock.
GstClockTimeDiff heardNow(GstAudioBaseSink* speaker) {
  GstClock* clock = gst_element_get_clock(GST_ELEMENT(speaker));
  if (!clock) return GST_CLOCK_STIME_NONE;
  const GstClockTimeDiff heard = GST_CLOCK_DIFF(gst_element_get_base_time(GST_ELEMENT(speaker)),
                                                gst_clock_get_time(clock)) -
                                 gst_base_sink_get_latency(GST_BASE_SINK(speaker));
  gst_object_unref(clock);
  return heard;
}

// Whether a piece at running time `at` is more than `by` behind what is heard now by the pipeline's clock.
bool behindTheClock(GstAudioBaseSink* speaker, GstClockTime at, GstClockTime by) {
  const GstClockTimeDiff heard = heardNow(speaker);
  return GST_CLOCK_STIME_IS_VALID(heard) && heard > 0 && static_cast<GstClockTimeDiff>(at + by) < heard;
}

// Whether a stretch starting at running time `at` comes too late to start there: the sink realigns to the pipeline's
// clock where a stretch starts, and the server reads about a segment ahead of what it plays, so a start within two of
// the sink's segments of what is heard now, or behind it, is cut.
bool startsLate(GstAudioBaseSink* speaker, GstClockTime at) {
  gint64 segmentUs = 0;
  g_object_get(speaker, "latency-time", &segmentUs, nullptr);
  return behindTheClock(speaker, at + 2 * static_cast<GstClockTime>(std::max<gint64>(segmentUs, 0)) * GST_USECOND, 0);
}

}  // namespace

std::optional<SpeakerTimeline::Placed> SpeakerTimeline::place(GstPadProbeInfo* info, GstClockTime newestStretch) {
  if (info->type & (GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH)) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
      gst_event_copy_segment(event, &segment);
      nextRunning = ownEnd = GST_CLOCK_TIME_NONE;
      stretchAhead = GST_CLOCK_STIME_NONE;
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
      nextRunning = ownEnd = GST_CLOCK_TIME_NONE;
      stretchAhead = GST_CLOCK_STIME_NONE;
    }
    return std::nullopt;
  }
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer || segment.format != GST_FORMAT_TIME || !GST_BUFFER_PTS_IS_VALID(buffer)) return std::nullopt;
  const GstClockTime running = gst_segment_to_running_time(&segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
  if (!GST_CLOCK_TIME_IS_VALID(running)) return std::nullopt;
  const GstClockTime duration = GST_BUFFER_DURATION(buffer);
  // For a sink that realigns where a stretch starts, a stretch is what follows on the pieces' own times, and a new
  // one starts at its own time whatever came late before it, unless it comes too late to start there itself.
  const bool realigns = GST_CLOCK_TIME_IS_VALID(fallsBehindBy);
  const GstClockTime stretchEnd = realigns ? ownEnd : nextRunning;
  const bool follows = GST_CLOCK_TIME_IS_VALID(stretchEnd) && running <= stretchEnd + GST_MSECOND;
  GstClockTime at = running;
  if (GST_CLOCK_TIME_IS_VALID(nextRunning) && nextRunning > running && (follows || !realigns)) at = nextRunning;
  ownEnd = GST_CLOCK_TIME_IS_VALID(duration) ? running + duration : GST_CLOCK_TIME_NONE;
  Placed placed;
  if (speaker && !realigns) {
    // The server reads ahead of what it plays by its device's latency, about one of the sink's segments: a piece
    // placed closer than two segments to what plays may already be behind what the server read. It is placed half a
    // buffer ahead instead, where it plays whole.
    const auto playing = speakerPlaying(speaker);
    if (playing && at < playing->running + 2 * playing->segment) {
      placed.behind = playing->running > at ? playing->running - at : 0;
      at = playing->running + playing->buffer / 2;
      placed.late = true;
    }
  } else if (speaker) {
    // The sink realigns its clock's calibration as a stretch starts and then writes each piece after the one before:
    // how far a piece is ahead of what plays is taken against how far the first piece measured after that was. A
    // sound server's reported time can also jump ahead early in a stretch that follows a pause, so a piece is taken
    // for too late only when it is behind the pipeline's clock too, as what a held-up speaker is given is.
    // A piece of a stretch the source has since ended is left where it is while the next stretch can still start
    // on time: moved, it would play inside it. A stretch that comes too late to start where it was placed starts as
    // the engine starts one, a lead ahead of what is heard, after whatever was moved before it.
    const bool ended = GST_CLOCK_TIME_IS_VALID(newestStretch) && running < newestStretch &&
                       !startsLate(speaker, newestStretch);
    const bool measure = follows && !ended &&
                         (!GST_CLOCK_STIME_IS_VALID(stretchAhead) || behindTheClock(speaker, at, fallsBehindBy));
    const auto playing = measure ? speakerPlaying(speaker) : std::nullopt;
    if (!follows) {
      stretchAhead = GST_CLOCK_STIME_NONE;
      if (!ended && startsLate(speaker, at)) {
        const GstClockTimeDiff heard = heardNow(speaker);
        placed.behind = heard > static_cast<GstClockTimeDiff>(at) ? static_cast<GstClockTime>(heard) - at : 0;
        at = static_cast<GstClockTime>(std::max<GstClockTimeDiff>(heard, 0)) + fallsBehindBy;
        if (GST_CLOCK_TIME_IS_VALID(nextRunning) && nextRunning > at) at = nextRunning;
        placed.late = true;
      }
    } else if (playing) {
      const GstClockTimeDiff ahead = GST_CLOCK_DIFF(playing->running, at);
      if (!GST_CLOCK_STIME_IS_VALID(stretchAhead)) {
        stretchAhead = ahead;
      } else if (stretchAhead - ahead > static_cast<GstClockTimeDiff>(fallsBehindBy)) {
        placed.behind = static_cast<GstClockTime>(stretchAhead - ahead);
        at += placed.behind + playing->buffer / 2;
        placed.late = true;
        stretchAhead += static_cast<GstClockTimeDiff>(playing->buffer / 2);
      }
    }
  }
  nextRunning = GST_CLOCK_TIME_IS_VALID(duration) ? at + duration : GST_CLOCK_TIME_NONE;
  placed.later = at - running;
  if (at == running && !placed.late) return placed;
  const GstClockTime pts = gst_segment_position_from_running_time(&segment, GST_FORMAT_TIME, at);
  if (!GST_CLOCK_TIME_IS_VALID(pts)) return placed;
  buffer = gst_buffer_make_writable(buffer);
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  if (placed.late) {
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  } else {
    GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_DISCONT);
  }
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  return placed;
}

}  // namespace orvek
