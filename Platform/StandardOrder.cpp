#include "Platform/StandardOrder.h"

#include <QtCore/QCollator>
#include <QtCore/QLocale>
#include <QtCore/QString>

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>

namespace platform {

namespace {

// One collator per thread and locale: a collator prepares itself lazily, so a shared one is not thread-safe.
const QCollator& standardCollator() {
  thread_local std::unique_ptr<QCollator> collator;
  thread_local QLocale collatorLocale;
  const QLocale locale;
  if (!collator || collatorLocale != locale) {
    // The C locale collates by code point only, without case folding or numbers; such a process sorts as English.
    collator = std::make_unique<QCollator>(locale.language() == QLocale::C ? QLocale(QLocale::English) : locale);
    collator->setCaseSensitivity(Qt::CaseInsensitive);
    collator->setNumericMode(true);
    collatorLocale = locale;
  }
  return *collator;
}

// The rank of each printable ASCII character in the collator's order (case-insensitive, so 'a' and 'A' share one),
// taken from the collator itself; 0 for characters the ASCII path leaves to the collator (controls and DEL, which
// collators skip).
struct AsciiRanks {
  std::array<int, 128> rank{};
  QLocale locale;
};

const AsciiRanks& asciiRanks() {
  thread_local std::unique_ptr<AsciiRanks> ranks;
  const QLocale locale;
  if (!ranks || ranks->locale != locale) {
    auto made = std::make_unique<AsciiRanks>();
    made->locale = locale;
    std::vector<char> printable(95);
    std::iota(printable.begin(), printable.end(), ' ');
    const QCollator& collator = standardCollator();
    auto compare = [&](char a, char b) { return collator.compare(QString(QLatin1Char(a)), QString(QLatin1Char(b))); };
    std::stable_sort(printable.begin(), printable.end(), [&](char a, char b) { return compare(a, b) < 0; });
    int rank = 0;
    for (std::size_t i = 0; i < printable.size(); ++i) {
      if (i == 0 || compare(printable[i - 1], printable[i]) != 0) ++rank;
      made->rank[static_cast<unsigned char>(printable[i])] = rank;
    }
    ranks = std::move(made);
  }
  return *ranks;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Whether the ASCII path can compare the text: printable ASCII only. Numbers that are too long for the collator to
// treat as one number are left to it as well.
bool asciiComparable(std::string_view text) {
  std::size_t digits = 0;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f) return false;
    digits = isDigit(c) ? digits + 1 : 0;
    if (digits > 250) return false;
  }
  return true;
}

int sign(int v) { return (v > 0) - (v < 0); }

int asciiStandardCompare(std::string_view a, std::string_view b, const AsciiRanks& ranks) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Both at a number: by value (without leading zeros, the longer is the larger; then digit by digit).
      std::size_t ei = i, ej = j;
      while (ei < a.size() && isDigit(a[ei])) ++ei;
      while (ej < b.size() && isDigit(b[ej])) ++ej;
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      const int c = a.substr(si, ei - si).compare(b.substr(sj, ej - sj));
      if (c != 0) return sign(c);
      i = ei;
      j = ej;
      continue;
    }
    const int ra = ranks.rank[static_cast<unsigned char>(a[i])];
    const int rb = ranks.rank[static_cast<unsigned char>(b[j])];
    if (ra != rb) return ra < rb ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

namespace detail {
int collatorStandardCompare(std::string_view a, std::string_view b) {
  return sign(standardCollator().compare(QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size())),
                                         QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size()))));
}
}  // namespace detail

int standardCompare(std::string_view a, std::string_view b) {
  if (asciiComparable(a) && asciiComparable(b)) return asciiStandardCompare(a, b, asciiRanks());
  return detail::collatorStandardCompare(a, b);
}

bool standardLess(std::string_view a, std::string_view b) {
  const int c = standardCompare(a, b);
  if (c != 0) return c < 0;
  return a < b;
}

}  // namespace platform
