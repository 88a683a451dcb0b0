/*
 * Keeps the env's registry of created VMs and turns hosts, query strings, command lines and
 * instants into the names, words and dates that fixture answers use. The registry functions fetch
 * the storage from the env, take its lock and then work on a list and a name index that have to
 * change together. Resolving a host or a command tries the env's canned VMs before the registry,
 * so a canned name wins over a created one. The query, tag and slug readers are plain text
 * functions without state.
 */
#include "App/Fixtures/FixtureNames.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <unordered_map>

#include "App/Fixtures/FixtureEnv.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"

namespace orvek {
namespace {

// The created VMs in the order they were recorded, with an index by name: tens of thousands of them
// (-UITestManyVMs) are looked up by name on every request to a VM's host.
struct CreatedVMsStorage {
  // Callers hold this lock around record and find and for as long as they use the result; the
  // methods do not take it themselves.
  std::mutex lock;
  std::vector<UITestFixtureData::CreatedVM> list;
  std::unordered_map<std::string, std::size_t> index;

  // Replacing a VM shifts those behind it, so the index is rebuilt in full: with a, b, c recorded,
  // recording a again leaves b at 0, c at 1 and a at 2. The replaced VM therefore counts as the
  // newest. A new name needs no rebuild.
  void record(UITestFixtureData::CreatedVM vm) {
    if (auto it = index.find(vm.name); it != index.end()) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(it->second));
      index.clear();
      for (std::size_t i = 0; i < list.size(); ++i) index.emplace(list[i].name, i);
    }
    // The index entry comes first: list.size() is then the place the VM is about to take, and
    // vm.name is still intact before the move.
    index.emplace(vm.name, list.size());
    list.push_back(std::move(vm));
  }
  // The pointer leads into list and is good until the next record or clear, so it must not outlive
  // the lock.
  const UITestFixtureData::CreatedVM* find(std::string_view name) const {
    const auto it = index.find(std::string(name));
    return it == index.end() ? nullptr : &list[it->second];
  }
};

CreatedVMsStorage& createdVMsStorage(const FixtureEnv& env) { return env.state<CreatedVMsStorage>(); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isWhiteSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The query items of the URL in order: percent-decoded name and value; no value when the item has no "=".
std::vector<std::pair<std::string, std::optional<std::string>>> queryItems(const platform::UrlRequest& request) {
  std::vector<std::pair<std::string, std::optional<std::string>>> items;
  const QString query = request.url.query(QUrl::FullyEncoded);
  if (query.isEmpty()) return items;
  for (const auto& item : query.split('&')) {
    const auto eq = item.indexOf('=');
    auto key = QUrl::fromPercentEncoding((eq < 0 ? item : item.left(eq)).toUtf8()).toStdString();
    std::optional<std::string> value;
    if (eq >= 0) {
      QString raw = item.mid(eq + 1);
      // Plus signs become spaces before decoding, so that an encoded plus survives: "a+b%2Bc"
      // gives "a b+c".
      raw.replace('+', ' ');
      value = QUrl::fromPercentEncoding(raw.toUtf8()).toStdString();
    }
    items.emplace_back(std::move(key), std::move(value));
  }
  return items;
}

}  // namespace

std::optional<std::string> terminalHostVMName(const FixtureEnv& env, std::string_view host) {
  if (!host.ends_with(kFixtureTerminalHostSuffix)) return std::nullopt;
  std::string candidate(host.substr(0, host.size() - kFixtureTerminalHostSuffix.size()));
  if (candidate.empty()) return std::nullopt;
  if (env.knownHosts().contains(fixtureVMHost(candidate))) return candidate;
  if (UITestFixtureData::isCreatedVM(env, candidate)) return candidate;
  return std::nullopt;
}

std::string fixtureDateString(platform::Instant instant) {
  const auto ms = static_cast<qint64>(std::llround(instant.unixSeconds() * 1000.0));
  // Years 1970 to 9999 are formatted here (every fixture date; thousands of them per request with -UITestManyVMs),
  // others by QDateTime.
  constexpr qint64 kMsPerDay = 86'400'000;
  constexpr qint64 kEndOf9999 = 253'402'300'800'000;
  // Negative times would be rounded toward zero by the divisions below, and a year of five digits
  // does not fit the four places.
  if (ms < 0 || ms >= kEndOf9999) {
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"))
        .toStdString();
  }
  // The civil date of a day count since 1970-01-01 (proleptic Gregorian calendar, eras of 400 years).
  const qint64 z = ms / kMsPerDay + 719'468;
  // The added 719'468 days move the start of the count to 1 March of year 0, so that a leap day
  // falls at the end of its year. For kFixtureEpoch, day 20'833 becomes z = 740'301, which gives
  // era 5 and dayOfEra 9'816.
  const qint64 era = z / 146'097;
  const qint64 dayOfEra = z - era * 146'097;
  // The corrections take out the leap days before dividing by 365: 9'816 less 6 gives yearOfEra
  // 26, and dayOfYear is then 320.
  const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
  const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months are counted from March, and 153 days is the length of five in a row, such as March to
  // July. Day 320 gives mp 10, day 15 and month 1.
  const qint64 mp = (5 * dayOfYear + 2) / 153;
  const qint64 day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const qint64 month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the year that began the March before, hence the added 1: 26 + 5
  // * 400 + 1 = 2027.
  const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  const qint64 inDay = ms % kMsPerDay;
  // "yyyy-MM-ddTHH:mm:ss.zzzZ", the digits put in place (faster than formatting them).
  char text[] = "0000-00-00T00:00:00.000Z";
  auto put = [&text](std::size_t at, qint64 value, std::size_t digits) {
    for (std::size_t i = digits; i-- > 0; value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
  };
  put(0, year, 4);
  put(5, month, 2);
  put(8, day, 2);
  put(11, inDay / 3'600'000, 2);
  put(14, inDay / 60'000 % 60, 2);
  put(17, inDay / 1000 % 60, 2);
  put(20, inDay % 1000, 3);
  return std::string(text, sizeof text - 1);
}

std::string fixtureEmptyConversationID(const FixtureEnv& env) {
  return env.fixedText("UITest.EmptyConversationID", [&env] {
    auto stored = env.defaults().stringForKey("UITest.EmptyConversationID");
    // An empty stored setting counts as unset.
    return stored && !stored->empty() ? *stored : std::string("conv-alpha-empty");
  });
}

namespace UITestFixtureData {

void recordCreatedVM(const FixtureEnv& env, const std::string& name, std::vector<std::string> tags,
                     FixtureOwner owner, double buildSeconds) {
  const auto start = env.runStart();
  const double elapsed =
      std::max(1.0, env.nowWall().secondsSinceReference - start.secondsSinceReference);
  // readyAt stays on the env's wall clock, while createdAt is moved onto the fixture epoch, so the
  // two cannot be compared with each other.
  std::optional<platform::Instant> readyAt;
  if (buildSeconds > 0) readyAt = env.nowWall().addingSeconds(buildSeconds);
  auto& storage = createdVMsStorage(env);
  std::lock_guard guard(storage.lock);
  storage.record({name, std::move(tags), owner, kFixtureEpoch.addingSeconds(elapsed), readyAt});
}

bool isCreatedVM(const FixtureEnv& env, std::string_view name) {
  auto& storage = createdVMsStorage(env);
  std::lock_guard guard(storage.lock);
  return storage.find(name) != nullptr;
}

std::optional<FixtureOwner> createdVMOwner(const FixtureEnv& env, std::string_view name) {
  auto& storage = createdVMsStorage(env);
  std::lock_guard guard(storage.lock);
  const auto* vm = storage.find(name);
  return vm ? std::optional<FixtureOwner>(vm->owner) : std::nullopt;
}

std::optional<std::size_t> createdVMPosition(const FixtureEnv& env, std::string_view name) {
  auto& storage = createdVMsStorage(env);
  std::lock_guard guard(storage.lock);
  const auto it = storage.index.find(std::string(name));
  return it == storage.index.end() ? std::nullopt : std::optional<std::size_t>(it->second);
}

std::vector<CreatedVM> createdVMs(const FixtureEnv& env) {
  auto& storage = createdVMsStorage(env);
  std::lock_guard guard(storage.lock);
  return storage.list;
}

void seedBulkVMs(const FixtureEnv& env, int count) {
  // A negative count would turn into a huge size in the reserve calls.
  if (count <= 0) return;
  {
    // Room for them all at once: tens of thousands are seeded at launch, on the main thread.
    auto& storage = createdVMsStorage(env);
    // The inner block frees the lock before the loop, because recordCreatedVM takes the same
    // non-recursive mutex and would block on it.
    std::lock_guard guard(storage.lock);
    storage.list.reserve(storage.list.size() + static_cast<std::size_t>(count));
    storage.index.reserve(storage.index.size() + static_cast<std::size_t>(count));
  }
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "fixture-bulk-%02d", i);
    recordCreatedVM(env, name, {"bulk", "team-" + std::to_string(i % 4)}, FixtureOwner::primary);
  }
}

void resetCreatedVMsForTesting(const FixtureEnv& env) {
  auto& storage = createdVMsStorage(env);
  std::lock_guard guard(storage.lock);
  storage.list.clear();
  storage.index.clear();
}

}  // namespace UITestFixtureData

std::optional<std::string> queryValue(std::string_view name, const platform::UrlRequest& request) {
  for (auto& [key, value] : queryItems(request)) {
    if (key == name) return std::move(value);
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> queryDictionary(const platform::UrlRequest& request) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto& [key, value] : queryItems(request)) {
    // The first of several equal names wins and the order is kept. A name without "=" gets an
    // empty value here, while queryValue gives nullopt for it.
    if (std::none_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == key; })) {
      pairs.emplace_back(std::move(key), value.value_or(std::string()));
    }
  }
  return pairs;
}

// Quotes are stripped from the ends of a word but do not group words: "tag 'my vm'" gives tag, my
// and vm.
std::vector<std::string> commandWords(std::string_view command) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && isWhiteSpace(command[i])) ++i;
    std::size_t start = i;
    while (i < command.size() && !isWhiteSpace(command[i])) ++i;
    if (i == start) continue;
    std::string_view word = command.substr(start, i - start);
    while (!word.empty() && (word.front() == '\'' || word.front() == '"')) word.remove_prefix(1);
    while (!word.empty() && (word.back() == '\'' || word.back() == '"')) word.remove_suffix(1);
    words.emplace_back(word);
  }
  return words;
}

// For canned names the order in the command does not count: they are tried in the order of the
// list below, and a word has to match in full.
std::optional<std::string> commandVMName(const FixtureEnv& env, const std::vector<std::string>& words) {
  const std::vector<std::string> candidates{env.alphaVMName(), env.betaVMName(), env.sharedRootVMName(),
                                            std::string(kFixtureSharedWebVMName), env.workVMName()};
  for (const auto& candidate : candidates) {
    if (std::find(words.begin(), words.end(), candidate) != words.end()) return candidate;
  }
  // Then the created VM named in the command that was created first.
  std::optional<std::pair<std::size_t, std::string>> first;
  for (const auto& word : words) {
    const auto position = UITestFixtureData::createdVMPosition(env, word);
    if (position && (!first || *position < first->first)) first.emplace(*position, word);
  }
  if (first) return first->second;
  return std::nullopt;
}

// Skips the command word itself and any options: "ls -l fixture-x" gives "fixture-x", and "ls -l"
// gives nullopt.
std::optional<std::string> lsArgument(std::string_view command) {
  bool first = true;
  std::size_t i = 0;
  while (i <= command.size()) {
    auto end = command.find(' ', i);
    if (end == std::string_view::npos) end = command.size();
    auto word = command.substr(i, end - i);
    i = end + 1;
    if (word.empty()) continue;
    if (first) {
      first = false;
      continue;
    }
    if (!word.starts_with('-')) return std::string(word);
  }
  return std::nullopt;
}

// Pieces that are empty after trimming are dropped: "a, b,,c" gives a, b and c, and an empty text
// gives no tags.
std::vector<std::string> tagList(std::string_view text) {
  std::vector<std::string> tags;
  std::size_t i = 0;
  while (i <= text.size()) {
    auto end = text.find(',', i);
    if (end == std::string_view::npos) end = text.size();
    auto piece = text.substr(i, end - i);
    i = end + 1;
    while (!piece.empty() && isBlank(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && isBlank(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) tags.emplace_back(piece);
  }
  return tags;
}

// A run of other characters becomes one hyphen between words and none at either end: "Fix the
// build, v2!" gives "fix-the-build-v2". Text without letters or digits gives an empty string.
std::string slugFrom(std::string_view text) {
  const QString lower = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
  QStringList runs;
  QString run;
  for (const QChar c : lower) {
    if (c.isLetterOrNumber()) {
      run.append(c);
    } else if (!run.isEmpty()) {
      runs.append(run);
      run.clear();
    }
  }
  if (!run.isEmpty()) runs.append(run);
  return runs.join('-').toStdString();
}

bool isSafeFixtureFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  return true;
}

std::string fixtureRunFolder() {
  // The run's name is fixed once; the folder follows the app's temporary folder, which tests move.
  static const std::string name = "fixture-run-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  return (platform::Paths::temporary() / name).string();
}

std::optional<std::string> fixtureRunFilePath(std::string_view name) {
  if (!isSafeFixtureFileName(name)) return std::nullopt;
  std::error_code error;
  // A refused name returns before the folder is touched. The folder is ensured on each accepted
  // call, which also covers a temporary folder that has moved since the last one.
  platform::Paths::ensureDirectory(fixtureRunFolder());
  std::filesystem::permissions(fixtureRunFolder(), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  return (std::filesystem::path(fixtureRunFolder()) / std::string(name)).string();
}

}  // namespace orvek
