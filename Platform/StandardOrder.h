#pragma once
// The standard order of names that people read in a sorted list: the user's locale (English in the C locale),
// ignoring case, with runs of digits compared by their value, so "bulk-2" goes before "bulk-10" and "File3" before
// "file20". One comparison for every list that sorts names this way.

#include <string>
#include <string_view>

namespace platform {

// Negative when a goes before b, positive when after, 0 when the order does not separate them (they differ in case
// only, or in leading zeros of a number). Pure ASCII names (the usual case, and the one that must be fast for lists
// of many thousands) are compared without building collation keys, by the collator's own ranking of the ASCII
// characters; other text goes through the collator. Safe to call from any thread.
int standardCompare(std::string_view a, std::string_view b);

// a goes before b in the standard order, with the plain order (by bytes) deciding between names it does not
// separate, so that sorting with it gives one order whatever the input order.
bool standardLess(std::string_view a, std::string_view b);

namespace detail {
// The collator's answer alone, without the ASCII path (for tests that hold the two against each other).
int collatorStandardCompare(std::string_view a, std::string_view b);
}  // namespace detail

}  // namespace platform
