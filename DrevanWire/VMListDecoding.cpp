// The service's VM list read straight from its text. With tens of thousands of VMs, building the JSON tree first
// and then reading the records out of it took most of the decoding; here each record is filled as the parser
// walks the text, with the same results as fromJson(VMListResponse) on the parsed tree:
// - the same records (a key given twice counts with its last value, as in a parsed object);
// - the same error for the same text: text that is not JSON fails as parseJson fails, whatever else is wrong;
//   otherwise the first error the tree decoder meets, in its order (the lists "vms", "team_vms", "shared_vms",
//   "team_shared_vms", each in element order, each record in the order of its members), with its coding path.
// So every member's outcome is kept until its object ends, and only then read in the decoder's order.

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "DrevanWire/FastISO8601.h"
#include "DrevanWire/VM.h"
#include "Platform/Json.h"

namespace DrevanWire {

namespace {

namespace json = boost::json;
using platform::JsonError;

// What an object held under one key, after its last occurrence.
enum class Found : std::uint8_t { missing, null, value, wrongType };

// The JSON type names of the decoder's messages (JsonValue::kindName).
constexpr std::string_view kString = "a string";
constexpr std::string_view kNumber = "a number";
constexpr std::string_view kBool = "a boolean";
constexpr std::string_view kObject = "an object";
constexpr std::string_view kArray = "an array";

JsonError typeMismatch(std::string path, std::string_view expected, std::string_view found) {
  return JsonError(JsonError::Kind::typeMismatch, std::move(path),
                   "Expected to decode " + std::string(expected) + " but found " + std::string(found) + " instead.");
}

JsonError nullFound(std::string path, std::string_view expected) {
  return JsonError(JsonError::Kind::valueNotFound, std::move(path),
                   "Expected " + std::string(expected) + " value but found null instead.");
}

// The error of a value of another type than `expected`: a null is a missing value, anything else a mismatch.
JsonError wrongValue(std::string path, std::string_view expected, std::string_view found) {
  if (found.empty()) return nullFound(std::move(path), expected);
  return typeMismatch(std::move(path), expected, found);
}

// The list keys, in the order the tree decoder reads them.
constexpr std::array<std::string_view, 4> kListKeys = {"vms", "team_vms", "shared_vms", "team_shared_vms"};

// A VM's text members, in the order of its description, then created_at (read as text, then as a date).
enum StringMember : std::uint8_t {
  vmName,
  sshDest,
  status,
  region,
  httpsURL,
  drevanURL,
  image,
  regionDisplay,
  creatorEmail,
  comment,
  emoji,
  ownerEmail,
  createdAt,
  kStringMembers
};
constexpr std::array<std::string_view, kStringMembers> kStringKeys = {
    "vm_name", "ssh_dest", "status",  "region", "https_url",   "drevan_url", "image",
    "region_display", "creator_email", "comment", "emoji", "owner_email", "created_at"};

// The members of "access", in the order of their description.
constexpr std::array<std::string_view, 3> kAccessKeys = {"web", "shell", "admin"};

// Where the value after a key goes; the small numbers are members of the enclosing object's kind.
constexpr int kIgnored = -1;
constexpr int kAccess = kStringMembers;
constexpr int kTags = kStringMembers + 1;
constexpr int kDisplayTags = kStringMembers + 2;

int vmMemberOf(std::string_view key) noexcept {
  for (int i = 0; i < kStringMembers; ++i) {
    if (key == kStringKeys[static_cast<std::size_t>(i)]) return i;
  }
  if (key == "access") return kAccess;
  if (key == "tags") return kTags;
  if (key == "display_tags") return kDisplayTags;
  return kIgnored;
}

template <std::size_t N>
int indexOf(const std::array<std::string_view, N>& keys, std::string_view key) noexcept {
  for (std::size_t i = 0; i < N; ++i) {
    if (key == keys[i]) return static_cast<int>(i);
  }
  return kIgnored;
}

// A list of strings ("tags", "display_tags"): its values, or its first element that is not a string.
struct StringList {
  Found found = Found::missing;
  std::string_view wrongType;
  std::vector<std::string> values;
  std::size_t count = 0;
  std::optional<std::size_t> badIndex;
  std::string_view badType;  // empty for a null

  void reset(Found f) {
    found = f;
    values.clear();
    count = 0;
    badIndex.reset();
  }
};

// One record being read.
struct VMRecord {
  VM vm;
  std::array<Found, kStringMembers> found{};
  std::array<std::string_view, kStringMembers> wrongType{};
  std::string createdAtText;
  Found access = Found::missing;
  std::string_view accessWrongType;
  std::array<Found, 3> flagFound{};
  std::array<bool, 3> flags{};
  std::array<std::string_view, 3> flagWrongType{};
  StringList tags;
  StringList displayTags;

  void reset() {
    vm = VM{};
    found.fill(Found::missing);
    access = Found::missing;
    tags.reset(Found::missing);
    displayTags.reset(Found::missing);
  }

  std::string* text(int member) {
    switch (member) {
      case vmName: return &vm.vmName;
      case sshDest: return &vm.sshDest;
      case status: return &vm.status;
      case region: return &vm.region;
      case httpsURL: return &vm.httpsURL;
      case drevanURL: return &vm.drevanURL.emplace();
      case image: return &vm.image.emplace();
      case regionDisplay: return &vm.regionDisplay.emplace();
      case creatorEmail: return &vm.creatorEmail.emplace();
      case comment: return &vm.comment.emplace();
      case emoji: return &vm.emoji.emplace();
      case ownerEmail: return &vm.ownerEmail.emplace();
      default: return &createdAtText;
    }
  }

  void clear(int member) {
    switch (member) {
      case drevanURL: vm.drevanURL.reset(); break;
      case image: vm.image.reset(); break;
      case regionDisplay: vm.regionDisplay.reset(); break;
      case creatorEmail: vm.creatorEmail.reset(); break;
      case comment: vm.comment.reset(); break;
      case emoji: vm.emoji.reset(); break;
      case ownerEmail: vm.ownerEmail.reset(); break;
      default: text(member)->clear();
    }
  }

  // The finished record, or the first error of its members in the decoder's order. `path` is the record's own.
  std::optional<JsonError> finish(const std::string& path) {
    auto at = [&](std::string_view key) { return path + "." + std::string(key); };
    for (int i = 0; i < kStringMembers; ++i) {
      const auto slot = static_cast<std::size_t>(i);
      if (i == createdAt) {
        // access, tags and display_tags come before created_at.
        if (auto error = finishAccess(at("access"))) return error;
        if (auto error = finishList(tags, at("tags"))) return error;
        if (auto error = finishList(displayTags, at("display_tags"))) return error;
      }
      switch (found[slot]) {
        case Found::value: break;
        case Found::wrongType: return typeMismatch(at(kStringKeys[slot]), "String", wrongType[slot]);
        case Found::missing:
        case Found::null:
          if (i == vmName) {
            if (found[slot] == Found::null) return nullFound(at("vm_name"), "String");
            return JsonError(JsonError::Kind::keyNotFound, at("vm_name"), "No value associated with key \"vm_name\".");
          }
          clear(i);
          break;
      }
    }
    vm.tags.reset();
    if (tags.found == Found::value) {
      vm.tags = std::move(tags.values);
    } else if (displayTags.found == Found::value) {
      vm.tags = std::move(displayTags.values);
    }
    vm.shareKind = VMShareKind::own;
    vm.createdAt = found[createdAt] == Found::value ? FastISO8601::parse(createdAtText) : std::nullopt;
    return std::nullopt;
  }

  std::optional<JsonError> finishAccess(const std::string& path) {
    switch (access) {
      case Found::missing:
      case Found::null: vm.access = VMAccess::full(); return std::nullopt;
      case Found::wrongType: return typeMismatch(path, "Dictionary", accessWrongType);
      case Found::value: break;
    }
    std::array<bool, 3> values{};
    for (std::size_t i = 0; i < 3; ++i) {
      if (flagFound[i] == Found::wrongType) {
        return typeMismatch(path + "." + std::string(kAccessKeys[i]), "Bool", flagWrongType[i]);
      }
      values[i] = flagFound[i] == Found::value && flags[i];
    }
    vm.access = VMAccess{values[0], values[1], values[2]};
    return std::nullopt;
  }

  static std::optional<JsonError> finishList(const StringList& list, const std::string& path) {
    if (list.found == Found::wrongType) return typeMismatch(path, "Array", list.wrongType);
    if (list.found == Found::value && list.badIndex) {
      return wrongValue(path + "[" + std::to_string(*list.badIndex) + "]", "String", list.badType);
    }
    return std::nullopt;
  }
};

// One of the four lists.
struct ListState {
  Found found = Found::missing;
  std::string_view wrongType;
  std::vector<VM> vms;
  std::size_t count = 0;
  std::optional<JsonError> error;
  const char* start = nullptr;  // where in the text the list began, when known

  void reset(Found f, std::string_view type = {}, const char* at = nullptr) {
    found = f;
    wrongType = type;
    vms.clear();
    count = 0;
    error.reset();
    start = at;
  }
};

enum class Frame : std::uint8_t { top, list, record, access, strings, ignored };

struct FrameEntry {
  Frame kind;
  int which = kIgnored;    // list: which list; strings: kTags or kDisplayTags
  int member = kIgnored;   // objects: where the value after the last key goes
};

struct VMListHandler {
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();

  std::vector<FrameEntry> frames;
  std::string_view rootWrongType;  // the root's type when it is not an object; empty for a null
  bool rootIsObject = false;
  std::array<ListState, 4> lists;
  VMRecord record;
  int recordList = 0;
  std::size_t recordIndex = 0;
  std::string key;
  std::string* text = nullptr;  // the member the parts of the current string go to
  std::string numberParts;
  std::string failure;
  // The text, and the last place in it the parser was seen at (keys point into the text unless they hold escapes).
  std::string_view whole;
  const char* seenAt = nullptr;

  VMListHandler() { frames.reserve(16); }

  // ---- Where a value goes

  // A value that is not read as a record, a list or text (its type name; empty for a null).
  void scalar(std::string_view type) {
    if (frames.empty()) {
      rootWrongType = type;
      return;
    }
    FrameEntry& f = frames.back();
    const Found found = type.empty() ? Found::null : Found::wrongType;
    switch (f.kind) {
      case Frame::top:
        if (f.member != kIgnored) lists[static_cast<std::size_t>(f.member)].reset(found, type);
        break;
      case Frame::list: elementNotAnObject(f.which, type); break;
      case Frame::record: recordMember(f.member, found, type); break;
      case Frame::access:
        if (f.member != kIgnored) {
          record.flagFound[static_cast<std::size_t>(f.member)] = found;
          record.flagWrongType[static_cast<std::size_t>(f.member)] = type;
        }
        break;
      case Frame::strings: badString(f.which, type); break;
      case Frame::ignored: break;
    }
  }

  void elementNotAnObject(int which, std::string_view type) {
    ListState& list = lists[static_cast<std::size_t>(which)];
    const std::size_t index = list.count++;
    if (!list.error) {
      list.error = wrongValue(std::string(kListKeys[static_cast<std::size_t>(which)]) + "[" + std::to_string(index) + "]",
                              "Dictionary", type);
    }
  }

  void recordMember(int member, Found found, std::string_view type) {
    if (member == kIgnored) return;
    if (member < kStringMembers) {
      record.found[static_cast<std::size_t>(member)] = found;
      record.wrongType[static_cast<std::size_t>(member)] = type;
    } else if (member == kAccess) {
      record.access = found;
      record.accessWrongType = type;
    } else {
      StringList& list = member == kTags ? record.tags : record.displayTags;
      list.reset(found);
      list.wrongType = type;
    }
  }

  void badString(int which, std::string_view type) {
    StringList& list = which == kTags ? record.tags : record.displayTags;
    const std::size_t index = list.count++;
    if (!list.badIndex) {
      list.badIndex = index;
      list.badType = type;
    }
  }

  void push(Frame kind, int which = kIgnored) { frames.push_back(FrameEntry{kind, which, kIgnored}); }

  // ---- Parser events

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  // Anywhere but where the decoder reads an object or an array, one is a value of another type, or ignored.
  bool on_object_begin(json::error_code&) {
    if (frames.empty()) {
      rootIsObject = true;
      push(Frame::top);
      return true;
    }
    FrameEntry& f = frames.back();
    if (f.kind == Frame::list) {
      ListState& list = lists[static_cast<std::size_t>(f.which)];
      recordList = f.which;
      recordIndex = list.count++;
      record.reset();
      push(Frame::record);
      return true;
    }
    if (f.kind == Frame::record && f.member == kAccess) {
      record.access = Found::value;
      record.flagFound.fill(Found::missing);
      push(Frame::access);
      return true;
    }
    scalar(kObject);
    push(Frame::ignored);
    return true;
  }

  bool on_object_end(std::size_t, json::error_code&) {
    const Frame kind = frames.back().kind;
    frames.pop_back();
    if (kind == Frame::record) finishRecord();
    return true;
  }

  bool on_array_begin(json::error_code&) {
    if (!frames.empty()) {
      FrameEntry& f = frames.back();
      if (f.kind == Frame::top && f.member != kIgnored) {
        lists[static_cast<std::size_t>(f.member)].reset(Found::value, {}, seenAt);
        push(Frame::list, f.member);
        return true;
      }
      if (f.kind == Frame::record && (f.member == kTags || f.member == kDisplayTags)) {
        (f.member == kTags ? record.tags : record.displayTags).reset(Found::value);
        push(Frame::strings, f.member);
        return true;
      }
    }
    scalar(kArray);
    push(Frame::ignored);
    return true;
  }

  bool on_array_end(std::size_t, json::error_code&) {
    frames.pop_back();
    return true;
  }

  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    if (frames.back().kind != Frame::ignored) key.append(s.data(), s.size());
    return true;
  }

  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    FrameEntry& f = frames.back();
    if (f.kind == Frame::ignored) return true;
    const std::less<const char*> before;
    if (!before(s.data(), whole.data()) && before(s.data(), whole.data() + whole.size())) seenAt = s.data();
    std::string_view name(s.data(), s.size());
    if (!key.empty()) {
      key.append(s.data(), s.size());
      name = key;
    }
    switch (f.kind) {
      case Frame::top: f.member = indexOf(kListKeys, name); break;
      case Frame::record: f.member = vmMemberOf(name); break;
      case Frame::access: f.member = indexOf(kAccessKeys, name); break;
      default: break;
    }
    key.clear();
    return true;
  }

  // Whether a string is text that the record keeps; `text` is then where its parts go (null when it is dropped).
  bool takesText() {
    text = nullptr;
    if (frames.empty()) return false;
    FrameEntry& f = frames.back();
    if (f.kind == Frame::record && f.member != kIgnored && f.member < kStringMembers) {
      record.found[static_cast<std::size_t>(f.member)] = Found::value;
      text = record.text(f.member);
      text->clear();
      return true;
    }
    if (f.kind == Frame::strings) {
      StringList& list = f.which == kTags ? record.tags : record.displayTags;
      ++list.count;
      if (!list.badIndex) text = &list.values.emplace_back();
      return true;
    }
    return false;
  }

  bool on_string_part(json::string_view s, std::size_t size, json::error_code&) {
    if (size == s.size() && !takesText()) scalar(kString);  // the first part
    if (text != nullptr) text->append(s.data(), s.size());
    return true;
  }

  bool on_string(json::string_view s, std::size_t size, json::error_code&) {
    if (size == s.size() && !takesText()) scalar(kString);  // the whole string at once
    if (text != nullptr) text->append(s.data(), s.size());
    text = nullptr;
    return true;
  }

  bool on_number_part(json::string_view s, json::error_code&) {
    numberParts.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, json::string_view, json::error_code&) {
    numberParts.clear();
    scalar(kNumber);
    return true;
  }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code&) {
    numberParts.clear();
    scalar(kNumber);
    return true;
  }
  bool on_double(double approximate, json::string_view last, json::error_code& ec) {
    std::string_view number(last.data(), last.size());
    if (!numberParts.empty()) {
      numberParts.append(last.data(), last.size());
      number = numberParts;
    }
    const bool exact = platform::exactJsonDouble(number, approximate, &failure).has_value();
    numberParts.clear();
    if (!exact) {
      ec = json::error::exponent_overflow;
      return false;
    }
    scalar(kNumber);
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    if (!frames.empty() && frames.back().kind == Frame::access && frames.back().member != kIgnored) {
      const auto member = static_cast<std::size_t>(frames.back().member);
      record.flagFound[member] = Found::value;
      record.flags[member] = b;
      return true;
    }
    scalar(kBool);
    return true;
  }
  bool on_null(json::error_code&) {
    scalar({});
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

  // ---- Records

  void finishRecord() {
    ListState& list = lists[static_cast<std::size_t>(recordList)];
    if (list.error) return;
    const std::string path =
        std::string(kListKeys[static_cast<std::size_t>(recordList)]) + "[" + std::to_string(recordIndex) + "]";
    if (auto error = record.finish(path)) {
      list.error = std::move(error);
      return;
    }
    reserveRoom(list);
    list.vms.push_back(std::move(record.vm));
  }

  // A long list is given room for the records its text still seems to hold, judged by the bytes per record so far,
  // rather than growing step by step (each step moves every record read so far); never more room than twice the
  // bytes left, whatever the text. Only the room depends on it, never a record.
  void reserveRoom(ListState& list) const {
    constexpr std::size_t kJudgedAfter = 64;
    const std::size_t size = list.vms.size();
    if (size < kJudgedAfter || size < list.vms.capacity() || list.start == nullptr ||
        !std::less<const char*>()(list.start, seenAt)) {
      return;
    }
    const auto perRecord = std::max<std::size_t>(static_cast<std::size_t>(seenAt - list.start) / size, 1);
    const auto left = static_cast<std::size_t>(whole.data() + whole.size() - seenAt);
    const std::size_t expected = size + std::min(left / perRecord + left / perRecord / 16, 2 * left / sizeof(VM)) + 1;
    if (expected > 2 * size) list.vms.reserve(expected);
  }
};

}  // namespace

void decodeJsonText(std::string_view text, const platform::JsonDecodeOptions&, VMListResponse& out) {
  json::basic_parser<VMListHandler> parser(platform::jsonParseOptions());
  parser.handler().whole = text;
  json::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = json::error::extra_data;
  if (ec) throw platform::jsonSyntaxError(parser.handler().failure.empty() ? ec.message() : parser.handler().failure);

  VMListHandler& h = parser.handler();
  if (!h.rootIsObject) throw wrongValue({}, "Dictionary", h.rootWrongType);
  for (std::size_t i = 0; i < h.lists.size(); ++i) {
    ListState& list = h.lists[i];
    if (list.found == Found::wrongType) throw typeMismatch(std::string(kListKeys[i]), "Array", list.wrongType);
    if (list.error) throw std::move(*list.error);
  }
  auto take = [](ListState& list) { return list.found == Found::value ? std::move(list.vms) : std::vector<VM>{}; };
  out.vms = take(h.lists[0]);
  out.teamVMs = h.lists[1].found == Found::value ? std::optional<std::vector<VM>>(std::move(h.lists[1].vms))
                                                 : std::nullopt;
  out.sharedVMs = take(h.lists[2]);
  for (auto& vm : out.sharedVMs) vm.shareKind = VMShareKind::direct;
  out.teamSharedVMs = take(h.lists[3]);
  for (auto& vm : out.teamSharedVMs) vm.shareKind = VMShareKind::team;
}

}  // namespace DrevanWire
