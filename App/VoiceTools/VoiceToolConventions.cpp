/*
 * Turns the loosely typed arguments of a voice tool call into C++ values, and turns results and
 * failures into the JSON text a tool answers with. A value the argument readers cannot use gives a
 * fallback or nothing instead of an exception. Error answers start as objects from errorJSON and
 * become text in jsonText. Tools that need an agent go through agentTarget or drevanTarget, which
 * look the VM up with cachedVM and return either a URL or a finished error text. Those lookups do
 * not refresh, so a caller that wants current rows awaits refreshVMsLogged first.
 */
#include "App/VoiceTools/VoiceToolHandlers.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "App/Networking/API/APIClient.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "DrevanKit/APIError.h"
#include "DrevanKit/Store.h"
#include "Platform/ErrorText.h"
#include "Platform/Json.h"
#include "Platform/Text.h"

namespace orvek::VoiceToolHandlers {

namespace {

// The largest int64, 2^63 - 1, has no exact double and would round up to this value, so the upper
// bound is tested against 2^63 itself and excludes it.
constexpr double kTwo63 = 9223372036854775808.0;  // 2^63

// 3.0 gives 3, while 3.5, NaN and the infinities give nothing. The range test must stay ahead of
// the cast, because converting an out-of-range double to an integer is undefined behaviour.
std::optional<std::int64_t> wholeInRange(double d) {
  if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  // Every double in [-2^63, 2^63) converts exactly.
  if (d < -kTwo63 || d >= kTwo63) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// An optionally signed run of ASCII digits in the signed 64-bit range.
std::optional<std::int64_t> decimalInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Also reached after a lone sign was removed, so "+" and "-" are not read as 0.
  if (s.empty()) return std::nullopt;
  // Accumulate as a negative number so that the minimum fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tests for overflow before the multiplication, since signed overflow is undefined. Division
    // truncates towards zero, which rounds this negative limit up: with -922337203685477580
    // accumulated, a next digit 8 gives a limit of -922337203685477580 and fits exactly, while a 9
    // gives -922337203685477579 and is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The minimum has no positive counterpart in 64 bits, so "9223372036854775808" without a minus
  // is refused here instead of overflowing in the negation.
  if (value == kMin) return std::nullopt;
  return -value;
}

// The whole text as a finite whole strtod number in range.
std::optional<std::int64_t> strtodInteger(const std::string& s) {
  // strtod would leave end at the start of an empty text, which passes the full-length test below
  // and would read as 0.
  if (s.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  // Demands that the number uses up the whole text: "1e3" gives 1000 and "5.0" gives 5, but "5 GB"
  // stops early and is refused. A number too large for a double comes back as infinity, which
  // wholeInRange turns away.
  if (end != s.c_str() + s.size()) return std::nullopt;
  return wholeInRange(d);
}

std::string_view typeName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string: return "string";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return "number";
    case boost::json::kind::bool_: return "bool";
    case boost::json::kind::null: return "null";
    case boost::json::kind::array: return "array";
    case boost::json::kind::object: return "object";
  }
  return "unknown";
}

// Strings go into the log line as they are, without the quotes and escapes that serialize would
// add.
std::string valueText(const boost::json::value& v) {
  if (v.is_string()) return std::string(v.as_string());
  return boost::json::serialize(v);
}

// Returns an owning string because strtodInteger needs terminated text, which a string_view does
// not promise.
std::string trimSpacesAndTabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Tries the conversion that matches the stored JSON kind and returns at the first success. Any
// branch that fails falls through to the one warning at the end, so a new branch must return only
// when it has a value.
std::int64_t intArg(const Arguments& args, std::string_view name, std::int64_t fallback, const VoiceToolLog& log) {
  const auto* value = args.if_contains(name);
  if (!value) return fallback;
  if (value->is_int64()) return value->as_int64();
  if (value->is_uint64()) {
    // Compares as unsigned; casting first would turn a value above the signed maximum into a
    // negative number.
    if (value->as_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value->as_uint64());
    }
  } else if (value->is_double()) {
    if (auto whole = wholeInRange(value->as_double())) return *whole;
  } else if (value->is_string()) {
    const std::string trimmed = trimSpacesAndTabs(value->as_string());
    // The exact digit reader goes first because a double cannot hold every integer above 2^53:
    // "9007199254740993" would come out of strtod as 9007199254740992.
    if (auto n = decimalInteger(trimmed)) return *n;
    if (auto n = strtodInteger(trimmed)) return *n;
  }
  log("tools", VoiceLogLevel::warn,
      "intArg: could not coerce '" + std::string(name) + "'=" + valueText(*value) + " (type=" +
          std::string(typeName(*value)) + "); using default " + std::to_string(fallback));
  return fallback;
}

std::optional<std::string> textArg(const Arguments& args, std::string_view name) {
  const auto* value = args.if_contains(name);
  // The kind is tested before as_string, which throws on a value of another kind.
  if (!value || !value->is_string() || value->as_string().empty()) return std::nullopt;
  return std::string(value->as_string());
}

boost::json::object errorJSON(std::string text) {
  boost::json::object out;
  out["error"] = std::move(text);
  return out;
}

std::string failedJSON(std::string_view tool, const std::exception_ptr& error) {
  return jsonText(errorJSON(std::string(tool) + " failed: " + platform::errorText(error)));
}

// The coroutine keeps its own copy of the text in its frame, so the answer does not depend on the
// caller's string.
QCoro::Task<std::string> answerNow(std::string text) { co_return text; }

boost::json::array stringsJSON(const std::vector<std::string>& items) {
  boost::json::array out;
  out.reserve(items.size());
  for (const auto& s : items) out.emplace_back(s);
  return out;
}

boost::json::object apiErrorJSON(std::string_view prefix, const std::exception_ptr& error) {
  try {
    // Rethrowing is how the type behind an exception_ptr is found. A null pointer skips this and
    // ends at the unknown-error answer after the handlers.
    if (error) std::rethrow_exception(error);
  } catch (const DrevanKit::APIError& e) {
    if (e.kind() == DrevanKit::APIError::Kind::httpFailure) {
      const auto& d = e.details();
      auto present = [](const std::optional<std::string>& s) { return s && !s->empty(); };
      boost::json::object out;
      out["error"] = std::string(prefix) + ": " + APIClient::httpErrorText(d);
      out["http_status"] = d.statusCode;
      if (present(d.traceID)) out["trace_id"] = *d.traceID;
      if (present(d.serverMessage)) out["server_message"] = *d.serverMessage;
      // The body is added only when it says more than the server message: if both are "quota
      // exceeded", the answer carries server_message alone.
      if (present(d.bodySnippet) && (!present(d.serverMessage) || *d.bodySnippet != *d.serverMessage)) {
        out["body"] = *d.bodySnippet;
      }
      if (present(d.requestURL)) out["request_url"] = *d.requestURL;
      if (present(d.method)) out["request_method"] = *d.method;
      return out;
    }
    // API errors of the other kinds have no HTTP fields to report, so only their description is
    // used.
    return errorJSON(std::string(prefix) + ": " + e.errorDescription());
  } catch (...) {
    return errorJSON(std::string(prefix) + ": " + platform::currentErrorText());
  }
  return errorJSON(std::string(prefix) + ": " + platform::kUnknownErrorText);
}

std::string jsonText(const boost::json::value& answer) {
  try {
    std::string text = platform::writeJson(answer, {.sortedKeys = true, .withoutEscapingSlashes = true});
    // Checked after writing, so bad bytes in any nested string or key replace the whole answer
    // with the fixed error text.
    if (!platform::isValidUtf8(text)) return std::string(kUnencodableResult);
    return text;
  } catch (...) {
    return std::string(kUnencodableResult);
  }
}

// The explicit conversion to a value selects the other overload; passing the object itself would
// call this function again without end.
std::string jsonText(const boost::json::object& answer) { return jsonText(boost::json::value(answer)); }

// The loop reads bytes as unsigned char. Where plain char is signed, bytes from 0x80 up would be
// negative and count as below 0x20, so "é" would be reported as a control character.
bool containsControlCharacters(std::string_view text) {
  // Every byte below 0x80 is its own scalar in UTF-8, and no byte of a longer sequence is below 0x80.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string unknownVMError(const std::string& name) {
  return jsonText(errorJSON("unknown VM '" + name + "'; call list_vms or refresh_vms to see the current set"));
}

std::string notReadyLongError(const std::string& name, const std::string& status) {
  return jsonText(errorJSON("VM '" + name + "' is not ready yet (status=" + status +
                            "); it is likely still booting. Wait a few seconds, call refresh_vms, then retry."));
}

std::string notReadyShortError(const std::string& name, const std::string& status) {
  return jsonText(errorJSON("VM '" + name + "' is not ready yet (status=" + status + ")"));
}

// Returned as an object, unlike the neighbouring VM errors, so the caller can still add fields or
// place it inside a larger answer before jsonText.
boost::json::object unreachableVMError(const std::string& name) {
  auto out =
      errorJSON("unknown or unreachable VM '" + name + "'; call list_vms or refresh_vms to see the current set");
  out["vm_name"] = name;
  return out;
}

// ---- Listing conventions ----

TriFilter triFilterArg(const boost::json::value* value, TriFilter fallback) {
  // Absent and empty differ: no argument gives the tool's fallback, while an empty string means
  // any. Words are matched in lower case but not trimmed, so "YES" is understood and " yes" gives
  // the fallback.
  if (!value) return fallback;
  if (value->is_string()) {
    const std::string word = platform::lowercased(std::string_view(value->as_string()));
    if (word == "any" || word == "all" || word.empty()) return TriFilter::any;
    if (word == "yes" || word == "true" || word == "1" || word == "only") return TriFilter::yes;
    if (word == "no" || word == "false" || word == "0" || word == "hide") return TriFilter::no;
    return fallback;
  }
  if (value->is_bool()) return value->as_bool() ? TriFilter::yes : TriFilter::no;
  if (value->is_number()) {
    // Converting to double lets 1 and 1.0 match alike, whichever number kind the JSON holds. Other
    // numbers, such as 2, give the fallback.
    const double d = value->to_number<double>();
    if (d == 1) return TriFilter::yes;
    if (d == 0) return TriFilter::no;
  }
  return fallback;
}

bool passes(TriFilter filter, bool flag) {
  switch (filter) {
    case TriFilter::any: return true;
    case TriFilter::yes: return flag;
    case TriFilter::no: return !flag;
  }
  return true;
}

std::string isoDate(platform::Instant instant) {
  using namespace std::chrono;
  const double unix = instant.unixSeconds();
  // Rounds down rather than towards zero so that times before 1970 stay in the right second: -0.5
  // becomes -1 and prints as 1969-12-31T23:59:59Z.
  const auto seconds = sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(std::floor(unix))));
  // This floor also goes down for negative times, which keeps the remainder between 0 and 86399
  // seconds and the clock fields non-negative.
  const auto day = floor<days>(seconds);
  const year_month_day ymd{day};
  const hh_mm_ss hms{seconds - day};
  auto two = [](long long n) {
    std::string t = std::to_string(n);
    return t.size() < 2 ? "0" + t : t;
  };
  std::string year = std::to_string(static_cast<int>(ymd.year()));
  while (year.size() < 4) year.insert(year.begin(), '0');
  return year + "-" + two(static_cast<unsigned>(ymd.month())) + "-" + two(static_cast<unsigned>(ymd.day())) + "T" +
         two(hms.hours().count()) + ":" + two(hms.minutes().count()) + ":" + two(hms.seconds().count()) + "Z";
}

boost::json::object conversationJSON(const ConversationSummary& summary, const std::string& vmName) {
  boost::json::object out;
  out["conversation_id"] = summary.conversationID;
  out["vm_name"] = vmName;
  out["updated_at"] = isoDate(summary.updatedAt);
  out["created_at"] = isoDate(summary.createdAt);
  out["working"] = summary.working;
  out["archived"] = summary.archived;
  // An empty slug counts as no title, so the key is left out instead of being sent blank.
  if (summary.slug && !summary.slug->empty()) out["title"] = *summary.slug;
  if (summary.model) out["model"] = *summary.model;
  return out;
}

// The engine and log are held by reference across the wait, so both must outlive the task.
QCoro::Task<void> refreshVMsLogged(DrevanKitEngine& engine, const VoiceToolLog& log) {
  std::exception_ptr failure;
  try {
    co_await engine.refreshVMs();
  } catch (...) {
    // Keeps the exception alive beyond the handler, so the warning can be written after it has
    // ended.
    failure = std::current_exception();
  }
  if (failure) log("sync", VoiceLogLevel::warn, "refreshVMs: " + platform::errorText(failure));
}

QCoro::Task<void> refreshConversationsLogged(DrevanKitEngine& engine, const std::string& vmName,
                                             const std::string& agentURL, const VoiceToolLog& log) {
  std::exception_ptr failure;
  try {
    co_await engine.client()->refreshConversationList(agentURL, vmName);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log("sync", VoiceLogLevel::warn, "refreshConversationList(" + vmName + "): " + platform::errorText(failure));
  }
}

QCoro::Task<std::optional<VMListItem>> cachedVM(DrevanKitEngine& engine, std::string name) {
  auto record = co_await engine.client()->vm(std::move(name));
  if (!record) co_return std::nullopt;
  co_return DrevanKitEngine::vmListItem(*record);
}

// Exactly one outcome is filled in: a set errorText means the URL is empty, so callers test
// errorText before using agentURL. The name is copied into the lookup because the error texts
// still need it afterwards.
QCoro::Task<AgentTarget> agentTarget(DrevanKitEngine& engine, std::string name, NotReadyForm form) {
  const auto vm = co_await cachedVM(engine, name);
  if (!vm) co_return AgentTarget{{}, unknownVMError(name)};
  // A cached VM without a URL is known but cannot be contacted yet, so its status goes into the
  // answer.
  if (!vm->drevanURL || vm->drevanURL->empty()) {
    co_return AgentTarget{{}, form == NotReadyForm::longForm ? notReadyLongError(name, vm->status)
                                                             : notReadyShortError(name, vm->status)};
  }
  co_return AgentTarget{*vm->drevanURL, std::nullopt};
}

// Follows the same steps as agentTarget, differing only in the wording of the two errors.
QCoro::Task<AgentTarget> drevanTarget(DrevanKitEngine& engine, std::string name) {
  const auto vm = co_await cachedVM(engine, name);
  if (!vm) co_return AgentTarget{{}, jsonText(errorJSON("unknown VM '" + name + "'"))};
  if (!vm->drevanURL || vm->drevanURL->empty()) {
    co_return AgentTarget{{}, jsonText(errorJSON("VM '" + name + "' has no drevan URL (not running?)"))};
  }
  co_return AgentTarget{*vm->drevanURL, std::nullopt};
}

}  // namespace orvek::VoiceToolHandlers
