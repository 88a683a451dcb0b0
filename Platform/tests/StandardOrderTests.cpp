#include "Platform/StandardOrder.h"

#include <gtest/gtest.h>

#include <QtCore/QLocale>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace platform;

namespace {

// The process locale for one test (the order follows the user's locale).
struct ScopedLocale {
  explicit ScopedLocale(const QLocale& locale) : saved(QLocale()) { QLocale::setDefault(locale); }
  ~ScopedLocale() { QLocale::setDefault(saved); }
  QLocale saved;
};

TEST(StandardOrder, PairsCompareByNumberValueIgnoringCase) {
  ScopedLocale english{QLocale(QLocale::English, QLocale::UnitedStates)};
  const struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"bulk-2", "bulk-10", -1},
      {"bulk-10", "bulk-100", -1},
      {"bulk-999", "bulk-1000", -1},
      {"bulk-1999", "bulk-2000", -1},
      {"fixture-bulk-09", "fixture-bulk-10", -1},
      {"file2.txt", "file10.txt", -1},
      {"a.txt", "B.txt", -1},
      {"Zeta", "alpha", 1},
      {"VM", "vm", 0},              // case alone does not separate
      {"bulk-007", "bulk-7", 0},    // nor do leading zeros
      {"vm 2", "vm-2", -1},         // the collator's order of space and hyphen
      {"x9y", "x10", -1},
      {"", "a", -1},
      {"a", "a1", -1},
      {"dev-box", "dev_box", 1},
      {"café-2", "cafe-10", -1},    // non-ASCII goes through the collator: an accent weighs less than a number
      {"ÄPFEL-3", "äpfel-20", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::standardCompare(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(platform::standardCompare(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    EXPECT_EQ(platform::detail::collatorStandardCompare(c.a, c.b), c.expected) << "collator: " << c.a << " vs " << c.b;
  }
}

TEST(StandardOrder, SortsNamesInReadingOrderWithPlainTieBreak) {
  ScopedLocale english{QLocale(QLocale::English, QLocale::UnitedStates)};
  std::vector<std::string> names = {"bulk-10000", "bulk-2", "Bulk-10", "bulk-1", "bulk-100",
                                    "bulk-10",    "bulk-1000", "alpha", "bulk-01"};
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return platform::standardLess(a, b);
  });
  const std::vector<std::string> expected = {"alpha",    "bulk-01",  "bulk-1",    "bulk-2",    "Bulk-10",
                                             "bulk-10", "bulk-100", "bulk-1000", "bulk-10000"};
  EXPECT_EQ(names, expected);
}

// The fast path for ASCII names answers as the collator does, for every kind of printable character, in more than
// one locale (the C locale sorts as English).
TEST(StandardOrder, AsciiPathAgreesWithTheCollator) {
  const std::string alphabet = "aAbZz09 -_.~!#/:@[]{}";
  for (const QLocale& locale : {QLocale(QLocale::English), QLocale(QLocale::C), QLocale(QLocale::Swedish)}) {
    ScopedLocale scoped{locale};
    std::mt19937 random(43);
    std::uniform_int_distribution<std::size_t> length(0, 7);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    auto make = [&] {
      std::string s;
      for (std::size_t n = length(random); n > 0; --n) s += alphabet[pick(random)];
      return s;
    };
    for (int i = 0; i < 3000; ++i) {
      const std::string a = make();
      const std::string b = i % 3 == 0 ? a.substr(0, a.size() / 2) + make() : make();
      ASSERT_EQ(platform::standardCompare(a, b), platform::detail::collatorStandardCompare(a, b))
          << locale.name().toStdString() << ": \"" << a << "\" vs \"" << b << "\"";
    }
  }
}

}  // namespace
