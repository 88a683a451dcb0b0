// Whether what one side heard is the speech the other side sent: whole, in order, at one constant delay.
//
// Both signals are brought to 8 kHz, low-passed below 1.2 kHz so that a delay falling between two samples costs
// little. Each occurrence of the sent utterance in what was heard is found by its loudest 100 ms window; then every
// voiced window of the utterance must correlate (normalised, at least `threshold`) with what was heard at the same
// delay, within 5 ms. A skipped, repeated or shifted piece moves the windows after it off that delay.
//
//   auto match = testsupport::matchSpeech(heard, 48000, sent, 24000);
//   EXPECT_TRUE(match.whole()) << match.summary();
//
// A player that catches up on a delay (leaving out quiet stretches, taking pitch periods out of voiced ones) plays a
// sentence at a delay that shrinks as it goes: with `catchUp`, each voiced window is found at a delay between the one
// before it (5 ms more at most) and that less all the unvoiced stretch between them and `catchUp` of a window. A word
// cut, skipped or repeated still moves the windows after it out of reach.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct SpeechMatch {
  struct Sentence {
    double startSeconds = 0;  // where it begins in what was heard
    int windows = 0;
    int matched = 0;
    double worst = 1;
    double catchUpSeconds = 0;  // how much earlier its last voiced window came than its start's delay put it
  };
  std::vector<Sentence> sentences;

  int windows() const {
    int n = 0;
    for (const auto& s : sentences) n += s.windows;
    return n;
  }
  int matched() const {
    int n = 0;
    for (const auto& s : sentences) n += s.matched;
    return n;
  }
  // At least one occurrence, and every window of every occurrence matched.
  bool whole() const { return !sentences.empty() && matched() == windows(); }
  std::string summary() const {
    std::ostringstream out;
    out << sentences.size() << " sentence(s), " << matched() << " of " << windows() << " windows matched:";
    for (const auto& s : sentences) {
      out << " [at " << s.startSeconds << " s: " << s.matched << "/" << s.windows << ", worst " << s.worst << "]";
    }
    return out.str();
  }
};

namespace speechmatch {

constexpr int analysisRate = 8000;
constexpr std::size_t window = analysisRate / 10;  // 100 ms
constexpr std::ptrdiff_t slack = analysisRate / 200;  // 5 ms

// Low-passed below 1.2 kHz (a Hann-windowed sinc), then every factor-th sample: the result does not depend on
// where the decimation happens to fall in the signal.
inline std::vector<float> toAnalysisRate(const std::vector<float>& in, int rate) {
  const std::size_t factor = static_cast<std::size_t>(std::max(1, rate / analysisRate));
  const std::ptrdiff_t half = static_cast<std::ptrdiff_t>(4 * factor);
  const double cutoff = 1200.0 / rate;  // cycles per input sample
  constexpr double pi = 3.14159265358979323846;
  std::vector<double> taps(static_cast<std::size_t>(2 * half + 1));
  double sum = 0;
  for (std::ptrdiff_t k = -half; k <= half; ++k) {
    const double x = 2 * pi * cutoff * static_cast<double>(k);
    const double sinc = k == 0 ? 1.0 : std::sin(x) / x;
    const double hann = 0.5 + 0.5 * std::cos(pi * static_cast<double>(k) / static_cast<double>(half + 1));
    sum += taps[static_cast<std::size_t>(k + half)] = sinc * hann;
  }
  for (auto& t : taps) t /= sum;
  std::vector<float> out(in.size() / factor);
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto centre = static_cast<std::ptrdiff_t>(i * factor);
    double acc = 0;
    for (std::ptrdiff_t k = -half; k <= half; ++k) {
      const std::ptrdiff_t at = centre + k;
      if (at >= 0 && at < n) acc += taps[static_cast<std::size_t>(k + half)] * in[static_cast<std::size_t>(at)];
    }
    out[i] = static_cast<float>(acc);
  }
  return out;
}

inline double energy(const std::vector<float>& x, std::size_t at, std::size_t n) {
  double e = 0;
  for (std::size_t i = 0; i < n; ++i) e += static_cast<double>(x[at + i]) * x[at + i];
  return e;
}

inline double correlation(const std::vector<float>& a, std::size_t atA, const std::vector<float>& b, std::size_t atB,
                          std::size_t n, double energyA) {
  double dot = 0, eb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    dot += static_cast<double>(a[atA + i]) * b[atB + i];
    eb += static_cast<double>(b[atB + i]) * b[atB + i];
  }
  if (energyA <= 0 || eb <= 0) return 0;
  return dot / std::sqrt(energyA * eb);
}

}  // namespace speechmatch

inline SpeechMatch matchSpeech(const std::vector<float>& heardIn, int heardRate, const std::vector<float>& sentIn,
                               int sentRate, double threshold = 0.9, double catchUp = 0) {
  using namespace speechmatch;
  const auto heard = toAnalysisRate(heardIn, heardRate);
  const auto sent = toAnalysisRate(sentIn, sentRate);
  SpeechMatch result;
  if (sent.size() < window || heard.size() < sent.size()) return result;

  // The voiced windows of the utterance.
  const std::size_t count = sent.size() / window;
  std::vector<double> energies(count);
  double loudest = 0;
  for (std::size_t k = 0; k < count; ++k) loudest = std::max(loudest, energies[k] = energy(sent, k * window, window));
  std::vector<std::size_t> voiced;
  for (std::size_t k = 0; k < count; ++k) {
    if (energies[k] > loudest * 0.05) voiced.push_back(k);
  }
  if (voiced.empty()) return result;
  // The loudest window finds each occurrence; an occurrence cut off by either end of what was heard is left out.
  const std::size_t anchor = *std::max_element(voiced.begin(), voiced.end(),
                                               [&](std::size_t a, std::size_t b) { return energies[a] < energies[b]; });
  const std::size_t anchorAt = anchor * window;
  const std::size_t tail = sent.size() - anchorAt;  // from the anchor to the utterance's end

  std::size_t from = 0;  // where the anchor may next be heard
  for (;;) {
    // The next place where the anchor is heard, at its best within 60 ms of where it first comes close (the first
    // to come close may be a pitch period early).
    std::size_t at = 0;
    bool found = false;
    for (std::size_t lag = from; lag + tail <= heard.size(); ++lag) {
      if (correlation(sent, anchorAt, heard, lag, window, energies[anchor]) < threshold * 0.85) continue;
      // Where what was heard ends within that 60 ms, the best place may lie past it: cut off by the end.
      if (lag + analysisRate * 6 / 100 + tail > heard.size()) break;
      double best = -1;
      for (std::size_t l = lag; l < lag + analysisRate * 6 / 100 && l + tail <= heard.size(); ++l) {
        const double c = correlation(sent, anchorAt, heard, l, window, energies[anchor]);
        if (c > best) best = c, at = l;
      }
      found = true;
      break;
    }
    if (!found) break;
    from = at + (catchUp > 0 ? static_cast<std::size_t>(static_cast<double>(tail) * std::max(0.0, 1 - catchUp)) : tail);
    if (at < anchorAt) continue;  // began before what was heard
    const std::size_t start = at - anchorAt;
    SpeechMatch::Sentence sentence;
    sentence.startSeconds = static_cast<double>(start) / analysisRate;
    // The best correlation of voiced window k within [low, high] of its place at the start's delay, and where.
    const auto best = [&](std::size_t k, std::ptrdiff_t low, std::ptrdiff_t high) {
      std::pair<double, std::ptrdiff_t> found{-1, 0};
      for (std::ptrdiff_t d = low; d <= high; ++d) {
        const std::ptrdiff_t pos = static_cast<std::ptrdiff_t>(start + k * window) + d;
        if (pos < 0 || static_cast<std::size_t>(pos) + window > heard.size()) continue;
        const double c = correlation(sent, k * window, heard, static_cast<std::size_t>(pos), window, energies[k]);
        if (c > found.first) found = {c, d};
      }
      return found;
    };
    const auto judge = [&](double c) {
      ++sentence.windows;
      sentence.matched += c >= threshold;
      sentence.worst = std::min(sentence.worst, c);
    };
    if (catchUp <= 0) {
      for (std::size_t k : voiced) judge(best(k, -slack, slack).first);
    } else {
      // From the anchor on, then back from it: the delay only shrinks as the sentence goes on.
      const auto reach = [&](std::size_t a, std::size_t b) {
        const std::size_t between = b > a + 1 ? b - a - 1 : 0;
        return static_cast<std::ptrdiff_t>(static_cast<double>(between * window) + catchUp * static_cast<double>(window)) + slack;
      };
      const auto anchorIndex = static_cast<std::size_t>(std::find(voiced.begin(), voiced.end(), anchor) - voiced.begin());
      std::ptrdiff_t delay = 0;
      for (std::size_t i = anchorIndex; i < voiced.size(); ++i) {
        const auto [c, d] = i == anchorIndex ? best(voiced[i], -slack, slack)
                                             : best(voiced[i], delay - reach(voiced[i - 1], voiced[i]), delay + slack);
        judge(c);
        delay = d;
      }
      sentence.catchUpSeconds = -static_cast<double>(delay) / analysisRate;
      delay = 0;
      for (std::size_t i = anchorIndex; i-- > 0;) {
        const auto [c, d] = best(voiced[i], delay - slack, delay + reach(voiced[i], voiced[i + 1]));
        judge(c);
        delay = d;
      }
    }
    result.sentences.push_back(sentence);
  }
  return result;
}

// A cue of tones heard after a sentence: found where it begins in what was heard (the first sample louder than 0.02
// after 20 ms of quiet from `from` on), then each tone of `toneSeconds` judged between its fades of `fadeSeconds`:
// its level and whether its own pitch is the strongest of the cue's pitches there.
//
//   auto cue = testsupport::findCue(heard, 48000, sentenceEnd, {880, 660, 440}, 0.055);
//   EXPECT_GT(cue.tones[2].rms, 0.06);
struct CueTones {
  struct Tone {
    double rms = 0;
    bool pitched = false;
  };
  bool found = false;       // something sounded after `from`, with room for every tone
  double startSeconds = 0;  // where the cue begins in what was heard
  std::vector<Tone> tones;
};

inline CueTones findCue(const std::vector<float>& heard, int rate, std::size_t from, const std::vector<double>& pitches,
                        double toneSeconds, double fadeSeconds = 0.01) {
  CueTones cue;
  // Past the sentence's last sound first: where it ends in what was heard may be a little after `from`.
  const auto loud = [](float v) { return std::abs(v) > 0.02f; };
  const auto quietRun = static_cast<std::size_t>(0.02 * rate);
  std::size_t at = std::min(from, heard.size());
  for (std::size_t quiet = 0; at < heard.size() && quiet < quietRun; ++at) quiet = loud(heard[at]) ? 0 : quiet + 1;
  const auto onset = std::find_if(heard.begin() + static_cast<std::ptrdiff_t>(at), heard.end(), loud);
  const auto start = static_cast<std::size_t>(onset - heard.begin());
  const auto tone = static_cast<std::size_t>(toneSeconds * rate);
  const auto fade = static_cast<std::size_t>(fadeSeconds * rate);
  if (onset == heard.end() || heard.size() < start + pitches.size() * tone || tone <= 2 * fade) return cue;
  cue.found = true;
  cue.startSeconds = static_cast<double>(start) / rate;
  // The strength of `hz` in heard[a, b) (Goertzel).
  const auto strength = [&](double hz, std::size_t a, std::size_t b) {
    constexpr double pi = 3.14159265358979323846;
    const double k = 2 * std::cos(2 * pi * hz / rate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = a; i < b; ++i) {
      const double s0 = heard[i] + k * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
  };
  for (std::size_t n = 0; n < pitches.size(); ++n) {
    const std::size_t a = start + n * tone + fade;
    const std::size_t b = start + (n + 1) * tone - fade;
    CueTones::Tone t;
    double energy = 0;
    for (std::size_t i = a; i < b; ++i) energy += static_cast<double>(heard[i]) * heard[i];
    t.rms = std::sqrt(energy / static_cast<double>(b - a));
    const double own = strength(pitches[n], a, b);
    t.pitched = std::all_of(pitches.begin(), pitches.end(),
                            [&](double hz) { return hz == pitches[n] || strength(hz, a, b) < own; });
    cue.tones.push_back(t);
  }
  return cue;
}

// Where the last sample louder than 0.02 of `samples` ends, in seconds.
inline double spokenSeconds(const std::vector<float>& samples, int rate) {
  const auto last = std::find_if(samples.rbegin(), samples.rend(), [](float v) { return std::abs(v) > 0.02f; });
  return static_cast<double>(samples.rend() - last) / rate;
}

}  // namespace testsupport
