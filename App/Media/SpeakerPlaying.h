#pragma once

// Where a sound server's sink is playing, for placing pieces that reach it late (the live call's speaker and the
// voice mode's).

#include <gst/audio/gstaudiobasesink.h>
#include <gst/gst.h>

#include <optional>

namespace orvek {

// The running time of what the speaker's sound server is playing now, the sink's buffer ("buffer-time") and what it
// writes at a time ("latency-time"); none while the speaker has not started. The sink writes a piece where its
// clock's calibration maps the piece's running time (with the latency the sink plays at) to, on the server's own
// time, which is what the sink's clock reports the server has played; this is that mapping backwards for what is
// playing now. The server reads ahead of what it plays by about one segment and throws away what is written behind
// what it has read.
struct SpeakerPlaying {
  GstClockTime running;
  GstClockTime buffer;
  GstClockTime segment;
};
std::optional<SpeakerPlaying> speakerPlaying(GstAudioBaseSink* speaker);

// A speaker's sound as one continuous timeline, kept by a probe for buffers and downstream and flush events on a pad
// in front of the sink, on that pad's streaming thread: each piece follows the one before it, or starts at its own time
// when that is later (after a pause or a loss). A piece that reaches a sound server's sink after the server has played
// past its place (on a busy machine the speaker's thread may not run for a while, and the server plays silence
// meanwhile; the server keeps time through what it was not given and throws away whatever is written for a place it
// has already read) starts instead half a buffer after what the server is playing, the sink told to start afresh
// there, and the timeline goes on from it: played late rather than lost.
struct SpeakerTimeline {
  GstSegment segment{};
  GstClockTime nextRunning = GST_CLOCK_TIME_NONE;  // where the last piece ended, in running time
  GstAudioBaseSink* speaker = nullptr;             // the sound sink, when it reports what its server has played
  // For a sink that realigns itself to its server where a stretch of sound starts (after a pause, or the first of
  // all), where nothing is lost, and then writes each piece after the one before: how far a piece may fall behind the
  // place the stretch's first piece had ahead of what plays before it is taken for too late, and how far ahead of
  // what is heard a stretch starts that came too late to start at its own time. None: a piece is taken for too late
  // within two of the sink's segments of what plays, at any time.
  GstClockTime fallsBehindBy = GST_CLOCK_TIME_NONE;
  GstClockTimeDiff stretchAhead = GST_CLOCK_STIME_NONE;  // how far ahead of what plays the stretch began
  GstClockTime ownEnd = GST_CLOCK_TIME_NONE;             // where the last piece ended on its own time

  SpeakerTimeline() { gst_segment_init(&segment, GST_FORMAT_TIME); }

  // Where a buffer was placed: how much later than its own time, and, for one taken for too late, how far behind what
  // the server was playing it came.
  struct Placed {
    GstClockTime later = 0;
    bool late = false;
    GstClockTime behind = 0;
  };
  // Takes in an event, or places a buffer (retimed in `info` when it moves); absent for what is not a timed buffer.
  // `newestStretch`, for a sink that realigns, is where the newest stretch of sound its source has begun starts, in
  // running time: a piece before it belongs to a stretch the source had already ended (a resampler gives up a
  // stretch's last samples only with the next stretch's first, so they always come after the server has played past
  // them) and is not taken for late: moved, it would play inside the next stretch.
  std::optional<Placed> place(GstPadProbeInfo* info, GstClockTime newestStretch = GST_CLOCK_TIME_NONE);
};

}  // namespace orvek
