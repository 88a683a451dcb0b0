#include "App/Look/FontMatchMemo.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvek::fontmatch {
namespace {

// Past this many answers the memo starts afresh (a program asks about some dozens of fonts).
constexpr std::size_t kMostAnswers = 512;

enum class Question { substitutePattern, substituteFont, substituteScan, match };

struct Answer {
  FcConfig* config;  // referenced while the answer is kept, so its address is never another configuration's
  Question question;
  FcPattern* asked;   // a copy of the pattern asked about
  FcPattern* answer;  // a copy of the pattern answered
  FcBool substituted = FcTrue;
  FcResult result = FcResultMatch;
};

struct Memo {
  std::mutex mutex;
  std::unordered_multimap<FcChar32, Answer> answers;
  std::uint64_t reused = 0;
};

std::atomic<bool> enabled{false};

Memo& memo() {
  static auto* kept = new Memo;  // never destroyed: fonts are loaded until the last moment of the process
  return *kept;
}

template <typename Function>
Function realFunction(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void release(Answer& answer) {
  FcPatternDestroy(answer.asked);
  FcPatternDestroy(answer.answer);
  FcConfigDestroy(answer.config);
}

void forgetLocked(Memo& kept) {
  for (auto& [hash, answer] : kept.answers) release(answer);
  kept.answers.clear();
}

// Sets `it` on the pattern's first object; false for a pattern with none. (An iterator moved past the last object
// still reads as valid: the end is what moving it returns.)
bool startIteration(const FcPattern* pattern, FcPatternIter* it) {
  FcPatternIterStart(pattern, it);
  return FcPatternIterIsValid(pattern, it);
}

// Whether fontconfig's stored bindings are all strong or weak: an answer is rebuilt in the caller's pattern with the
// public calls, which add only those two.
bool rebuildable(const FcPattern* pattern) {
  FcPatternIter it;
  for (bool more = startIteration(pattern, &it); more; more = FcPatternIterNext(pattern, &it)) {
    const int count = FcPatternIterValueCount(pattern, &it);
    for (int i = 0; i < count; ++i) {
      FcValue value;
      FcValueBinding binding;
      if (FcPatternIterGetValue(pattern, &it, i, &value, &binding) != FcResultMatch) return false;
      if (binding != FcValueBindingStrong && binding != FcValueBindingWeak) return false;
    }
  }
  return true;
}

// Makes `pattern` hold exactly what `answer` holds.
bool rebuild(FcPattern* pattern, const FcPattern* answer) {
  std::vector<std::string> objects;
  FcPatternIter it;
  for (bool more = startIteration(pattern, &it); more; more = FcPatternIterNext(pattern, &it)) {
    objects.emplace_back(FcPatternIterGetObject(pattern, &it));
  }
  for (const std::string& object : objects) FcPatternDel(pattern, object.c_str());
  for (bool more = startIteration(answer, &it); more; more = FcPatternIterNext(answer, &it)) {
    const char* object = FcPatternIterGetObject(answer, &it);
    const int count = FcPatternIterValueCount(answer, &it);
    for (int i = 0; i < count; ++i) {
      FcValue value;
      FcValueBinding binding;
      FcPatternIterGetValue(answer, &it, i, &value, &binding);
      const FcBool added = binding == FcValueBindingWeak ? FcPatternAddWeak(pattern, object, value, FcTrue)
                                                         : FcPatternAdd(pattern, object, value, FcTrue);
      if (!added) return false;
    }
  }
  return true;
}

// The kept answer to a question (a copy of it in `copy`, or the caller's pattern rebuilt), or false.
struct Found {
  bool found = false;
  FcPattern* copy = nullptr;
  FcBool substituted = FcTrue;
  FcResult result = FcResultMatch;
};

Found look(FcConfig* config, Question question, const FcPattern* asked, FcChar32 hash) {
  Memo& kept = memo();
  std::lock_guard lock(kept.mutex);
  auto [begin, end] = kept.answers.equal_range(hash);
  for (auto it = begin; it != end; ++it) {
    const Answer& answer = it->second;
    if (answer.config != config || answer.question != question || !samePattern(answer.asked, asked)) continue;
    ++kept.reused;
    // A copy made under the lock: the kept answer may be dropped once it is released.
    return Found{true, FcPatternDuplicate(answer.answer), answer.substituted, answer.result};
  }
  return {};
}

void keep(FcConfig* config, Question question, const FcPattern* asked, FcChar32 hash, const FcPattern* answer,
          FcBool substituted, FcResult result) {
  if (!answer || (question != Question::match && !rebuildable(answer))) return;
  Memo& kept = memo();
  FcPattern* askedCopy = FcPatternDuplicate(asked);
  FcPattern* answerCopy = FcPatternDuplicate(answer);
  if (!askedCopy || !answerCopy) {
    if (askedCopy) FcPatternDestroy(askedCopy);
    if (answerCopy) FcPatternDestroy(answerCopy);
    return;
  }
  std::lock_guard lock(kept.mutex);
  // A configuration made current since (fontconfig's rescan of changed font folders) ends the old one's answers.
  bool stale = kept.answers.size() >= kMostAnswers;
  for (const auto& [h, other] : kept.answers) {
    if (other.config != config) stale = true;
    if (stale) break;
  }
  if (stale) forgetLocked(kept);
  kept.answers.emplace(hash, Answer{FcConfigReference(config), question, askedCopy, answerCopy, substituted, result});
}

// The configuration a call is about, referenced (fontconfig's own calls take the current one for none).
FcConfig* configOf(FcConfig* config) { return FcConfigReference(config); }

Question substitution(FcMatchKind kind) {
  switch (kind) {
    case FcMatchPattern:
      return Question::substitutePattern;
    case FcMatchFont:
      return Question::substituteFont;
    default:
      return Question::substituteScan;
  }
}

// Calls that change what a configuration answers: the kept answers go once fontconfig has done it.
template <typename Function, typename... Arguments>
FcBool changing(Function real, Arguments... arguments) {
  const FcBool done = real ? real(arguments...) : FcFalse;
  forget();
  return done;
}

}  // namespace

void enable() { enabled.store(true, std::memory_order_release); }

Counts counts() {
  Memo& kept = memo();
  std::lock_guard lock(kept.mutex);
  return Counts{kept.answers.size(), kept.reused};
}

void forget() {
  Memo& kept = memo();
  std::lock_guard lock(kept.mutex);
  forgetLocked(kept);
}

bool samePattern(const FcPattern* a, const FcPattern* b) {
  if (a == b) return true;
  if (!a || !b || FcPatternObjectCount(a) != FcPatternObjectCount(b)) return false;
  FcPatternIter ia;
  FcPatternIter ib;
  bool moreA = startIteration(a, &ia);
  bool moreB = startIteration(b, &ib);
  for (;;) {
    if (moreA != moreB) return false;
    if (!moreA) return true;
    if (std::strcmp(FcPatternIterGetObject(a, &ia), FcPatternIterGetObject(b, &ib)) != 0) return false;
    const int count = FcPatternIterValueCount(a, &ia);
    if (count != FcPatternIterValueCount(b, &ib)) return false;
    for (int i = 0; i < count; ++i) {
      FcValue va;
      FcValue vb;
      FcValueBinding ba;
      FcValueBinding bb;
      if (FcPatternIterGetValue(a, &ia, i, &va, &ba) != FcResultMatch ||
          FcPatternIterGetValue(b, &ib, i, &vb, &bb) != FcResultMatch) {
        return false;
      }
      if (ba != bb || va.type != vb.type || !FcValueEqual(va, vb)) return false;
    }
    moreA = FcPatternIterNext(a, &ia);
    moreB = FcPatternIterNext(b, &ib);
  }
}

// The definitions that stand in front of fontconfig's: C functions of the same names (declared in fontconfig.h), so
// the Qt libraries' calls reach them first.
extern "C" {

FcBool FcConfigSubstitute(FcConfig* config, FcPattern* pattern, FcMatchKind kind) {
  using Real = FcBool (*)(FcConfig*, FcPattern*, FcMatchKind);
  static const auto real = realFunction<Real>("FcConfigSubstitute");
  if (!real) return FcFalse;
  if (!enabled.load(std::memory_order_acquire) || !pattern) return real(config, pattern, kind);
  FcConfig* asked = configOf(config);
  if (!asked) return real(config, pattern, kind);
  const Question question = substitution(kind);
  const FcChar32 hash = FcPatternHash(pattern);
  Found found = look(asked, question, pattern, hash);
  if (found.found) {
    const bool rebuilt = rebuild(pattern, found.copy);
    FcPatternDestroy(found.copy);
    FcConfigDestroy(asked);
    return rebuilt ? found.substituted : FcFalse;
  }
  FcPattern* before = FcPatternDuplicate(pattern);
  const FcBool substituted = real(asked, pattern, kind);
  if (before && substituted) keep(asked, question, before, hash, pattern, substituted, FcResultMatch);
  if (before) FcPatternDestroy(before);
  FcConfigDestroy(asked);
  return substituted;
}

FcPattern* FcFontMatch(FcConfig* config, FcPattern* pattern, FcResult* result) {
  using Real = FcPattern* (*)(FcConfig*, FcPattern*, FcResult*);
  static const auto real = realFunction<Real>("FcFontMatch");
  if (!real) return nullptr;
  if (!enabled.load(std::memory_order_acquire) || !pattern) return real(config, pattern, result);
  FcConfig* asked = configOf(config);
  if (!asked) return real(config, pattern, result);
  const FcChar32 hash = FcPatternHash(pattern);
  Found found = look(asked, Question::match, pattern, hash);
  if (found.found) {
    FcConfigDestroy(asked);
    if (result) *result = found.result;
    return found.copy;
  }
  FcResult matched = FcResultNoMatch;
  FcPattern* answer = real(asked, pattern, &matched);
  if (answer) keep(asked, Question::match, pattern, hash, answer, FcTrue, matched);
  FcConfigDestroy(asked);
  if (result) *result = matched;
  return answer;
}

FcBool FcConfigAppFontAddFile(FcConfig* config, const FcChar8* file) {
  static const auto real = realFunction<FcBool (*)(FcConfig*, const FcChar8*)>("FcConfigAppFontAddFile");
  return changing(real, config, file);
}

FcBool FcConfigAppFontAddDir(FcConfig* config, const FcChar8* dir) {
  static const auto real = realFunction<FcBool (*)(FcConfig*, const FcChar8*)>("FcConfigAppFontAddDir");
  return changing(real, config, dir);
}

void FcConfigAppFontClear(FcConfig* config) {
  static const auto real = realFunction<void (*)(FcConfig*)>("FcConfigAppFontClear");
  if (real) real(config);
  forget();
}

FcBool FcConfigBuildFonts(FcConfig* config) {
  static const auto real = realFunction<FcBool (*)(FcConfig*)>("FcConfigBuildFonts");
  return changing(real, config);
}

FcBool FcConfigParseAndLoad(FcConfig* config, const FcChar8* file, FcBool complain) {
  static const auto real = realFunction<FcBool (*)(FcConfig*, const FcChar8*, FcBool)>("FcConfigParseAndLoad");
  return changing(real, config, file, complain);
}

FcBool FcConfigParseAndLoadFromMemory(FcConfig* config, const FcChar8* buffer, FcBool complain) {
  static const auto real = realFunction<FcBool (*)(FcConfig*, const FcChar8*, FcBool)>("FcConfigParseAndLoadFromMemory");
  return changing(real, config, buffer, complain);
}

}  // extern "C"

}  // namespace orvek::fontmatch
