/*
 * Fits a name into the kernel's limit by trimming its words letter by letter, applies it to the
 * calling thread, and reads thread names back through /proc.
 */
#include "Platform/ThreadName.h"

#include <pthread.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace platform {

std::string shortThreadName(std::string_view name) {
  // The longer prefix comes first; otherwise "dev.orvek." would match and leave "app." behind. A
  // name equal to a prefix does not lose that one, so it is not emptied.
  for (std::string_view prefix : {std::string_view("dev.orvek.app."), std::string_view("dev.orvek.")}) {
    if (name.size() > prefix.size() && name.starts_with(prefix)) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  if (name.size() <= kThreadNameLimit) return std::string(name);
  // Words and the separators after them ("conversation-", "model-", "background").
  struct Word {
    std::string text;
    char separator = 0;
  };
  // Starting with one empty word keeps words.back() valid from the first character.
  std::vector<Word> words(1);
  for (char c : name) {
    if (c == '-' || c == '.' || c == '_' || c == ' ') {
      words.back().separator = c;
      words.emplace_back();
    } else {
      words.back().text += c;
    }
  }
  auto length = [&] {
    std::size_t total = 0;
    for (const auto& w : words) total += w.text.size() + (w.separator ? 1 : 0);
    return total;
  };
  while (length() > kThreadNameLimit) {
    // Ties go to the leftmost word. Lengths 12, 5 and 10 plus two separators shrink to 4, 4 and 5,
    // exactly 15.
    auto longest = std::max_element(words.begin(), words.end(),
                                    [](const Word& a, const Word& b) { return a.text.size() < b.text.size(); });
    if (longest->text.size() <= 3) break;
    longest->text.pop_back();
  }
  std::string out;
  for (const auto& w : words) {
    out += w.text;
    if (w.separator) out += w.separator;
  }
  if (out.size() > kThreadNameLimit) out.resize(kThreadNameLimit);
  // The cut may end on a separator.
  while (!out.empty() && (out.back() == '-' || out.back() == '.' || out.back() == '_' || out.back() == ' ')) {
    out.pop_back();
  }
  return out;
}

void nameCurrentThread(std::string_view name) {
  const std::string shortName = shortThreadName(name);
  // pthread_setname_np rejects longer names outright rather than truncating them.
  pthread_setname_np(pthread_self(), shortName.c_str());
}

std::string threadNameOf(std::uint64_t tid) {
  std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string line;
  if (!comm || !std::getline(comm, line)) return {};
  return line;
}

}  // namespace platform
