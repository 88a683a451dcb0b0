#include "App/DiffViewer/DiffDisplayOptions.h"

#include <algorithm>

#include "Platform/UserDefaults.h"

namespace orvek::DiffFontSize {

double effective(double raw) { return raw > 0 ? std::clamp(raw, minimum, maximum) : standard; }

double smallerThan(double raw) {
  if (raw <= 0) return standard - 1;
  if (raw >= maximum) return maximum - 1;
  return std::max(raw, minimum) - 1;
}

double biggerThan(double raw) {
  if (raw <= 0) return standard + 1;
  if (raw >= maximum) return maximum + 1;
  return std::max(raw, minimum) + 1;
}

void set(platform::UserDefaults& store, double points) { store.set(storageKey, std::clamp(points, minimum, maximum)); }

void smaller(platform::UserDefaults& store) { set(store, smallerThan(store.doubleForKey(storageKey))); }
void bigger(platform::UserDefaults& store) { set(store, biggerThan(store.doubleForKey(storageKey))); }
void reset(platform::UserDefaults& store) { set(store, standard); }

}  // namespace orvek::DiffFontSize
