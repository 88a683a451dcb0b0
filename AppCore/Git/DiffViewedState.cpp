#include "AppCore/Git/DiffViewedState.h"

#include <algorithm>
#include <mutex>

#include "Platform/Json.h"
#include "Platform/UserDefaults.h"

namespace orvek {

namespace {

// The last successful decode: its bytes and the state they gave.
struct LoadMemo {
  std::mutex mutex;
  std::string bytes;
  std::optional<DiffViewedState> state;
};

LoadMemo& loadMemo() {
  static auto* memo = new LoadMemo();
  return *memo;
}

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

void fnvAppend(std::uint64_t& h, std::string_view bytes) {
  for (unsigned char b : bytes) {
    h ^= b;
    h *= kFnvPrime;
  }
}

// The stored bytes when the value is a data value that decodes; nothing otherwise.
std::optional<std::pair<std::string, DiffViewedState>> readStored(const platform::DefaultsValue& value) {
  const auto* data = value.get<platform::DefaultsData>();
  if (data == nullptr) return std::nullopt;
  std::string bytes = data->toString();
  auto& memo = loadMemo();
  {
    std::lock_guard guard(memo.mutex);
    if (memo.state && memo.bytes == bytes) return std::make_pair(std::move(bytes), *memo.state);
  }
  auto state = DiffViewedState::decoded(bytes);
  if (!state) return std::nullopt;
  {
    std::lock_guard guard(memo.mutex);
    memo.bytes = bytes;
    memo.state = *state;
  }
  return std::make_pair(std::move(bytes), std::move(*state));
}

}  // namespace

DiffViewedState DiffViewedState::load(platform::UserDefaults& store) {
  auto value = store.object(storageKey);
  if (!value) return {};
  auto stored = readStored(*value);
  if (!stored) return {};
  return std::move(stored->second);
}

void DiffViewedState::save(platform::UserDefaults& store) const {
  std::string bytes;
  try {
    bytes = encoded();
  } catch (const std::exception&) {
    return;  // nothing is written when the state cannot be encoded
  }
  if (auto current = store.object(storageKey); current && !readStored(*current)) {
    // Marks that this version cannot read stay in the store beside the new value.
    std::string aside = keptAsideKey;
    for (int n = 2; store.object(aside) && !(*store.object(aside) == *current); ++n) {
      aside = std::string(keptAsideKey) + "." + std::to_string(n);
    }
    store.set(aside, *current);
  }
  store.set(storageKey, platform::DefaultsData::fromString(bytes));
}

std::string DiffViewedState::fingerprint(std::string_view status, std::int64_t additions, std::int64_t deletions) {
  std::string out(status);
  out += "|+";
  out += std::to_string(additions);
  out += "|-";
  out += std::to_string(deletions);
  return out;
}

std::string DiffViewedState::contentHash(const std::optional<std::string_view>& oldText,
                                         const std::optional<std::string_view>& newText) {
  std::uint64_t h = kFnvOffset;
  if (oldText) fnvAppend(h, *oldText);
  h *= kFnvPrime;  // one zero byte between the texts
  if (newText) fnvAppend(h, *newText);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = digits[h & 0xF];
    h >>= 4;
  }
  return out;
}

std::string DiffViewedState::contentHash(const GitFileDiffContent& content) {
  if (content.binary.value_or(false) || content.tooLarge.value_or(false)) {
    const auto oldCount = std::to_string(content.oldBytes.value_or(0));
    const auto newCount = std::to_string(content.newBytes.value_or(0));
    return contentHash(std::string_view(oldCount), std::string_view(newCount));
  }
  return contentHash(std::string_view(content.oldContent), std::string_view(content.newContent));
}

bool DiffViewedState::isViewed(const std::string& repo, const std::string& path, const std::string& fingerprint,
                               const std::optional<std::string>& contentHash) const {
  auto r = repos.find(repo);
  if (r == repos.end()) return false;
  auto m = r->second.files.find(path);
  if (m == r->second.files.end()) return false;
  if (m->second.fingerprint != fingerprint) return false;
  if (!contentHash || !m->second.contentHash) return true;
  return *contentHash == *m->second.contentHash;
}

void DiffViewedState::setViewed(bool viewed, const std::string& repo, const std::string& path,
                                const std::string& fingerprint, const std::optional<std::string>& contentHash,
                                platform::Instant at) {
  Repo entry;
  entry.used = at;
  if (auto it = repos.find(repo); it != repos.end()) entry = it->second;
  if (viewed) {
    entry.files.insert_or_assign(path, Mark{fingerprint, contentHash, at});
  } else {
    entry.files.erase(path);
  }
  entry.used = at;
  if (entry.files.empty()) {
    repos.erase(repo);
  } else {
    repos.insert_or_assign(repo, std::move(entry));
  }
}

void DiffViewedState::prune(std::size_t maxRepoCount, std::size_t maxFileCount) {
  if (repos.size() > maxRepoCount) {
    std::vector<std::pair<std::string, Repo>> list(repos.begin(), repos.end());
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second.used > b.second.used; });
    list.resize(maxRepoCount);
    repos = std::map<std::string, Repo>(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  }
  for (auto& [key, repo] : repos) {
    if (repo.files.size() <= maxFileCount) continue;
    std::vector<std::pair<std::string, Mark>> marks(repo.files.begin(), repo.files.end());
    std::stable_sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) { return a.second.at > b.second.at; });
    marks.resize(maxFileCount);
    repo.files = std::map<std::string, Mark>(std::make_move_iterator(marks.begin()), std::make_move_iterator(marks.end()));
  }
}

std::optional<std::string> DiffViewedState::nextUnviewed(const std::string& current, const std::vector<std::string>& ids,
                                                         const std::function<bool(const std::string&)>& isViewed) {
  auto at = std::find(ids.begin(), ids.end(), current);
  std::vector<const std::string*> candidates;
  candidates.reserve(ids.size());
  if (at == ids.end()) {
    for (const auto& id : ids) candidates.push_back(&id);
  } else {
    for (auto it = at + 1; it != ids.end(); ++it) candidates.push_back(&*it);
    for (auto it = ids.begin(); it != at; ++it) candidates.push_back(&*it);
  }
  for (const auto* id : candidates) {
    if (!isViewed(*id)) return *id;
  }
  return std::nullopt;
}

std::string DiffViewedState::encoded() const {
  boost::json::object reposJson;
  for (const auto& [key, repo] : repos) {
    boost::json::object files;
    for (const auto& [path, mark] : repo.files) {
      platform::JsonObjectBuilder m;
      m.set("fingerprint", mark.fingerprint).set("contentHash", mark.contentHash).set("at", mark.at);
      files.insert_or_assign(path, std::move(m).build());
    }
    boost::json::object r;
    r["files"] = std::move(files);
    r["used"] = platform::toJson(repo.used);
    reposJson.insert_or_assign(key, std::move(r));
  }
  boost::json::object top;
  top["repos"] = std::move(reposJson);
  return platform::writeJson(boost::json::value(std::move(top)));
}

std::optional<DiffViewedState> DiffViewedState::decoded(std::string_view bytes) {
  // Default options: dates are numbers of seconds since 2001-01-01.
  return platform::tryDecodeJson<DiffViewedState>(bytes);
}

void fromJson(const platform::JsonValue& json, DiffViewedState::Mark& out) {
  auto o = json.object();
  out.fingerprint = o.required<std::string>("fingerprint");
  out.contentHash = o.optional<std::string>("contentHash");
  out.at = o.required<platform::Instant>("at");
}

void fromJson(const platform::JsonValue& json, DiffViewedState::Repo& out) {
  auto o = json.object();
  out.files = o.required<std::map<std::string, DiffViewedState::Mark>>("files");
  out.used = o.required<platform::Instant>("used");
}

void fromJson(const platform::JsonValue& json, DiffViewedState& out) {
  auto o = json.object();
  out.repos = o.required<std::map<std::string, DiffViewedState::Repo>>("repos");
}

}  // namespace orvek
