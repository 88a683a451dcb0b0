#pragma once

// How the live call's speaker brings the agent's voice back to its target delay once it plays later than its own
// time (a backlog queued while the call connected, or the speaker held up on a busy machine): as a call's jitter
// buffer does, never by cutting words. A quiet frame (the agent sends silence as audio too) is left out, whole or in
// part; a voiced frame is shortened by one pitch period, cross-faded where the sound repeats itself, so it sounds the
// same, only a little quicker; a frame that neither is quiet nor repeats itself (a hiss, a click) plays as it came.
//
//   LiveCallPlayout playout;                        // 48 kHz mono
//   auto cut = playout.shrink(samples, laterNs);    // samples: one decoded frame, edited in place
//   // cut.removed samples fewer; cut.dropped: nothing is left of the frame
//
// Pure: no clock, no sound; the speaker's pad probe feeds it each decoded frame with how much later than its own
// time the frame plays.

#include <cstddef>
#include <cstdint>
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
    // The pitch periods a voiced frame is searched for (2.5 ms to 10 ms: 100 to 400 Hz) and how alike two periods
    // in a row must be (normalised correlation) for one of them to be taken out.
    double shortestPeriodSeconds = 0.0025;
    double longestPeriodSeconds = 0.010;
    double alike = 0.7;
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
};

}  // namespace orvek
