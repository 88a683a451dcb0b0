/*
 * Splits search text into lower-cased words and tests feed rows against them, and separately turns
 * "vm:" words into chosen VM names. A query is built once from the text; a row must first pass the
 * VM words, then hold every plain word in either its name or its key. The second half works on the
 * raw text while it is being typed: it resolves VM words, offers name suggestions and rebuilds the
 * text from the words left over.
 */
#include "AppCore/FeedSearchQuery.h"

#include <algorithm>

#include "AppCore/TextHelpers.h"
#include "Platform/Text.h"
#include "Platform/Utf8Contains.h"

namespace orvek {
namespace {

bool anyOccursIn(const std::vector<std::string>& parts, std::string_view text) {
  return std::any_of(parts.begin(), parts.end(), [&](const std::string& p) { return platform::utf8Contains(text, p); });
}

bool longerThanOneCharacter(std::string_view word) { return platform::graphemeCount(word) > 1; }

}  // namespace

// A bare "vm:" adds no token at all, so it does not restrict the rows while a name is still being
// typed.
FeedSearchQuery::FeedSearchQuery(std::string_view text) {
  const std::string lowered = text::lowercased(text);
  for (auto word : text::words(lowered)) {
    if (word.starts_with("vm:")) {
      if (word.size() > 3) vmTokens.emplace_back(word.substr(3));
      continue;
    }
    tokens.emplace_back(word);
  }
}

// One-character words do not make a search active by themselves, though they still count when rows
// are matched.
bool FeedSearchQuery::isActive() const {
  return std::any_of(tokens.begin(), tokens.end(), [](const std::string& t) { return longerThanOneCharacter(t); });
}

// Several VM words widen the choice: "vm:box vm:web" accepts a name containing either.
bool FeedSearchQuery::matchesVM(std::string_view vmName) const {
  if (vmTokens.empty()) return true;
  return anyOccursIn(vmTokens, text::lowercased(vmName));
}

// True when there are no plain tokens, so a query of VM words alone matches by name on each
// accepted VM. The text is not lower-cased here, while the tokens are.
bool FeedSearchQuery::containsAllTokens(std::string_view text) const {
  return std::all_of(tokens.begin(), tokens.end(), [&](const std::string& t) { return platform::utf8Contains(text, t); });
}

std::optional<bool> FeedSearchQuery::match(std::string_view vmName, std::string_view searchName,
                                           std::string_view searchKey) const {
  if (!matchesVM(vmName)) return std::nullopt;
  if (containsAllTokens(searchName)) return false;
  if (containsAllTokens(searchKey)) return true;
  return std::nullopt;
}

std::optional<int> FeedSearchQuery::score(std::string_view vmName, std::string_view searchName,
                                          std::string_view searchKey) const {
  const auto matched = match(vmName, searchName, searchKey);
  if (!matched) return std::nullopt;
  return *matched ? 1 : 0;
}

// Words already found in the VM's name are left out: on "box1", the query "box1 login" sends
// "login".
std::optional<std::string> FeedSearchQuery::serverQuery(std::string_view vmName) const {
  const std::string loweredName = text::lowercased(vmName);
  if (!vmTokens.empty() && !anyOccursIn(vmTokens, loweredName)) return std::nullopt;
  std::vector<std::string> kept;
  for (const auto& token : tokens) {
    if (!platform::utf8Contains(loweredName, token)) kept.push_back(token);
  }
  // Also true when no word was kept. A one-character word is sent only alongside a longer one.
  if (std::none_of(kept.begin(), kept.end(), [](const std::string& t) { return longerThanOneCharacter(t); })) {
    return std::nullopt;
  }
  std::string joined;
  for (const auto& token : kept) {
    if (!joined.empty()) joined += ' ';
    joined += token;
  }
  return joined;
}

namespace VMFilterWords {

// With "box1" and "box2", the fragment "bo" is ambiguous and gives nothing, while "x2" reaches the
// last stage and gives "box2". An exact name wins even if others begin with it.
std::optional<std::string> resolve(std::string_view fragment, const std::vector<std::string>& names) {
  const std::string lowered = text::lowercased(fragment);
  if (lowered.empty()) return std::nullopt;
  std::vector<std::string> loweredNames;
  loweredNames.reserve(names.size());
  for (const auto& name : names) loweredNames.push_back(text::lowercased(name));

  for (std::size_t i = 0; i < names.size(); ++i) {
    if (loweredNames[i] == lowered) return names[i];
  }
  std::optional<std::size_t> only;
  int count = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (loweredNames[i].starts_with(lowered)) {
      ++count;
      only = i;
    }
  }
  if (count == 1) return names[*only];
  if (count > 1) return std::nullopt;
  // The count is still zero here, since any prefix match has already returned.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (platform::utf8Contains(loweredNames[i], lowered)) {
      ++count;
      only = i;
    }
  }
  if (count == 1) return names[*only];
  return std::nullopt;
}

std::string joinRemaining(const std::vector<std::string>& words, std::string_view typedText) {
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) joined += ' ';
    joined += words[i];
  }
  // The trailing space is kept so that the next typed letter starts a new word instead of
  // extending the last one.
  if (!joined.empty() && text::endsWithWhitespace(typedText)) joined += ' ';
  return joined;
}

// "vm:box1 fix" with a known "box1" gives "fix" and that name. A VM word that does not resolve
// stays in the text, and a repeated one is removed but its name listed once.
std::optional<std::pair<std::string, std::vector<std::string>>> split(std::string_view textValue,
                                                                      const std::vector<std::string>& knownVMNames,
                                                                      bool final) {
  const auto words = text::words(textValue);
  // Without this, "vm:box" could turn into a chip before the user finishes typing "vm:box1".
  const bool holdBackLast = !final && !text::endsWithWhitespace(textValue);
  std::vector<std::string> textWords;
  std::vector<std::string> matched;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (holdBackLast && i + 1 == words.size()) {
      textWords.emplace_back(word);
      continue;
    }
    if (text::lowercased(word).starts_with("vm:")) {
      // "vm:" is ASCII, so its three characters are three bytes of the word in any letter case.
      if (auto name = resolve(word.substr(3), knownVMNames)) {
        if (std::find(matched.begin(), matched.end(), *name) == matched.end()) matched.push_back(*name);
        continue;
      }
    }
    textWords.emplace_back(word);
  }
  if (matched.empty()) return std::nullopt;
  return std::make_pair(joinRemaining(textWords, textValue), matched);
}

// Only the last word is looked at. Exact names come first, then those beginning with it, then
// those containing it, each group in the order of the known names.
std::vector<std::string> suggestions(std::string_view textValue, const std::vector<std::string>& knownVMNames,
                                     const std::set<std::string>& excluding, std::int64_t limit) {
  const auto words = text::words(textValue);
  if (words.empty()) return {};
  std::string fragment = text::lowercased(words.back());
  if (fragment.starts_with("vm:")) {
    fragment.erase(0, 3);
  } else if (!longerThanOneCharacter(fragment)) {
    // A plain word needs two characters to bring up suggestions; after "vm:" one is enough, and
    // none lists the candidates.
    return {};
  }
  // A limit of zero or below yields an empty list, not an unbounded one.
  const std::size_t cap = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  std::vector<std::string> candidates;
  for (const auto& name : knownVMNames) {
    if (!excluding.contains(name)) candidates.push_back(name);
  }
  std::vector<std::string> result;
  if (fragment.empty()) {
    for (std::size_t i = 0; i < candidates.size() && i < cap; ++i) result.push_back(candidates[i]);
    return result;
  }
  std::vector<std::string> lowered;
  for (const auto& c : candidates) lowered.push_back(text::lowercased(c));
  // An exact name also begins with the fragment, so it is marked to keep the prefix pass from
  // adding it twice.
  std::vector<char> listed(candidates.size(), 0);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (lowered[i] == fragment) {
      result.push_back(candidates[i]);
      listed[i] = 1;
    }
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!listed[i] && lowered[i].starts_with(fragment)) result.push_back(candidates[i]);
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!lowered[i].starts_with(fragment) && platform::utf8Contains(lowered[i], fragment)) result.push_back(candidates[i]);
  }
  if (result.size() > cap) result.resize(cap);
  return result;
}

// Drops the words that occur within the given name, not those that contain it: for "box1", the
// text "vm:box fix bo" becomes "fix". A bare "vm:" goes too.
std::string removeWords(std::string_view matching, std::string_view textValue) {
  const std::string name = text::lowercased(matching);
  std::vector<std::string> kept;
  for (auto word : text::words(textValue)) {
    std::string rest = text::lowercased(word);
    if (rest.starts_with("vm:")) {
      rest.erase(0, 3);
      if (rest.empty()) continue;
    }
    if (platform::utf8Contains(name, rest)) continue;
    kept.emplace_back(word);
  }
  return joinRemaining(kept, textValue);
}

}  // namespace VMFilterWords
}  // namespace orvek
