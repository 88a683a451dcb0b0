#include "Platform/UserDefaults.h"
#include "Platform/MainQueue.h"

#include "Platform/BundleInfo.h"
#include "Platform/Json.h"
#include "Platform/Logging.h"
#include "Platform/OwnFile.h"
#include "Platform/Paths.h"
#include "Platform/Numeric.h"
#include "Platform/Text.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <boost/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>

namespace json = boost::json;
namespace fs = std::filesystem;

namespace platform {

DefaultsValue::DefaultsValue(const std::vector<std::string>& strings) : storage(DefaultsArray{}) {
  auto& array = std::get<DefaultsArray>(storage);
  array.reserve(strings.size());
  for (const auto& s : strings) array.emplace_back(s);
}

namespace {

const Logger& logger() {
  static const Logger log("defaults");
  return log;
}

// ---- JSON file format ----

json::value encodeValue(const DefaultsValue& v);

json::object encodeDictionary(const DefaultsDictionary& d) {
  json::object o;
  o.reserve(d.size());
  for (const auto& [k, v] : d) o.emplace(k, encodeValue(v));
  return o;
}

json::value encodeValue(const DefaultsValue& v) {
  return std::visit(
      [](const auto& x) -> json::value {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          return json::value(x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return json::value(x);
        } else if constexpr (std::is_same_v<T, double>) {
          if (std::isfinite(x)) return json::value(x);
          const char* text = std::isnan(x) ? "nan" : (x > 0 ? "inf" : "-inf");
          return json::value(json::object{{"$double", text}});
        } else if constexpr (std::is_same_v<T, std::string>) {
          return json::value(x);
        } else if constexpr (std::is_same_v<T, DefaultsData>) {
          QByteArray raw(reinterpret_cast<const char*>(x.bytes.data()), static_cast<qsizetype>(x.bytes.size()));
          return json::value(json::object{{"$data", raw.toBase64().toStdString()}});
        } else if constexpr (std::is_same_v<T, DefaultsArray>) {
          json::array a;
          a.reserve(x.size());
          for (const auto& e : x) a.push_back(encodeValue(e));
          return json::value(std::move(a));
        } else if constexpr (std::is_same_v<T, DefaultsDictionary>) {
          json::object o = encodeDictionary(x);
          for (const auto& [k, _] : x) {
            if (!k.empty() && k.front() == '$') return json::value(json::object{{"$dict", std::move(o)}});
          }
          return json::value(std::move(o));
        } else {
          static_assert(std::is_same_v<T, Instant>);
          return json::value(json::object{{"$date", x.secondsSinceReference}});
        }
      },
      v.storage);
}

// `levels` is how many more arrays and dictionaries may nest here: one more is refused, as the writer refuses it.
std::optional<DefaultsValue> decodeValue(const json::value& j, std::size_t levels);

std::optional<DefaultsDictionary> decodeDictionary(const json::object& o, std::size_t levels) {
  if (levels == 0) return std::nullopt;
  DefaultsDictionary d;
  for (const auto& member : o) {
    auto v = decodeValue(member.value(), levels - 1);
    if (!v) return std::nullopt;
    d.emplace(std::string(member.key()), std::move(*v));
  }
  return d;
}

std::optional<DefaultsValue> decodeTagged(const json::object& o, std::size_t levels) {
  if (o.size() != 1) return std::nullopt;
  const auto& [key, value] = *o.begin();
  if (key == "$data" && value.is_string()) {
    const auto& s = value.get_string();
    auto result = QByteArray::fromBase64Encoding(QByteArray(s.data(), static_cast<qsizetype>(s.size())),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    const QByteArray& bytes = *result;
    return DefaultsValue(DefaultsData(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
  }
  if (key == "$date" && value.is_number()) return DefaultsValue(Instant{value.to_number<double>()});
  if (key == "$dict" && value.is_object()) {
    if (auto d = decodeDictionary(value.get_object(), levels)) return DefaultsValue(std::move(*d));
    return std::nullopt;
  }
  if (key == "$double" && value.is_string()) {
    const auto& s = value.get_string();
    if (s == "nan") return DefaultsValue(std::numeric_limits<double>::quiet_NaN());
    if (s == "inf") return DefaultsValue(std::numeric_limits<double>::infinity());
    if (s == "-inf") return DefaultsValue(-std::numeric_limits<double>::infinity());
  }
  return std::nullopt;
}

bool isTagKey(std::string_view k) { return k == "$data" || k == "$date" || k == "$dict" || k == "$double"; }

std::optional<DefaultsValue> decodeValue(const json::value& j, std::size_t levels) {
  switch (j.kind()) {
    case json::kind::bool_: return DefaultsValue(j.get_bool());
    case json::kind::int64: return DefaultsValue(j.get_int64());
    case json::kind::uint64: return DefaultsValue(j.get_uint64());  // saturates above the signed range
    case json::kind::double_: return DefaultsValue(j.get_double());
    case json::kind::string: return DefaultsValue(std::string(j.get_string()));
    case json::kind::array: {
      if (levels == 0) return std::nullopt;
      DefaultsArray a;
      a.reserve(j.get_array().size());
      for (const auto& e : j.get_array()) {
        auto v = decodeValue(e, levels - 1);
        if (!v) return std::nullopt;
        a.push_back(std::move(*v));
      }
      return DefaultsValue(std::move(a));
    }
    case json::kind::object: {
      const auto& o = j.get_object();
      if (o.size() == 1 && isTagKey(o.begin()->key())) return decodeTagged(o, levels);
      if (auto d = decodeDictionary(o, levels)) return DefaultsValue(std::move(*d));
      return std::nullopt;
    }
    case json::kind::null: return std::nullopt;
  }
  return std::nullopt;
}

// ---- conversions of the typed getters ----

// The leading integer of a text ("  -12abc" -> -12), saturated; 0 when there is none.
std::int64_t integerFromText(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::int64_t value = 0;
  bool saturated = false;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    int digit = s[i] - '0';
    if (saturated) continue;
    if (negative) {
      if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
        value = std::numeric_limits<std::int64_t>::min();
        saturated = true;
      } else {
        value = value * 10 - digit;
      }
    } else {
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
        value = std::numeric_limits<std::int64_t>::max();
        saturated = true;
      } else {
        value = value * 10 + digit;
      }
    }
  }
  return value;
}

double doubleFromText(const std::string& s) {
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end == s.c_str()) return 0;
  return d;
}

// "YES", "yes", "true", "T", "1", "0012" are true; "NO", "false", "0", "" are false.
bool boolFromText(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  if (i >= s.size()) return false;
  char c = s[i];
  if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
  if (c == '+' || c == '-') ++i;
  while (i < s.size() && s[i] == '0') ++i;
  return i < s.size() && s[i] >= '1' && s[i] <= '9';
}

std::string textFromDouble(double d) {
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, d);  // shortest text that reads back as the same double
  return std::string(buf, result.ptr);
}

// ---- process-wide registries ----

struct ArgumentDomain {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> values;
};

ArgumentDomain& argumentDomain() {
  static ArgumentDomain* domain = new ArgumentDomain;
  return *domain;
}

struct SuiteRegistry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<UserDefaults>, std::less<>> suites;
};

std::string errnoText(int error) { return std::strerror(error); }

// Writes `text` to `path` atomically (a temporary file beside it, renamed over it) with mode 0600 from the moment the
// temporary file exists, whatever the umask. False with `error` set when any step fails; the temporary file is gone
// then.
bool writePrivateFile(const fs::path& path, std::string_view text, std::string& error) {
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600 (the umask can only remove bits)
  if (fd < 0) {
    error = "cannot create a temporary file: " + errnoText(errno);
    return false;
  }
  const auto fail = [&](const char* step) {
    error = std::string(step) + ": " + errnoText(errno);
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  };
  if (::fchmod(fd, 0600) != 0) return fail("cannot set the file mode");
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write");
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::close(fd) != 0) {
    error = "cannot close: " + errnoText(errno);
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot replace the file: " + errnoText(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// "UITestAppToken" -> "ORVEK_UI_TEST_APP_TOKEN": words of a camel-case key, upper-cased and joined with "_".
std::string secretEnvironmentName(std::string_view key) {
  std::string out = "ORVEK_";
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (!std::isalnum(c)) {
      if (out.back() != '_') out += '_';
      continue;
    }
    if (i > 0 && std::isupper(c) && out.back() != '_') {
      const auto before = static_cast<unsigned char>(key[i - 1]);
      const bool nextIsLower = i + 1 < key.size() && std::islower(static_cast<unsigned char>(key[i + 1]));
      if (std::islower(before) || std::isdigit(before) || (std::isupper(before) && nextIsLower)) out += '_';
    }
    out += static_cast<char>(std::toupper(c));
  }
  return out;
}

// The content of a secret file, only when it is a regular file of this user that nobody else may read or write.
std::optional<std::string> readSecretFile(const std::string& path, std::string_view variable) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    logger().error(std::string(variable) + " names a file that cannot be opened: " + errnoText(errno));
    return std::nullopt;
  }
  struct stat st {};
  std::string problem;
  if (::fstat(fd, &st) != 0) {
    problem = "cannot be inspected: " + errnoText(errno);
  } else if (!S_ISREG(st.st_mode)) {
    problem = "is not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    problem = "belongs to another user";
  } else if ((st.st_mode & 077) != 0) {
    problem = "may be read or changed by other users (its mode must be 0600 or stricter)";
  } else if (st.st_size > 64 * 1024) {
    problem = "is too large for a token";
  }
  std::string text;
  if (problem.empty()) {
    char buffer[4096];
    while (true) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) problem = "cannot be read: " + errnoText(errno);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!problem.empty()) {
    logger().error(std::string(variable) + " names a file that " + problem + "; the value is ignored");
    return std::nullopt;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

SuiteRegistry& suiteRegistry() {
  static SuiteRegistry* registry = new SuiteRegistry;  // suites live for the whole process
  return *registry;
}

void validateSuiteName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.' || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("invalid user-defaults suite name: " + std::string(name));
  }
}

}  // namespace

std::string encodeDefaultsFile(const DefaultsDictionary& values) {
  return json::serialize(encodeDictionary(values));
}

namespace {

// Top-level keys are plain keys even when they look like tags. A null or malformed entry is skipped (and
// counted); the others are kept.
// The file is parsed with a depth limit well above what the writer produces, so that a value nested too deep
// costs only that entry (it is skipped, and the file copied aside), never the whole suite.
std::optional<DefaultsDictionary> decodeFile(std::string_view text, std::vector<std::string>* skipped) {
  std::optional<json::value> parsed = tryParseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::value& j = *parsed;
  DefaultsDictionary d;
  for (const auto& member : j.get_object()) {
    auto v = decodeValue(member.value(), kDefaultsMaxNesting);
    if (!v) {
      if (skipped) skipped->emplace_back(member.key());
      continue;
    }
    d.emplace(std::string(member.key()), std::move(*v));
  }
  return d;
}

// The stored value when it holds a T; nothing when the key is unset or holds another kind.
template <typename T>
std::optional<T> storedAs(const std::optional<DefaultsValue>& value) {
  if (const T* held = value ? value->get<T>() : nullptr) return *held;
  return std::nullopt;
}

}  // namespace

std::optional<DefaultsDictionary> decodeDefaultsFile(std::string_view text) { return decodeFile(text, nullptr); }

// ---- UserDefaults ----

UserDefaults& UserDefaults::standard() { return suite(BundleInfo::identifier()); }

UserDefaults& UserDefaults::appGroup() { return suite("group." + BundleInfo::identifier()); }

UserDefaults& UserDefaults::suite(std::string_view name) {
  validateSuiteName(name);
  auto& r = suiteRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.suites.find(name);
  if (it != r.suites.end()) return *it->second;
  auto* created = new UserDefaults(std::string(name), std::nullopt);
  r.suites.emplace(std::string(name), std::unique_ptr<UserDefaults>(created));
  return *created;
}

std::unique_ptr<UserDefaults> UserDefaults::open(std::string_view name, std::filesystem::path folder) {
  validateSuiteName(name);
  return std::unique_ptr<UserDefaults>(new UserDefaults(std::string(name), std::move(folder)));
}

void UserDefaults::setLaunchArguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  setLaunchArguments(args);
}

void UserDefaults::setLaunchArguments(const std::vector<std::string>& args) {
  std::map<std::string, std::string, std::less<>> values;
  for (size_t i = 0; i < args.size();) {
    const std::string& a = args[i];
    if (a.size() > 1 && a.front() == '-' && i + 1 < args.size()) {
      const std::string key = a.substr(1);
      if (isSecretKey(key)) {
        // Any user can read another process's arguments: a token there is already exposed, so it is not used.
        logger().error("launch argument -" + key + " is ignored: pass tokens through " +
                       secretEnvironmentName(key) + " or a 0600 file named by " + secretEnvironmentName(key) +
                       "_FILE");
      } else {
        values[key] = args[i + 1];
      }
      i += 2;
    } else {
      ++i;
    }
  }
  auto& domain = argumentDomain();
  std::lock_guard lock(domain.mutex);
  domain.values = std::move(values);
}

bool UserDefaults::isSecretKey(std::string_view key) {
  constexpr std::string_view kWord = "token";
  return key.size() >= kWord.size() && equalsAsciiCaseInsensitive(key.substr(key.size() - kWord.size()), kWord);
}

std::optional<std::string> UserDefaults::launchSecret(std::string_view key) {
  const std::string variable = secretEnvironmentName(key);
  const std::string fileVariable = variable + "_FILE";
  if (const char* file = std::getenv(fileVariable.c_str()); file && *file) return readSecretFile(file, fileVariable);
  if (const char* value = std::getenv(variable.c_str())) return std::string(value);
  return std::nullopt;
}

std::optional<std::string> UserDefaults::launchArgument(std::string_view key) {
  if (isSecretKey(key)) return std::nullopt;
  auto& domain = argumentDomain();
  std::lock_guard lock(domain.mutex);
  auto it = domain.values.find(key);
  if (it == domain.values.end()) return std::nullopt;
  return it->second;
}

void UserDefaults::reloadAllFromDisk() {
  auto& r = suiteRegistry();
  std::lock_guard lock(r.mutex);
  for (auto& [_, suite] : r.suites) {
    std::lock_guard suiteLock(suite->mutex_);
    suite->loadLocked();
  }
}

namespace {

// Whether a write could reach the folder: it, or the nearest of its ancestors that exists, is a folder this process
// may create files in. False on a read-only file system (root included) and where a file stands in the path.
bool settingsFolderTakesWrites(const fs::path& folder) {
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) {
      if (errno == ENOENT && at != at.parent_path()) continue;
      return false;
    }
    return S_ISDIR(st.st_mode) && ::access(at.c_str(), W_OK | X_OK) == 0;
  }
  return false;
}

}  // namespace

UserDefaults::UserDefaults(std::string name, std::optional<std::filesystem::path> folder)
    : name_(std::move(name)), folder_(std::move(folder)) {
  std::lock_guard lock(mutex_);
  loadLocked();
}

UserDefaults::~UserDefaults() {
  // A write queued or running on the write executor reaches this object (the process's suites live for the whole
  // process; an owned one may go before).
  if (folder_) synchronize();
}

fs::path UserDefaults::filePath() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void UserDefaults::loadLocked() {
  path_ = (folder_ ? *folder_ : Paths::preferences()) / (name_ + ".json");
  // The write status is the file's: a suite re-read from another folder starts from what that folder allows, not
  // from how the last write to the earlier file went. A settings folder no write can reach (a read-only home) is
  // known at once, not only when a change fails to save.
  lastWriteOK_ = settingsFolderTakesWrites(path_.parent_path());
  lastWriteError_.clear();
  if (!lastWriteOK_) logger().error("settings cannot be saved to " + path_.string() + ": its folder cannot be written");
  stored_.clear();
  memoryOnly_.clear();
  readable_ = true;
  keptAside_.reset();
  auto stamp = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const auto asidePath = [&](const char* why) {
    return path_.parent_path() / (name_ + "." + why + "-" + std::to_string(stamp.count()) + ".json");
  };
  OwnFile file(path_);
  if (file.problem() == OwnFile::Problem::missing && file.error() == ENOENT) return;
  std::string distrust;  // why the file is not this user's own
  if (file.refused()) {
    distrust = file.problemText();
  } else if (!file) {
    readable_ = false;
    logger().error("cannot read settings file " + path_.string() + ": " + errnoText(file.error()) +
                   "; changes stay in memory until it is readable");
    return;
  } else if ((file.mode() & 022) != 0) {
    distrust = "may be changed by other users";
  }
  if (!distrust.empty()) {
    // Someone else could have written it: none of it is used. It is moved aside for inspection, not deleted.
    const fs::path aside = asidePath("untrusted");
    std::error_code ec;
    fs::rename(path_, aside, ec);
    logger().warning("settings file " + path_.string() + " " + distrust + "; not loaded, kept as " + aside.string() +
                     (ec ? " (could not move: " + ec.message() + ")" : std::string()) + "; starting empty");
    if (ec) {
      readable_ = false;
    } else {
      keptAside_ = KeptAside{aside, KeptAside::Reason::untrusted};
    }
    return;
  }
  errno = 0;
  const auto bytes = file.readAll();
  if (!bytes) {
    readable_ = false;
    logger().error("cannot read settings file " + path_.string() + ": " + errnoText(errno ? errno : EIO) +
                   "; changes stay in memory until it is readable");
    return;
  }
  std::vector<std::string> skipped;
  if (auto decoded = decodeFile(*bytes, &skipped)) {
    stored_ = std::move(*decoded);
    if (!skipped.empty()) {
      // The next write drops the entries that could not be read: keep a copy of the file as it was.
      const fs::path aside = asidePath("corrupt");
      std::error_code ec;
      fs::copy_file(path_, aside, fs::copy_options::overwrite_existing, ec);
      std::string keys;
      for (const auto& k : skipped) keys += (keys.empty() ? "" : ", ") + k;
      logger().warning("settings file " + path_.string() + " has unreadable values for " + keys + "; copy kept as " +
                       aside.string());
      if (!ec) keptAside_ = KeptAside{aside, KeptAside::Reason::corrupt};
    }
    // Tokens live in memory only; one that an older run wrote into the file is taken out of it now.
    bool hadSecrets = false;
    for (auto it = stored_.begin(); it != stored_.end();) {
      if (isSecretKey(it->first)) {
        memoryOnly_.insert_or_assign(it->first, std::move(it->second));
        it = stored_.erase(it);
        hadSecrets = true;
      } else {
        ++it;
      }
    }
    if (hadSecrets) {
      std::string error;
      if (!writePrivateFile(path_, encodeDefaultsFile(stored_), error)) {
        logger().error("cannot remove tokens from settings file " + path_.string() + ": " + error);
      }
    }
    return;
  }
  // Keep the unreadable content for inspection instead of overwriting it with the next change.
  const fs::path aside = asidePath("corrupt");
  std::error_code ec;
  fs::rename(path_, aside, ec);
  logger().warning("settings file " + path_.string() + " is not valid; kept as " + aside.string() +
                   (ec ? " (could not move: " + ec.message() + ")" : std::string()) + "; starting empty");
  if (ec) {
    readable_ = false;
  } else {
    keptAside_ = KeptAside{aside, KeptAside::Reason::corrupt};
  }
}

namespace {
std::atomic<Executor*> g_writeExecutor{nullptr};
}  // namespace

void UserDefaults::setWriteExecutor(Executor* executor) { g_writeExecutor.store(executor); }

void UserDefaults::synchronize() {
  Executor* executor = g_writeExecutor.load();
  if (executor == nullptr || executor->isCurrent()) return;
  // The executor runs its work in order: once this marker ran, every write queued before it has.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  executor->post([done] { done->set_value(); });
  finished.wait();
}

void UserDefaults::persist() {
  Executor* executor = g_writeExecutor.load();
  if (executor == nullptr || executor->isCurrent()) {
    writeNow();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (writeQueued_) return;  // the queued write has not taken its snapshot yet: it carries this change too
    writeQueued_ = true;
  }
  executor->post([this] { writeNow(); });  // suites live for the whole process
}

void UserDefaults::writeNow() {
  std::lock_guard writeLock(writeMutex_);
  std::string text;
  fs::path path;
  bool failedNow = false;  // the file is unreadable, and this is the first write that finds it so
  {
    std::lock_guard lock(mutex_);
    writeQueued_ = false;  // changes from here on queue a write of their own
    if (!readable_) {
      failedNow = lastWriteOK_;
      lastWriteOK_ = false;
    } else {
      text = encodeDefaultsFile(stored_);  // the newest state: writes are serialized by writeMutex_
      path = path_;
    }
  }
  if (path.empty()) {
    if (failedNow) notifyStorage();
    return;
  }
  Paths::ensureDirectory(path.parent_path());
  std::string error;
  const bool ok = writePrivateFile(path, text, error);
  bool changed = false;
  bool sayFailure = false;
  bool sayRecovery = false;
  {
    std::lock_guard lock(mutex_);
    changed = lastWriteOK_ != ok;
    lastWriteOK_ = ok;
    // Writes are tried again while they fail (each change, and the retries of a full disk): the same failure is
    // logged once.
    sayFailure = !ok && error != lastWriteError_;
    sayRecovery = ok && !lastWriteError_.empty();
    lastWriteError_ = ok ? std::string() : error;
  }
  if (sayFailure) logger().error("cannot write settings file " + path.string() + ": " + error);
  if (sayRecovery) logger().info("settings file " + path.string() + " written again");
  if (changed) notifyStorage();
}

bool UserDefaults::writePending() const {
  std::lock_guard lock(mutex_);
  return !lastWriteOK_ && readable_;
}

void UserDefaults::retryPendingWrite() {
  if (writePending()) persist();
}

UserDefaults::StorageStatus UserDefaults::storageStatus() const {
  std::lock_guard lock(mutex_);
  return StorageStatus{!lastWriteOK_, path_, keptAside_};
}

ObserverToken UserDefaults::addStorageObserver(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  ObserverToken token{nextObserverID_++};
  storageObservers_.emplace_back(token, std::make_shared<std::function<void()>>(std::move(handler)));
  return token;
}

void UserDefaults::removeStorageObserver(ObserverToken token) {
  std::lock_guard lock(mutex_);
  std::erase_if(storageObservers_, [&](const auto& entry) { return entry.first == token; });
}

void UserDefaults::notifyStorage() {
  std::vector<std::shared_ptr<std::function<void()>>> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [_, h] : storageObservers_) handlers.push_back(h);
  }
  for (const auto& h : handlers) (*h)();
}

bool UserDefaults::lastWriteSucceeded() const {
  std::lock_guard lock(mutex_);
  return lastWriteOK_;
}

std::optional<DefaultsValue> UserDefaults::object(std::string_view key) const {
  if (auto arg = isSecretKey(key) ? launchSecret(key) : launchArgument(key)) return DefaultsValue(std::move(*arg));
  std::lock_guard lock(mutex_);
  if (auto it = memoryOnly_.find(key); it != memoryOnly_.end()) return it->second;
  if (auto it = stored_.find(key); it != stored_.end()) return it->second;
  if (auto it = registered_.find(key); it != registered_.end()) return it->second;
  return std::nullopt;
}

bool UserDefaults::boolForKey(std::string_view key) const {
  auto v = object(key);
  if (!v) return false;
  if (auto b = v->get<bool>()) return *b;
  if (auto i = v->get<std::int64_t>()) return *i != 0;
  if (auto d = v->get<double>()) return *d != 0 && !std::isnan(*d);
  if (auto s = v->get<std::string>()) return boolFromText(*s);
  return false;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
  auto v = object(key);
  if (!v) return 0;
  if (auto i = v->get<std::int64_t>()) return *i;
  if (auto b = v->get<bool>()) return *b ? 1 : 0;
  if (auto d = v->get<double>()) return saturatingInt64(*d);
  if (auto s = v->get<std::string>()) return integerFromText(*s);
  return 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
  auto v = object(key);
  if (!v) return 0;
  if (auto d = v->get<double>()) return *d;
  if (auto i = v->get<std::int64_t>()) return static_cast<double>(*i);
  if (auto b = v->get<bool>()) return *b ? 1 : 0;
  if (auto s = v->get<std::string>()) return doubleFromText(*s);
  return 0;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  auto v = object(key);
  if (!v) return std::nullopt;
  if (auto s = v->get<std::string>()) return *s;
  if (auto i = v->get<std::int64_t>()) return std::to_string(*i);
  if (auto b = v->get<bool>()) return std::string(*b ? "1" : "0");
  if (auto d = v->get<double>()) return textFromDouble(*d);
  return std::nullopt;
}

std::optional<DefaultsData> UserDefaults::dataForKey(std::string_view key) const {
  return storedAs<DefaultsData>(object(key));
}

std::optional<DefaultsArray> UserDefaults::arrayForKey(std::string_view key) const {
  return storedAs<DefaultsArray>(object(key));
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(std::string_view key) const {
  auto a = arrayForKey(key);
  if (!a) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(a->size());
  for (const auto& e : *a) {
    auto s = e.get<std::string>();
    if (!s) return std::nullopt;
    out.push_back(*s);
  }
  return out;
}

std::optional<DefaultsDictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
  return storedAs<DefaultsDictionary>(object(key));
}

std::optional<Instant> UserDefaults::dateForKey(std::string_view key) const {
  return storedAs<Instant>(object(key));
}

std::size_t defaultsNestingDepth(const DefaultsValue& value) {
  // Iterative, so that even a value far too deep to store is measured without deep recursion.
  std::size_t deepest = 0;
  std::vector<std::pair<const DefaultsValue*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [v, depth] = pending.back();
    pending.pop_back();
    if (const auto* a = v->get<DefaultsArray>()) {
      deepest = std::max(deepest, depth + 1);
      for (const auto& e : *a) pending.emplace_back(&e, depth + 1);
    } else if (const auto* d = v->get<DefaultsDictionary>()) {
      deepest = std::max(deepest, depth + 1);
      for (const auto& [_, e] : *d) pending.emplace_back(&e, depth + 1);
    }
  }
  return deepest;
}

void UserDefaults::set(std::string_view key, DefaultsValue value) {
  if (std::size_t depth = defaultsNestingDepth(value); depth > kDefaultsMaxNesting) {
    throw std::invalid_argument("settings value for \"" + std::string(key) + "\" nests " + std::to_string(depth) +
                                " arrays and dictionaries deep; at most " + std::to_string(kDefaultsMaxNesting) +
                                " can be stored");
  }
  // A token never reaches the file: it lives in memory for this run only.
  const bool memoryOnly = isSecretKey(key);
  {
    std::lock_guard lock(mutex_);
    DefaultsDictionary& values = memoryOnly ? memoryOnly_ : stored_;
    auto it = values.find(key);
    if (it != values.end()) {
      // Equal means same kind and value: 1 and true are different settings.
      if (it->second == value) return;
      it->second = std::move(value);
    } else {
      values.emplace(std::string(key), std::move(value));
    }
  }
  if (!memoryOnly) persist();
  notify(std::string(key));
}

void UserDefaults::removeObject(std::string_view key) {
  const bool memoryOnly = isSecretKey(key);
  {
    std::lock_guard lock(mutex_);
    DefaultsDictionary& values = memoryOnly ? memoryOnly_ : stored_;
    auto it = values.find(key);
    if (it == values.end()) return;
    values.erase(it);
  }
  if (!memoryOnly) persist();
  notify(std::string(key));
}

void UserDefaults::registerDefaults(const DefaultsDictionary& defaults) {
  std::lock_guard lock(mutex_);
  for (const auto& [k, v] : defaults) registered_.insert_or_assign(k, v);
}

DefaultsDictionary UserDefaults::dictionaryRepresentation() const {
  DefaultsDictionary out;
  {
    std::lock_guard lock(mutex_);
    out = registered_;
    for (const auto& [k, v] : stored_) out.insert_or_assign(k, v);
    for (const auto& [k, v] : memoryOnly_) out.insert_or_assign(k, v);
  }
  auto& domain = argumentDomain();
  std::lock_guard lock(domain.mutex);
  for (const auto& [k, v] : domain.values) out.insert_or_assign(k, DefaultsValue(v));
  return out;
}

ObserverToken UserDefaults::addChangeObserver(ChangeHandler handler) {
  std::lock_guard lock(mutex_);
  ObserverToken token{nextObserverID_++};
  observers_.emplace_back(token, std::make_shared<ChangeHandler>(std::move(handler)));
  return token;
}

void UserDefaults::removeChangeObserver(ObserverToken token) {
  std::lock_guard lock(mutex_);
  std::erase_if(observers_, [&](const auto& entry) { return entry.first == token; });
}

void UserDefaults::notify(const std::string& key) {
  std::vector<std::shared_ptr<ChangeHandler>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers.reserve(observers_.size());
    for (const auto& [_, h] : observers_) handlers.push_back(h);
  }
  for (const auto& h : handlers) (*h)(key);
}

}  // namespace platform
