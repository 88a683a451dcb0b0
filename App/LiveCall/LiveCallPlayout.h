#pragma once

// How the live call's speaker brings the agent's voice back to its target delay once it plays later than its own
// time (a backlog queued while the call connected, or the speaker held up on a busy machine): as a call's jitter
// buffer does, never by cutting words. A quiet frame (the agent sends silence as audio too) is left out, whole or in
// part; where the voice goes on for seconds with no pause while far behind, a loud voiced frame is shortened by one
// pitch period (no more than one frame in three), cross-faded where the sound repeats itself, so it sounds the same,
// only a little quicker; a frame that neither is quiet nor repeats itself (a hiss, a click) plays as it came.
//
//   LiveCallPlayout playout;                        // 48 kHz mono
//   auto cut = playout.shrink(samples, laterNs);    // samples: one decoded frame, edited in place
//   // cut.removed samples fewer; cut.dropped: nothing is left of the frame
//
// Pure: no clock, no sound; the speaker's pad probe feeds it each decoded frame with how much later than its own
// time the frame plays. It keeps a little state between frames: whether it is catching up, how many quiet frames came
// in a row and how much voice played since it last quickened it.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace orvek {

class LiveCallPlayout {
 public:
  struct Settings {
    int rate = 48000;
    // How much later than its own time the voice may play before frames are shortened, and down to which lateness
    // they are: a band, so a frame a little late now and then is left alone.
    std::int64_t startAboveNs = 20'000'000;
    std::int64_t stopAtNs = 5'000'000;
    // A frame whose level (root mean square, of full scale) is below this is quiet: about -50 dBFS, under any voice
    // and over what a codec leaves of digital silence.
    double quietLevel = 0.0032;
    // A quiet frame is left out only after this many quiet frames in a row (the stream counts as quiet before its
    // first): the fading end of a word and the short hush inside one (before a "t") play whole.
    int quietBeforeDropping = 3;
    // A voiced frame is quickened only when at least this loud (about -30 dBFS): a vowel, where the voice repeats
    // itself, never a faint consonant; and only once the voice has gone on this long while catching up with no
    // stretch of quiet to leave out (quickened speech is heard as such, a pause left shorter is not).
    double quickenLevel = 0.03;
    double quickenAfterSeconds = 3.0;
    // Nor for a small lateness, which the next pause takes back.
    std::int64_t quickenAboveNs = 100'000'000;
    // The pitch periods a voiced frame is searched for (2.5 ms to 10 ms: 100 to 400 Hz) and how alike two periods
    // in a row must be (normalised correlation) for one of them to be taken out.
    double shortestPeriodSeconds = 0.0025;
    double longestPeriodSeconds = 0.010;
    double alike = 0.8;
    // How much voice plays whole after a period was taken out before the next may be: a voice quickened by a sixth at
    // most.
    double voicedBetweenSeconds = 0.040;
  };

  struct Cut {
    std::size_t removed = 0;  // samples taken out of the frame
    bool dropped = false;     // the whole frame, quiet, was left out
    bool quiet = false;       // the frame was quiet
  };

  LiveCallPlayout() = default;
  explicit LiveCallPlayout(Settings settings) : settings_(settings) {}

  // Shortens `frame` (mono S16 samples) when it plays `laterNs` later than its own time and the speaker is
  // bringing the delay back: a quiet frame by up to the excess over the band's floor, a voiced one by one pitch period
  // no longer than that.
  Cut shrink(std::vector<std::int16_t>& frame, std::int64_t laterNs);

  // Whether the voice is being brought back toward its own time (the delay passed the band's top and has not yet
  // fallen to its floor).
  bool catchingUp() const { return catchingUp_; }
  const Settings& settings() const { return settings_; }

  // The frame's level, root mean square of full scale.
  static double level(const std::vector<std::int16_t>& frame);
  // Takes one pitch period of at most `longest` samples (and at least `shortest`) out of `frame` where two periods
  // in a row are at least `alike`: the first period cross-faded into the second. The number of samples removed, 0
  // when no such period is found.
  static std::size_t removePeriod(std::vector<std::int16_t>& frame, std::size_t shortest, std::size_t longest,
                                  double alike);

 private:
  Settings settings_;
  bool catchingUp_ = false;
  int quietFrames_ = std::numeric_limits<int>::max();  // quiet frames in a row so far (counted up to the needed)
  std::size_t withoutQuiet_ = 0;  // samples played while catching up since quiet was last left out
  std::size_t voicedSinceRemoval_ = std::numeric_limits<std::size_t>::max();  // voiced samples played whole since a period was last taken out
};

}  // namespace orvek
