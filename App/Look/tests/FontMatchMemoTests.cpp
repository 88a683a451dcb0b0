#include "App/Look/FontMatchMemo.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <gtest/gtest.h>

#include <QtGui/QFontMetricsF>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "App/Look/AppFont.h"
#include "App/Look/FontSetup.h"

namespace {

using namespace orvek;

// fontconfig's own answers, past the ones this program defines.
FcBool realSubstitute(FcPattern* pattern, FcMatchKind kind) {
  static const auto real =
      reinterpret_cast<FcBool (*)(FcConfig*, FcPattern*, FcMatchKind)>(dlsym(RTLD_NEXT, "FcConfigSubstitute"));
  return real(nullptr, pattern, kind);
}

FcPattern* realMatch(FcPattern* pattern, FcResult* result) {
  static const auto real =
      reinterpret_cast<FcPattern* (*)(FcConfig*, FcPattern*, FcResult*)>(dlsym(RTLD_NEXT, "FcFontMatch"));
  return real(nullptr, pattern, result);
}

// Whether two patterns hold the same objects with the same values of the same types and bindings, in the same order,
// strings as written (fontconfig's own comparison takes names in other letter case for one).
bool samePattern(const FcPattern* a, const FcPattern* b) {
  if (a == b) return true;
  if (!a || !b || FcPatternObjectCount(a) != FcPatternObjectCount(b)) return false;
  FcPatternIter ia;
  FcPatternIter ib;
  FcPatternIterStart(a, &ia);
  FcPatternIterStart(b, &ib);
  // An iterator moved past the last object still reads as valid: the end is what moving it returns.
  bool more = FcPatternIterIsValid(a, &ia) && FcPatternIterIsValid(b, &ib);
  if (!more) return !FcPatternIterIsValid(a, &ia) && !FcPatternIterIsValid(b, &ib);
  while (more) {
    if (std::strcmp(FcPatternIterGetObject(a, &ia), FcPatternIterGetObject(b, &ib)) != 0) return false;
    const int count = FcPatternIterValueCount(a, &ia);
    if (count != FcPatternIterValueCount(b, &ib)) return false;
    for (int i = 0; i < count; ++i) {
      FcValue va;
      FcValue vb;
      FcValueBinding ba;
      FcValueBinding bb;
      if (FcPatternIterGetValue(a, &ia, i, &va, &ba) != FcResultMatch ||
          FcPatternIterGetValue(b, &ib, i, &vb, &bb) != FcResultMatch || ba != bb || va.type != vb.type) {
        return false;
      }
      const bool equal = va.type == FcTypeString ? std::strcmp(reinterpret_cast<const char*>(va.u.s),
                                                               reinterpret_cast<const char*>(vb.u.s)) == 0
                                                 : FcValueEqual(va, vb);
      if (!equal) return false;
    }
    const bool moreA = FcPatternIterNext(a, &ia);
    if (moreA != static_cast<bool>(FcPatternIterNext(b, &ib))) return false;
    more = moreA;
  }
  return true;
}

std::string described(FcPattern* pattern) {
  FcChar8* name = FcNameUnparse(pattern);
  std::string text = name ? reinterpret_cast<const char*>(name) : "(none)";
  free(name);
  return text;
}

struct PatternCase {
  const char* name;
  std::function<FcPattern*()> make;
};

// Questions as Qt asks them (a font file at a pixel size) and as text asks them (families, weights, styles), with
// weak families, a family no font has, and nothing at all; one family twice, in other letter case.
std::vector<PatternCase> patternCases() {
  return {
      {"a file at a size, as a font engine asks",
       [] {
         FcPattern* p = FcPatternCreate();
         FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans"));
         FcPatternAddString(p, FC_FILE, reinterpret_cast<const FcChar8*>("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
         FcPatternAddInteger(p, FC_INDEX, 0);
         FcPatternAddDouble(p, FC_PIXEL_SIZE, 13);
         return p;
       }},
      {"a bold monospaced family",
       [] { return FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans Mono:weight=200:pixelsize=11")); }},
      // fontconfig takes the two for one family, but hands on the name as it was asked.
      {"the same family in other letter case",
       [] { return FcNameParse(reinterpret_cast<const FcChar8*>("dejavu sans mono:weight=200:pixelsize=11")); }},
      {"an italic serif", [] { return FcNameParse(reinterpret_cast<const FcChar8*>("serif:slant=100:size=10.5")); }},
      {"weak families",
       [] {
         FcPattern* p = FcPatternCreate();
         FcValue value;
         value.type = FcTypeString;
         value.u.s = reinterpret_cast<const FcChar8*>("Noto Color Emoji");
         FcPatternAddWeak(p, FC_FAMILY, value, FcTrue);
         value.u.s = reinterpret_cast<const FcChar8*>("sans-serif");
         FcPatternAddWeak(p, FC_FAMILY, value, FcTrue);
         FcPatternAddDouble(p, FC_PIXEL_SIZE, 22);
         return p;
       }},
      {"a family no font has",
       [] { return FcNameParse(reinterpret_cast<const FcChar8*>("No Such Family Anywhere:pixelsize=9")); }},
      {"nothing", [] { return FcPatternCreate(); }},
  };
}

// The pattern a question leaves after the configuration's rules and the defaults.
FcPattern* substitutedWith(const std::function<FcBool(FcPattern*)>& substitute, const PatternCase& question) {
  FcPattern* pattern = question.make();
  EXPECT_TRUE(substitute(pattern)) << question.name;
  FcDefaultSubstitute(pattern);
  return pattern;
}

// Each question asked twice, on the first call to ask it and on a later one answered from what was kept, gets
// what fontconfig itself answers: the same objects, values, types and bindings, in the same order; the match of the
// substituted pattern too, with the same result.
TEST(FontMatchMemo, AQuestionAskedAgainGetsWhatFontconfigAnswers) {
  fontmatch::enable();
  fontmatch::forget();
  for (const PatternCase& question : patternCases()) {
    SCOPED_TRACE(question.name);
    FcPattern* expected = substitutedWith([](FcPattern* p) { return realSubstitute(p, FcMatchPattern); }, question);
    FcResult expectedResult = FcResultNoMatch;
    FcPattern* expectedMatch = realMatch(expected, &expectedResult);
    ASSERT_NE(expectedMatch, nullptr);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      const auto before = fontmatch::counts();
      FcPattern* got =
          substitutedWith([](FcPattern* p) { return FcConfigSubstitute(nullptr, p, FcMatchPattern); }, question);
      EXPECT_TRUE(samePattern(got, expected)) << described(got) << "\n" << described(expected);
      FcResult result = FcResultNoMatch;
      FcPattern* match = FcFontMatch(nullptr, got, &result);
      ASSERT_NE(match, nullptr);
      EXPECT_EQ(result, expectedResult);
      EXPECT_TRUE(samePattern(match, expectedMatch)) << described(match) << "\n" << described(expectedMatch);
      const auto after = fontmatch::counts();
      // The first round asks fontconfig and keeps both answers; the later ones are answered from them.
      EXPECT_EQ(after.reused - before.reused, round == 0 ? 0u : 2u);
      // The answer handed out is the caller's own: changing it leaves the kept one as it was.
      FcPatternDel(match, FC_FILE);
      FcPatternDestroy(match);
      FcPatternDestroy(got);
    }
    FcPatternDestroy(expectedMatch);
    FcPatternDestroy(expected);
  }
  // The font matching kind is kept apart from the pattern kind: asked for a font, the rules for fonts apply.
  FcPattern* font = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans:pixelsize=12"));
  FcPattern* expected = FcPatternDuplicate(font);
  EXPECT_EQ(FcConfigSubstitute(nullptr, font, FcMatchFont), realSubstitute(expected, FcMatchFont));
  EXPECT_TRUE(samePattern(font, expected)) << described(font) << "\n" << described(expected);
  FcPatternDestroy(font);
  FcPatternDestroy(expected);
}

// Questions that differ only in what decides a match or is handed on (a weak family or a strong one, an integer size
// or a double, one more value, a name in other letter case) are not answered from each other.
TEST(FontMatchMemo, QuestionsDifferingInABindingATypeOrAValueGetTheirOwnAnswers) {
  fontmatch::enable();
  fontmatch::forget();
  const auto family = [](const char* name, bool weak) {
    FcPattern* p = FcPatternCreate();
    FcValue value;
    value.type = FcTypeString;
    value.u.s = reinterpret_cast<const FcChar8*>(name);
    weak ? FcPatternAddWeak(p, FC_FAMILY, value, FcTrue) : FcPatternAdd(p, FC_FAMILY, value, FcTrue);
    return p;
  };
  const std::vector<std::pair<const char*, std::function<FcPattern*()>>> questions = {
      {"a strong family", [&] { return family("DejaVu Sans", false); }},
      {"the family weak", [&] { return family("DejaVu Sans", true); }},
      {"the family in other letter case", [&] { return family("dejavu sans", false); }},
      {"an integer size",
       [&] {
         FcPattern* p = family("DejaVu Sans", false);
         FcPatternAddInteger(p, FC_PIXEL_SIZE, 12);
         return p;
       }},
      {"a double size",
       [&] {
         FcPattern* p = family("DejaVu Sans", false);
         FcPatternAddDouble(p, FC_PIXEL_SIZE, 12.0);
         return p;
       }},
      {"one more size",
       [&] {
         FcPattern* p = family("DejaVu Sans", false);
         FcPatternAddInteger(p, FC_PIXEL_SIZE, 12);
         FcPatternAddInteger(p, FC_PIXEL_SIZE, 13);
         return p;
       }},
  };
  // Each asked twice in turn with the others, so that each is answered from what was kept after the first round.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, make] : questions) {
      SCOPED_TRACE(name);
      FcPattern* got = make();
      FcPattern* expected = make();
      ASSERT_TRUE(FcConfigSubstitute(nullptr, got, FcMatchPattern));
      ASSERT_TRUE(realSubstitute(expected, FcMatchPattern));
      EXPECT_TRUE(samePattern(got, expected)) << described(got) << "\n" << described(expected);
      FcPatternDestroy(got);
      FcPatternDestroy(expected);
    }
  }
  EXPECT_GE(fontmatch::counts().reused, questions.size());
}

// Rules added to the configuration after a question was answered change the answer: the kept answers go with the
// change, and the question asked again gets the new rule's answer.
TEST(FontMatchMemo, ANewRuleInTheConfigurationIsNotAnsweredFromBeforeIt) {
  fontmatch::enable();
  const auto familyAfterRules = [] {
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>("Orvek Memo Test Family:pixelsize=10"));
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcChar8* family = nullptr;
    std::string first = FcPatternGetString(p, FC_FAMILY, 0, &family) == FcResultMatch
                            ? reinterpret_cast<const char*>(family)
                            : "";
    FcPatternDestroy(p);
    return first;
  };
  EXPECT_EQ(familyAfterRules(), "Orvek Memo Test Family");
  EXPECT_EQ(familyAfterRules(), "Orvek Memo Test Family");  // answered from the kept one
  EXPECT_GT(fontmatch::counts().kept, 0u);
  const char* rule =
      "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
      "<match target=\"pattern\"><test name=\"family\"><string>Orvek Memo Test Family</string></test>"
      "<edit name=\"family\" mode=\"assign\" binding=\"strong\"><string>DejaVu Serif</string></edit></match>"
      "</fontconfig>";
  ASSERT_TRUE(FcConfigParseAndLoadFromMemory(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(rule), FcTrue));
  EXPECT_EQ(fontmatch::counts().kept, 0u);
  EXPECT_EQ(familyAfterRules(), "DejaVu Serif");
}

// Threads asking the same questions at once all get fontconfig's answers.
TEST(FontMatchMemo, ThreadsAskingAtOnceGetTheSameAnswers) {
  fontmatch::enable();
  fontmatch::forget();
  const auto cases = patternCases();
  std::vector<FcPattern*> expected;
  for (const PatternCase& question : cases) {
    FcPattern* substituted =
        substitutedWith([](FcPattern* p) { return realSubstitute(p, FcMatchPattern); }, question);
    FcResult result;
    expected.push_back(realMatch(substituted, &result));
    FcPatternDestroy(substituted);
  }
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
          FcPattern* pattern = cases[i].make();
          FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
          FcDefaultSubstitute(pattern);
          FcResult result;
          FcPattern* match = FcFontMatch(nullptr, pattern, &result);
          if (!samePattern(match, expected[i])) ++mismatches[t];
          if (match) FcPatternDestroy(match);
          FcPatternDestroy(pattern);
        }
        if (t == 0 && round % 5 == 4) fontmatch::forget();  // answers dropped while others read them
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  for (FcPattern* pattern : expected) FcPatternDestroy(pattern);
}

// The font preload loads the first window's fonts on its thread: another thread loading one of them then finds
// fontconfig's answers kept, and its font is the one it has when fontconfig answers it afresh.
TEST(FontMatchMemo, TheFirstWindowsFontsLoadedAheadAreAnsweredForOtherThreads) {
  fontmatch::enable();
  fontmatch::forget();
  {
    FontConfigurationPreload preload;
    const auto preparation = preload.prepareFontDatabase([] { return FontConfigurationPreload::firstWindowFonts(1.0); });
  }
  EXPECT_GE(fontmatch::counts().kept, 10u);
  const QFont header = AppFont::title3().withWeight(AppFont::Weight::bold).font(1.0);
  // Each thread has font engines of its own: a new one loads the font anew.
  const auto loadedOnANewThread = [&header] {
    struct Loaded {
      qreal height = 0, ascent = 0, width = 0;
    } loaded;
    std::thread([&] {
      const QFontMetricsF metrics(header);
      loaded = {metrics.height(), metrics.ascent(), metrics.horizontalAdvance(QStringLiteral("VMs"))};
    }).join();
    return loaded;
  };
  const auto before = fontmatch::counts();
  const auto answeredAhead = loadedOnANewThread();
  EXPECT_GT(fontmatch::counts().reused, before.reused);
  fontmatch::forget();
  const auto answeredAfresh = loadedOnANewThread();
  EXPECT_GT(answeredAhead.height, 0);
  EXPECT_EQ(answeredAhead.height, answeredAfresh.height);
  EXPECT_EQ(answeredAhead.ascent, answeredAfresh.ascent);
  EXPECT_EQ(answeredAhead.width, answeredAfresh.width);
}

}  // namespace
