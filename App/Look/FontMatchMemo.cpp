#include "App/Look/FontMatchMemo.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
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
  FcPattern* answer;  // a copy of the pattern answered, never changed
  FcBool substituted = FcTrue;
  FcResult result = FcResultMatch;
};

struct Memo {
  std::mutex mutex;
  // By the question: its kind and every value of the pattern asked about (keyOf).
  std::unordered_map<std::string, Answer> answers;
  // The configuration the answers are of, referenced while they are kept, so its address is never another one's.
  FcConfig* config = nullptr;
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

// Sets `it` on the pattern's first object; false for a pattern with none. (An iterator moved past the last object
// still reads as valid: the end is what moving it returns.)
bool startIteration(const FcPattern* pattern, FcPatternIter* it) {
  FcPatternIterStart(pattern, it);
  return FcPatternIterIsValid(pattern, it);
}

void forgetLocked(Memo& kept) {
  for (auto& [key, answer] : kept.answers) FcPatternDestroy(answer.answer);
  kept.answers.clear();
  if (kept.config) FcConfigDestroy(kept.config);
  kept.config = nullptr;
}

template <typename Number>
void appendBytes(std::string& key, Number number) {
  key.append(reinterpret_cast<const char*>(&number), sizeof number);
}

void appendText(std::string& key, const char* text) {
  const std::size_t length = text ? std::strlen(text) : 0;
  appendBytes(key, length);
  key.append(text ? text : "", length);
}

// Every object of a pattern with each value's type, binding and exact contents (strings byte by byte, numbers bit by
// bit), each part with its length: two patterns have the same key only when fontconfig reads the same from both. A
// pattern holding a value that is not written out so (a character set, a FreeType face) has none and is not kept.
std::optional<std::string> keyOf(const FcPattern* pattern) {
  std::string key;
  FcPatternIter it;
  for (bool more = startIteration(pattern, &it); more; more = FcPatternIterNext(pattern, &it)) {
    appendText(key, FcPatternIterGetObject(pattern, &it));
    const int count = FcPatternIterValueCount(pattern, &it);
    appendBytes(key, count);
    for (int i = 0; i < count; ++i) {
      FcValue value;
      FcValueBinding binding;
      if (FcPatternIterGetValue(pattern, &it, i, &value, &binding) != FcResultMatch) return std::nullopt;
      appendBytes(key, static_cast<int>(value.type));
      appendBytes(key, static_cast<int>(binding));
      switch (value.type) {
        case FcTypeVoid:
          break;
        case FcTypeInteger:
          appendBytes(key, value.u.i);
          break;
        case FcTypeDouble:
          appendBytes(key, value.u.d);
          break;
        case FcTypeBool:
          appendBytes(key, value.u.b);
          break;
        case FcTypeString:
          appendText(key, reinterpret_cast<const char*>(value.u.s));
          break;
        case FcTypeMatrix:
          appendBytes(key, value.u.m->xx);
          appendBytes(key, value.u.m->xy);
          appendBytes(key, value.u.m->yx);
          appendBytes(key, value.u.m->yy);
          break;
        case FcTypeRange: {
          double begin = 0;
          double end = 0;
          if (!FcRangeGetDouble(value.u.r, &begin, &end)) return std::nullopt;
          appendBytes(key, begin);
          appendBytes(key, end);
          break;
        }
        case FcTypeLangSet: {
          FcStrSet* languages = FcLangSetGetLangs(value.u.l);
          if (!languages) return std::nullopt;
          std::vector<std::string> sorted;
          if (FcStrList* list = FcStrListCreate(languages)) {
            while (FcChar8* language = FcStrListNext(list)) sorted.emplace_back(reinterpret_cast<char*>(language));
            FcStrListDone(list);
          }
          FcStrSetDestroy(languages);
          std::sort(sorted.begin(), sorted.end());
          appendBytes(key, sorted.size());
          for (const std::string& language : sorted) appendText(key, language.c_str());
          break;
        }
        default:
          return std::nullopt;
      }
    }
  }
  return key;
}

std::optional<std::string> questionKey(Question question, const FcPattern* asked) {
  auto values = keyOf(asked);
  if (!values) return std::nullopt;
  std::string key;
  appendBytes(key, static_cast<int>(question));
  return key + *values;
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

// The kept answer to a question about a configuration: the kept pattern, referenced under the lock (it may be dropped
// from the memo once the lock is released), for the caller to release.
struct Found {
  FcPattern* answer = nullptr;
  FcBool substituted = FcTrue;
  FcResult result = FcResultMatch;
};

std::optional<Found> look(FcConfig* config, const std::string& key) {
  Memo& kept = memo();
  std::lock_guard lock(kept.mutex);
  if (kept.config != config) return std::nullopt;
  const auto it = kept.answers.find(key);
  if (it == kept.answers.end()) return std::nullopt;
  ++kept.reused;
  FcPatternReference(it->second.answer);
  return Found{it->second.answer, it->second.substituted, it->second.result};
}

void keep(FcConfig* config, Question question, std::string key, const FcPattern* answer, FcBool substituted,
          FcResult result) {
  if (!answer || (question != Question::match && !rebuildable(answer))) return;
  FcPattern* answerCopy = FcPatternDuplicate(answer);
  if (!answerCopy) return;
  Memo& kept = memo();
  std::lock_guard lock(kept.mutex);
  // A configuration made current since (fontconfig's rescan of changed font folders) ends the old one's answers.
  if (kept.config != config || kept.answers.size() >= kMostAnswers) {
    forgetLocked(kept);
    kept.config = FcConfigReference(config);
  }
  const auto [it, added] = kept.answers.try_emplace(std::move(key), Answer{answerCopy, substituted, result});
  if (!added) FcPatternDestroy(answerCopy);  // another thread kept the same answer meanwhile
}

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

// The definitions that stand in front of fontconfig's: C functions of the same names (declared in fontconfig.h), so
// the Qt libraries' calls reach them first.
extern "C" {

FcBool FcConfigSubstitute(FcConfig* config, FcPattern* pattern, FcMatchKind kind) {
  using Real = FcBool (*)(FcConfig*, FcPattern*, FcMatchKind);
  static const auto real = realFunction<Real>("FcConfigSubstitute");
  if (!real) return FcFalse;
  if (!enabled.load(std::memory_order_acquire) || !pattern) return real(config, pattern, kind);
  // The configuration asked about, referenced (for none, fontconfig's own calls take the current one).
  FcConfig* asked = FcConfigReference(config);
  if (!asked) return real(config, pattern, kind);
  const Question question = substitution(kind);
  auto key = questionKey(question, pattern);
  if (key) {
    if (const auto found = look(asked, *key)) {
      const bool rebuilt = rebuild(pattern, found->answer);
      FcPatternDestroy(found->answer);
      FcConfigDestroy(asked);
      return rebuilt ? found->substituted : FcFalse;
    }
  }
  const FcBool substituted = real(asked, pattern, kind);
  if (key && substituted) keep(asked, question, std::move(*key), pattern, substituted, FcResultMatch);
  FcConfigDestroy(asked);
  return substituted;
}

FcPattern* FcFontMatch(FcConfig* config, FcPattern* pattern, FcResult* result) {
  using Real = FcPattern* (*)(FcConfig*, FcPattern*, FcResult*);
  static const auto real = realFunction<Real>("FcFontMatch");
  if (!real) return nullptr;
  if (!enabled.load(std::memory_order_acquire) || !pattern) return real(config, pattern, result);
  FcConfig* asked = FcConfigReference(config);
  if (!asked) return real(config, pattern, result);
  auto key = questionKey(Question::match, pattern);
  if (key) {
    if (const auto found = look(asked, *key)) {
      // The caller's own copy: it may change what it was handed.
      FcPattern* copy = FcPatternDuplicate(found->answer);
      FcPatternDestroy(found->answer);
      FcConfigDestroy(asked);
      if (result) *result = found->result;
      return copy;
    }
  }
  FcResult matched = FcResultNoMatch;
  FcPattern* answer = real(asked, pattern, &matched);
  if (answer && key) keep(asked, Question::match, std::move(*key), answer, FcTrue, matched);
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
