// VM rows: building and merging them from the service's list, their writes and reads, the home feed,
// the read state of a VM, and test seeding.

#include <boost/json.hpp>

#include <algorithm>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "DrevanKit/Store.h"
#include "DrevanKit/FailureLog.h"
#include "Platform/Json.h"
#include "Platform/Text.h"

namespace DrevanKit {

namespace {

// These statuses mark a row whose VM is still being made. Code here asks two different questions
// with them: replaceVMs also requires an empty sshDest before it treats a row as a placeholder,
// while removeCreatingVM and creatingVMNames go by the status alone.
bool isPlaceholderStatus(const std::string& status) {
  return status == "creating" || status == "pending" || status == "building";
}

// Turns an absent result into a default-made T, so callers get an empty list both when the read
// gave nothing and when there were no rows. The value is moved out, so pass a temporary or
// something no longer needed.
template <typename T>
T orEmpty(std::optional<T>&& v) {
  return v ? std::move(*v) : T{};
}

}  // namespace

// MARK: - VM row

namespace {

// Printable ASCII that JSON writes as it is ("/" is written "\/"): tags of only these are written straight as text,
// as the general path below writes them. Every VM of a list has its tags written.
bool isPlainTag(std::string_view tag) {
  // An empty tag passes, since all_of is true over no characters, and is written as a pair of
  // quotes. A single character outside the range, such as the slash in "a/b", sends the whole list
  // through the general path.
  return std::all_of(tag.begin(), tag.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7f && c != '"' && c != '\\' && c != '/';
  });
}

}  // namespace

// Gives compact JSON without spaces, which is the form plainTags can read back without the full
// parser. An empty list takes the quick path and gives "[]".
std::string VMRecord::tagsJSONFrom(const std::vector<std::string>& tags) {
  if (std::all_of(tags.begin(), tags.end(), [](const std::string& t) { return isPlainTag(t); })) {
    std::string out = "[";
    for (const auto& t : tags) {
      // More than the opening bracket in the text means a tag came before. This holds for an empty
      // tag too, because its two quotes have already been added.
      if (out.size() > 1) out += ',';
      out += '"';
      out += t;
      out += '"';
    }
    out += ']';
    return out;
  }
  boost::json::array arr;
  for (const auto& t : tags) {
    // One tag that is not valid UTF-8 gives up the whole list, not just that tag, so the text
    // stored is always valid JSON.
    if (!platform::isValidUtf8(t)) return "[]";
    arr.emplace_back(boost::json::string(t));
  }
  try {
    // The system's standard JSON text: compact, "/" written as "\/".
    return platform::writeJson(boost::json::value(std::move(arr)));
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "tagsJSONFrom");
    return "[]";
  }
}

namespace {

// The tags of the cache's own compact form (an array of plain ASCII strings with no escapes and no spaces), or absent
// for anything else, which the full parser reads. Every feed read decodes every VM's tags.
std::optional<std::vector<std::string>> plainTags(std::string_view json) {
  // The size test comes first because front and back may not be called on an empty string. The
  // closing bracket is checked here, so the loop below can use its position as a stop.
  if (json.size() < 2 || json.front() != '[' || json.back() != ']') return std::nullopt;
  std::vector<std::string> out;
  std::size_t at = 1;
  // Position of the closing bracket. For ["a","b"] it is 8: the first tag starts at 2 and ends at
  // the quote at 3, the comma is at 4, the second tag starts at 6, and after its quote at 7 the
  // position reaches 8 and the list is returned.
  const std::size_t end = json.size() - 1;
  if (at == end) return out;
  while (true) {
    // After a trailing comma the position stands on the closing bracket, which is not a quote, so
    // a text like ["a",] is left to the full parser.
    if (json[at] != '"') return std::nullopt;
    const std::size_t start = ++at;
    while (at < end && json[at] != '"') {
      const auto c = static_cast<unsigned char>(json[at]);
      // Refusing every backslash is what lets the next quote be taken as the end of the tag. A tag
      // stored with an escaped slash is therefore read by the full parser, which undoes the
      // escape.
      if (c < 0x20 || c >= 0x7f || c == '\\') return std::nullopt;
      ++at;
    }
    // The closing bracket was reached inside a tag that has no closing quote.
    if (at >= end) return std::nullopt;
    out.emplace_back(json.substr(start, at - start));
    ++at;
    if (at == end) return out;
    if (json[at] != ',') return std::nullopt;
    ++at;
  }
}

}  // namespace

// Tries the quick reader first and parses in full when it declines. Text that does not parse, a
// value that is not an array, or a single element that is not a string gives an empty list rather
// than the tags read so far, and nothing is thrown for these cases.
std::vector<std::string> VMRecord::tagsFromJSON(const std::string& json) {
  if (auto plain = plainTags(json)) return std::move(*plain);
  boost::system::error_code ec;
  auto v = platform::parseJson(json, ec);
  if (ec || !v.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& el : v.as_array()) {
    if (!el.is_string()) return {};
    out.emplace_back(el.as_string());
  }
  return out;
}

// Builds a record for a VM new to the cache. merge fills what the service tells, but not the name,
// so that is set first; the local state (viewed time, conversation fetch time, unread count)
// starts empty.
VMRecord VMRecord::fromVM(const DrevanWire::VM& vm, platform::Instant fetchedAt) {
  VMRecord r;
  r.vmName = vm.vmName;
  r.merge(vm, fetchedAt);
  r.lastViewedAt.reset();
  r.lastConversationsFetchedAt.reset();
  r.unreadCount = 0;
  r.createdAt = vm.createdAt;
  return r;
}

// Overwrites the service's fields and leaves the name and the local state alone: lastViewedAt,
// lastConversationsFetchedAt and unreadCount survive each new list. An optional field missing from
// the list clears the stored one, except createdAt.
void VMRecord::merge(const DrevanWire::VM& vm, platform::Instant fetchedAt) {
  sshDest = vm.sshDest;
  status = vm.status;
  region = vm.region;
  httpsURL = vm.httpsURL;
  drevanURL = vm.drevanURL;
  image = vm.image;
  // Absent tags are stored as an empty list, "[]". The shared empty vector keeps the conditional
  // below from copying the VM's tags, since both of its branches are then const lvalues.
  static const std::vector<std::string> kNoTags;
  tagsJSON = tagsJSONFrom(vm.tags ? *vm.tags : kNoTags);
  regionDisplay = vm.regionDisplay;
  creatorEmail = vm.creatorEmail;
  comment = vm.comment;
  emoji = vm.emoji;
  shareKindRaw = std::string(DrevanWire::rawValue(vm.shareKind));
  ownerEmail = vm.ownerEmail;
  // For a VM of one's own the access flag is not asked; for any other share kind it decides.
  hasShellAccess = vm.shareKind == DrevanWire::VMShareKind::own || vm.access.shell;
  // A list without a creation time keeps the stored one, for instance the local time that
  // upsertCreatingVM gave the row.
  if (vm.createdAt) createdAt = vm.createdAt;
  lastFetchedAt = fetchedAt;
}

DrevanWire::VMListItem VMRecord::listItem() const { return listItem(tagsFromJSON(tagsJSON)); }

// Takes tags that are already decoded, so that readFeed can decode each VM's tags once and use
// them for both the list item and the feed row.
DrevanWire::VMListItem VMRecord::listItem(std::vector<std::string> decodedTags) const {
  DrevanWire::VMListItem item;
  item.vmName = vmName;
  item.comment = comment;
  item.status = status;
  item.httpsURL = httpsURL;
  item.drevanURL = drevanURL;
  item.image = image;
  item.tags = std::move(decodedTags);
  item.unreadCount = unreadCount;
  item.emoji = emoji;
  // A stored share kind that is not recognised is shown as own. This does not grant shell access,
  // which is taken from the record's own field below.
  item.shareKind = DrevanWire::vmShareKind(shareKindRaw).value_or(DrevanWire::VMShareKind::own);
  item.ownerEmail = ownerEmail;
  item.hasShellAccess = hasShellAccess;
  return item;
}

// MARK: - VM writes

void Store::replaceVMs(const std::vector<DrevanWire::VM>& vms, platform::Instant fetchedAt) {
  // The lock is held until the change is published, and the scope collects the names of the VMs
  // whose rows are written. The overloads that take a connection do neither, so they suit a caller
  // that already runs inside a write.
  std::lock_guard lock(serial_);
  FeedWriteScope scope(*this);
  bool changed = false;
  try {
    // The list is fetched again at every start: its commit, thousands of rows on a first start, does not wait for
    // the disk sync.
    writeWithoutDiskSync([&](SqliteConnection& db) {
      // A failed read has to throw here. Were it taken for an empty cache, every listed VM would
      // look new and be inserted beside its existing row.
      auto rows = fetchAllVMRecordsOrThrow(db);
      // Names are looked up as views of the stored rows and the incoming list, both of which outlive the maps; a VM
      // new to the cache is kept in `added`, whose records never move.
      std::unordered_map<std::string_view, VMRecord*> byName;
      byName.reserve(rows.size() + vms.size());
      for (auto& r : rows) byName.emplace(r.vmName, &r);
      std::deque<VMRecord> added;
      std::unordered_set<std::string_view> incoming;
      incoming.reserve(vms.size());
      for (const auto& vm : vms) incoming.insert(vm.vmName);
      for (const auto& r : rows) {
        if (incoming.count(r.vmName)) continue;
        // A VM created from here may not be in the service's list yet, so its row is kept for a
        // while. With the row's last fetch at 0, a list fetched at 599 leaves it and one fetched
        // at 600 deletes it. A row that already has an sshDest gets no such grace.
        const bool freshPlaceholder = isPlaceholderStatus(r.status) && r.sshDest.empty() &&
                                      fetchedAt.timeIntervalSince(r.lastFetchedAt) < 600;
        if (freshPlaceholder) continue;
        // Takes away the vm row and issues no delete for its conversations and messages;
        // purgeUnlistedVMData is the step that clears what belongs to VMs without a row.
        db.execute("DELETE FROM vm WHERE vmName = ?", sqlArgs(r.vmName));
        scope.add(r.vmName);
        changed = true;
      }
      for (const auto& vm : vms) {
        auto it = byName.find(vm.vmName);
        if (it != byName.end()) {
          // A row the list did not change keeps its fetch time: only a placeholder's age is ever read from it.
          VMRecord& stored = *it->second;
          VMRecord merged = stored;
          merged.merge(vm, fetchedAt);
          // merge has just set a new fetch time. Putting the stored one back before the comparison
          // keeps that time alone from making a row look changed.
          merged.lastFetchedAt = stored.lastFetchedAt;
          const bool placeholder = isPlaceholderStatus(merged.status) && merged.sshDest.empty();
          // An unchanged placeholder is written all the same, because the fetch time set below
          // restarts its grace period: the 600 then count from the last list that named it.
          if (merged == stored && !placeholder) continue;
          merged.lastFetchedAt = fetchedAt;
          scope.add(vm.vmName);
          stored = std::move(merged);
          updateRecord(db, stored);
        } else {
          scope.add(vm.vmName);
          auto& row = added.emplace_back(VMRecord::fromVM(vm, fetchedAt));
          byName.emplace(vm.vmName, &row);
        }
        changed = true;
      }
      // The new rows go in last, all through one statement (a name listed twice was merged into its first row).
      insertRecords(db, added);
    });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "replaceVMs");
    // The names collected so far may not match what was stored, so the feed's readers are sent
    // back to every VM instead of those names.
    scope.addEveryVM();
    changed = true;  // what the cache holds now is not known: observers read it again
  }
  // A list that matches the cache row for row is no change: observers do not read it again.
  if (changed) publish(StoreChange::vms());
}

bool Store::upsertCreatingVM(SqliteConnection& db, const std::string& vmName, const std::vector<std::string>& tags,
                             platform::Instant now) {
  // Despite its name this never updates: a row that exists, whether a placeholder or a finished
  // VM, keeps its status, tags and times, and the false result keeps the caller from publishing a
  // change.
  if (fetchVMRecord(db, vmName)) return false;
  VMRecord r;
  r.vmName = vmName;
  r.status = "creating";
  r.tagsJSON = VMRecord::tagsJSONFrom(tags);
  r.shareKindRaw = "own";
  r.hasShellAccess = true;
  r.createdAt = now;
  // Starts the grace period that replaceVMs measures. The sshDest left empty above is the other
  // half of its placeholder test, so a value there would let the next list that lacks the VM
  // delete the row.
  r.lastFetchedAt = now;
  r.unreadCount = 0;
  insertRecord(db, r);
  return true;
}

void Store::upsertCreatingVM(const std::string& vmName, const std::vector<std::string>& tags) {
  std::lock_guard lock(serial_);
  FeedWriteScope scope(*this);
  scope.add(vmName);
  const auto at = now();
  bool inserted = false;
  try {
    inserted = write([&](SqliteConnection& db) { return upsertCreatingVM(db, vmName, tags, at); });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "upsertCreatingVM");
    return;
  }
  // Nothing is published when the row was already there, nor after a failure, which has returned
  // above.
  if (inserted) publish(StoreChange::vms());
}

bool Store::removeCreatingVM(SqliteConnection& db, const std::string& vmName) {
  auto row = fetchVMRecord(db, vmName);
  // A VM that has moved on to another status, say because a list brought it in as running while
  // the creation was being given up, is kept. The false result covers both that case and a missing
  // row.
  if (!row || !isPlaceholderStatus(row->status)) return false;
  db.execute("DELETE FROM vm WHERE vmName = ?", sqlArgs(vmName));
  return true;
}

void Store::removeCreatingVM(const std::string& vmName) {
  std::lock_guard lock(serial_);
  FeedWriteScope scope(*this);
  scope.add(vmName);
  bool removed = false;
  try {
    removed = write([&](SqliteConnection& db) { return removeCreatingVM(db, vmName); });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "removeCreatingVM");
    return;
  }
  if (removed) publish(StoreChange::vms());
}

void Store::deleteVMData(SqliteConnection& db, const std::string& vmName) {
  // The order goes from the rows that refer to the VM to the VM itself, all in the caller's
  // transaction. A listBaseline row of the VM is not among these; purgeUnlistedVMData takes it
  // once the vm row is gone.
  db.execute("DELETE FROM message WHERE vmName = ?", sqlArgs(vmName));
  db.execute("DELETE FROM conversation WHERE vmName = ?", sqlArgs(vmName));
  db.execute("DELETE FROM vm WHERE vmName = ?", sqlArgs(vmName));
}

void Store::deleteVMData(const std::string& vmName) {
  std::lock_guard lock(serial_);
  FeedWriteScope scope(*this);
  scope.add(vmName);
  try {
    write([&](SqliteConnection& db) { deleteVMData(db, vmName); });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "deleteVMData");
  }
  // Published after a failure as well, unlike in removeCreatingVM, so observers read the cache
  // again whatever the write came to.
  publish(StoreChange::vms());
}

bool Store::purgeUnlistedVMData(SqliteConnection& db) {
  // Asks first whether there is anything to do, so the usual call runs no delete and publishes
  // nothing. Messages by themselves do not start a purge; a conversation or listBaseline row must
  // be there. With an empty vm table every VM counts as unlisted, so all three tables are emptied.
  const bool any = db.fetchInt64("SELECT EXISTS (SELECT 1 FROM conversation WHERE vmName NOT IN (SELECT vmName FROM vm)) "
                                 "OR EXISTS (SELECT 1 FROM listBaseline WHERE vmName NOT IN (SELECT vmName FROM vm))")
                       .value_or(0) != 0;
  if (!any) return false;
  db.execute("DELETE FROM message WHERE vmName NOT IN (SELECT vmName FROM vm)");
  db.execute("DELETE FROM conversation WHERE vmName NOT IN (SELECT vmName FROM vm)");
  db.execute("DELETE FROM listBaseline WHERE vmName NOT IN (SELECT vmName FROM vm)");
  return true;
}

void Store::purgeUnlistedVMData() {
  std::lock_guard lock(serial_);
  // The rows of VMs the cache does not list are in no feed.
  FeedWriteScope scope(*this);
  bool purged = false;
  try {
    purged = write([&](SqliteConnection& db) { return purgeUnlistedVMData(db); });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "purgeUnlistedVMData");
    return;
  }
  if (purged) publish(StoreChange::vms());
}

void Store::updateUnreadCount(SqliteConnection& db, const std::vector<std::pair<std::string, std::int64_t>>& counts) {
  for (const auto& [name, count] : counts) {
    // A negative count leaves the stored one as it is. A name without a row updates nothing, and
    // when a name comes twice the later count stands.
    if (count < 0) continue;
    db.execute("UPDATE vm SET unreadCount = ? WHERE vmName = ?", sqlArgs(count, name));
  }
}

void Store::updateUnreadCount(const std::vector<std::pair<std::string, std::int64_t>>& counts) {
  std::lock_guard lock(serial_);
  FeedWriteScope scope(*this);
  for (const auto& entry : counts) scope.add(entry.first);
  try {
    write([&](SqliteConnection& db) { updateUnreadCount(db, counts); });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "updateUnreadCount");
  }
  publish(StoreChange::vms());
}

bool Store::markVMViewed(SqliteConnection& db, const std::string& vmName, platform::Instant at) {
  // The lookup tells an unknown VM from a known one, which the UPDATE would pass over silently;
  // for an unknown VM the caller then publishes no change.
  if (!fetchVMRecord(db, vmName)) return false;
  db.execute("UPDATE vm SET lastViewedAt = ?, unreadCount = 0 WHERE vmName = ?", sqlArgs(storedDate(at), vmName));
  return true;
}

void Store::markVMViewed(const std::string& vmName) {
  std::lock_guard lock(serial_);
  FeedWriteScope scope(*this);
  scope.add(vmName);
  const auto at = now();
  bool changed = false;
  try {
    changed = write([&](SqliteConnection& db) { return markVMViewed(db, vmName, at); });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "markVMViewed");
    return;
  }
  if (changed) publish(StoreChange::vms());
}

// Lets a failure through to the caller, where fetchFeedVMRecords logs it and returns an empty
// list. Use this one wherever an empty table and a failed read must not be confused.
std::vector<VMRecord> Store::fetchAllVMRecordsOrThrow(SqliteConnection& db) {
  // Counting first sizes the list once: with thousands of VMs, growing it row by row moved every record several times.
  const auto rows = db.fetchInt64("SELECT COUNT(*) FROM vm").value_or(0);
  return db.fetchAll<VMRecord>("SELECT * FROM vm", {}, [](const SqliteRow& row) { return VMRecord::fromRow(row); },
                               static_cast<std::size_t>(std::max<std::int64_t>(rows, 0)));
}

// MARK: - VM reads

std::optional<DrevanWire::VMListItem> Store::vm(const std::string& vmName) {
  auto r = read([&](SqliteConnection& db) { return fetchVMRecord(db, vmName); });
  // Two kinds of absence meet here: the outer optional is empty when the read gave no result, the
  // inner one when the VM has no row.
  if (!r || !*r) return std::nullopt;
  return (*r)->listItem();
}

std::vector<DrevanWire::VMListItem> Store::allVMRecords() {
  auto rows = read([](SqliteConnection& db) {
    return db.fetchAll<VMRecord>("SELECT * FROM vm ORDER BY vmName ASC", {},
                                 [](const SqliteRow& row) { return VMRecord::fromRow(row); });
  });
  std::vector<DrevanWire::VMListItem> out;
  if (rows) {
    for (const auto& r : *rows) out.push_back(r.listItem());
  }
  return out;
}

std::vector<std::pair<VMRecord, std::optional<platform::Instant>>> Store::vmLastActivity() {
  return orEmpty(read([](SqliteConnection& db) {
    std::vector<std::pair<VMRecord, std::optional<platform::Instant>>> out;
    for (auto& r : fetchAllVMRecords(db)) {
      std::optional<platform::Instant> newest;
      // Each VM's lookup has its own try, so a failure costs that VM its time and not the whole
      // list its rows. The record is moved into the result after the lookup, which still needs its
      // name.
      try {
        newest = dateFromStored(db.fetchReal(
            "SELECT updatedAt FROM conversation WHERE vmName = ? ORDER BY updatedAt DESC LIMIT 1", sqlArgs(r.vmName)));
      } catch (...) {
        platform::logCaughtFailure(storeLog(), "vmLastActivity");
      }
      out.emplace_back(std::move(r), newest);
    }
    return out;
  }));
}

std::vector<DrevanWire::VMListItem> Store::vmListItemsByActivity() {
  auto pairs = vmLastActivity();
  std::vector<std::pair<VMRecord, platform::Instant>> dated;
  for (auto& [r, newest] : pairs) {
    // A VM's date is the later of its last viewing and its newest conversation: viewed at 5 with a
    // conversation updated at 9 gives 9. A VM with neither gets kDistantPast and so sorts last.
    platform::Instant date = r.lastViewedAt.value_or(kDistantPast);
    if (newest && *newest > date) date = *newest;
    dated.emplace_back(std::move(r), date);
  }
  std::sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first.vmName < b.first.vmName;
  });
  std::vector<DrevanWire::VMListItem> out;
  for (const auto& [r, d] : dated) out.push_back(r.listItem());
  return out;
}

std::vector<VMRecord> Store::vmRecordsForFeed() {
  return orEmpty(read([](SqliteConnection& db) { return fetchAllVMRecords(db); }));
}

// The two reads below take only the columns they return (in the table's order, as a read of whole rows gives it):
// with thousands of VMs, decoding every column of every row was most of their cost.
std::vector<VMSnapshot> Store::vmSnapshots() {
  return orEmpty(read([](SqliteConnection& db) {
    std::vector<VMSnapshot> out;
    try {
      db.forEachRow("SELECT vmName, drevanURL, lastViewedAt, hasShellAccess FROM vm ORDER BY rowid", {},
                    [&](const SqliteRow& row) {
                      out.push_back(VMSnapshot{row.requiredText("vmName"), row.nullableText("drevanURL"),
                                               dateFromStored(row.nullableReal("lastViewedAt")),
                                               row.requiredBool("hasShellAccess")});
                    });
    } catch (...) {
      platform::logCaughtFailure(storeLog(), "vmSnapshots");
      // Rows taken before the failure are dropped, so the caller gets every VM or none and never a
      // list cut short.
      out.clear();
    }
    return out;
  }));
}

std::vector<VMSnapshot> Store::viewedOrNamedVMSnapshots(const std::vector<std::string>& vmNames) {
  return orEmpty(read([&](SqliteConnection& db) {
    // Each row is kept with its rowid because two kinds of query fill the list. Sorting on it
    // afterwards restores the table's order: viewed rows 1 and 3 and a named row 2 come back as 1,
    // 2, 3.
    std::vector<std::pair<std::int64_t, VMSnapshot>> rows;
    auto take = [&](const SqliteRow& row) {
      rows.emplace_back(row.requiredInt64("position"),
                        VMSnapshot{row.requiredText("vmName"), row.nullableText("drevanURL"),
                                   dateFromStored(row.nullableReal("lastViewedAt")), row.requiredBool("hasShellAccess")});
    };
    try {
      db.forEachRow("SELECT rowid AS position, vmName, drevanURL, lastViewedAt, hasShellAccess FROM vm "
                    "WHERE lastViewedAt IS NOT NULL",
                    {}, take);
      // The set drops repeated names. Together with the NULL test below, which skips the viewed
      // VMs already taken, it keeps a VM from appearing twice.
      std::set<std::string> named(vmNames.begin(), vmNames.end());
      for (const auto& name : named) {
        db.forEachRow("SELECT rowid AS position, vmName, drevanURL, lastViewedAt, hasShellAccess FROM vm "
                      "WHERE vmName = ? AND lastViewedAt IS NULL",
                      sqlArgs(name), take);
      }
    } catch (...) {
      platform::logCaughtFailure(storeLog(), "viewedOrNamedVMSnapshots");
      rows.clear();
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<VMSnapshot> out;
    out.reserve(rows.size());
    for (auto& row : rows) out.push_back(std::move(row.second));
    return out;
  }));
}

std::vector<VMUnreadInfo> Store::vmUnreadInfos() {
  return orEmpty(read([](SqliteConnection& db) {
    std::vector<VMUnreadInfo> out;
    try {
      // The test for a non-null drevanURL is also what allows requiredText to read that column;
      // loosening the filter means changing the reader as well.
      db.forEachRow("SELECT vmName, drevanURL, lastViewedAt FROM vm "
                    "WHERE status = 'running' AND hasShellAccess <> 0 AND drevanURL IS NOT NULL ORDER BY rowid",
                    {}, [&](const SqliteRow& row) {
                      out.push_back(VMUnreadInfo{row.requiredText("vmName"), row.requiredText("drevanURL"),
                                                 dateFromStored(row.nullableReal("lastViewedAt"))});
                    });
    } catch (...) {
      platform::logCaughtFailure(storeLog(), "vmUnreadInfos");
      out.clear();
    }
    return out;
  }));
}

std::vector<std::string> Store::creatingVMNames() {
  std::vector<std::string> out;
  for (const auto& r : vmRecordsForFeed()) {
    if (isPlaceholderStatus(r.status)) out.push_back(r.vmName);
  }
  std::sort(out.begin(), out.end());
  return out;
}

HomeFeedStats Store::homeFeedStats() {
  auto r = read([](SqliteConnection& db) {
    auto rows = fetchAllVMRecordsOrThrow(db);
    HomeFeedStats s;
    s.totalVMs = static_cast<std::int64_t>(rows.size());
    for (const auto& r : rows) {
      if (r.lastConversationsFetchedAt) ++s.conversationsLoadedVMs;
    }
    // Counts conversations that have a parent too, which the feed's own query leaves out, so this
    // can exceed the number of conversations the feed could ever show.
    s.trackedConversations = db.fetchInt64("SELECT COUNT(*) FROM conversation WHERE archived = 0").value_or(0);
    return s;
  });
  return r ? *r : HomeFeedStats{};
}

// MARK: - Home feed

bool Store::feedOrder(const RecentFeedItem& a, const RecentFeedItem& b) {
  const auto da = a.sortDate();
  const auto db = b.sortDate();
  if (da != db) return da > db;
  if (a.vmName() == b.vmName()) {
    const bool aVM = a.asVM() != nullptr;
    const bool bVM = b.asVM() != nullptr;
    // At the same time and VM, the VM's own row goes before its conversations. For equal dates the
    // order is thus VM a, the conversations of a, VM b. feedKeyBefore repeats these rules on keys,
    // so a change here must be made there too.
    if (aVM != bVM) return aVM;
  } else {
    return a.vmName() < b.vmName();
  }
  return a.id() < b.id();
}

namespace {

// A feed row's place in feedOrder, taken once before the rows are placed.
struct FeedKey {
  platform::Instant date;
  // Points into the row the key stands for, so neither the conversation items nor the VM records
  // may be moved between making the keys and sorting them.
  const std::string* vmName;
  const std::string* conversationID;  // null for a VM row
  // Position in the list of conversation items when conversationID is set, otherwise in the list
  // of VM rows.
  std::size_t index;
};

// The same order as Store::feedOrder: newest first, then by VM name, a VM before its conversations, then by id.
bool feedKeyBefore(const FeedKey& a, const FeedKey& b) {
  if (a.date != b.date) return a.date > b.date;
  if (*a.vmName != *b.vmName) return *a.vmName < *b.vmName;
  const bool aVM = a.conversationID == nullptr;
  const bool bVM = b.conversationID == nullptr;
  if (aVM != bVM) return aVM;
  // Two VM keys that agree so far compare as not before each other, which std::sort requires of
  // equal elements.
  return !aVM && *a.conversationID < *b.conversationID;
}

// Every VM row with only the columns the feed shows (the others stay empty), read by position: with thousands of VMs,
// decoding every column by name was most of the feed read. Empty when the read fails, as fetchAllVMRecords.
std::vector<VMRecord> fetchFeedVMRecords(SqliteConnection& db) {
  std::vector<VMRecord> out;
  try {
    out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(db.fetchInt64("SELECT COUNT(*) FROM vm").value_or(0), 0)));
    // The numbers below are the places of the columns in this SELECT, so a column added or moved
    // here shifts them. Fields not selected, such as sshDest and lastFetchedAt, keep their
    // defaults: these records are for showing and must not be written back.
    db.forEachRow("SELECT vmName, status, httpsURL, drevanURL, image, tagsJSON, comment, lastViewedAt, "
                  "lastConversationsFetchedAt, unreadCount, emoji, shareKindRaw, ownerEmail, hasShellAccess, createdAt "
                  "FROM vm",
                  {}, [&](const SqliteRow& row) {
                    VMRecord& r = out.emplace_back();
                    r.vmName = row.text(0);
                    r.status = row.text(1);
                    r.httpsURL = row.text(2);
                    r.drevanURL = row.optionalText(3);
                    r.image = row.optionalText(4);
                    r.tagsJSON = row.text(5);
                    r.comment = row.optionalText(6);
                    r.lastViewedAt = dateFromStored(row.optionalReal(7));
                    r.lastConversationsFetchedAt = dateFromStored(row.optionalReal(8));
                    r.unreadCount = row.int64(9);
                    r.emoji = row.optionalText(10);
                    r.shareKindRaw = row.text(11);
                    r.ownerEmail = row.optionalText(12);
                    r.hasShellAccess = row.int64(13) != 0;
                    r.createdAt = dateFromStored(row.optionalReal(14));
                  });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "fetchFeedVMRecords");
    out.clear();
  }
  return out;
}

// Carries what one database read gathers to the code that sorts and builds the feed afterwards,
// outside that read. A VM missing from one of the maps had nothing to report or its query failed,
// and the builder copes with both.
struct FeedParts {
  std::vector<VMRecord> vms;
  std::vector<ConversationRecord> conversations;
  std::unordered_map<ActivityKey, std::int64_t, ActivityKeyHash> counts;
  std::unordered_map<std::string, std::int64_t> firstSeen;
  std::unordered_map<std::string, std::optional<platform::Instant>> newestUpdate;  // any conversation of the VM
  // Top-level conversations that are not archived; a VM without an entry is shown with 0.
  std::unordered_map<std::string, std::int64_t> activeCounts;
  std::optional<std::int64_t> trackedConversations;  // read only for a whole snapshot
};

}  // namespace

std::vector<RecentFeedItem> Store::recentFeedItems(std::int64_t limit) {
  return readFeed(limit, false).items;
}

FeedSnapshot Store::feedSnapshot(std::int64_t limit) { return readFeed(limit, true); }

FeedUpdate Store::feedUpdate(std::optional<std::int64_t> sinceGeneration, std::int64_t limit) {
  // The journal is looked at before the read: a write it does not count yet either is in the read or counts for
  // the next update.
  const auto changes = feedChangesSince(sinceGeneration.value_or(0));
  // Without a generation the caller holds no feed to update, so the names in the journal are of no
  // use to it. It still gets the generation taken before the read, to ask from next time.
  if (!sinceGeneration || changes.everyVM) {
    FeedUpdate out;
    out.generation = changes.generation;
    out.snapshot = readFeed(limit, true);
    return out;
  }
  // Nothing was written since, so the database is not read at all. The empty snapshot with whole
  // set to false means keep what you have, not that the feed is empty.
  if (changes.vmNames.empty()) {
    FeedUpdate out;
    out.generation = changes.generation;
    out.whole = false;
    return out;
  }
  auto out = feedSnapshotOf(changes.vmNames, limit);
  // Set here because feedSnapshotOf does not know the generation; this also covers the case where
  // it fell back to the whole feed.
  out.generation = changes.generation;
  return out;
}

FeedUpdate Store::feedSnapshotOf(const std::vector<std::string>& vmNames, std::int64_t limit) {
  FeedUpdate out;
  out.whole = false;
  out.vmNames = vmNames;
  // readFeed looks names up by binary search, so they must be sorted. The names also go back to
  // the caller, for whom a named VM that is missing from the snapshot is gone.
  std::sort(out.vmNames.begin(), out.vmNames.end());
  out.vmNames.erase(std::unique(out.vmNames.begin(), out.vmNames.end()), out.vmNames.end());
  bool failed = false;
  out.snapshot = readFeed(limit, true, &out.vmNames, &out.trackedConversations, &failed);
  if (!failed) return out;
  // A partial read that failed would tell of the named VMs as gone: the whole feed is read instead.
  FeedUpdate whole;
  whole.snapshot = readFeed(limit, true);
  return whole;
}

// Gathers its data in one read and then builds the result from it. `whole` adds the VM list and
// the tracked count. `only` narrows the VM rows, but not the conversation rows, which stay the
// newest `limit` of the whole cache. `failed` is set on failure and otherwise untouched, so the
// caller must start it as false.
FeedSnapshot Store::readFeed(std::int64_t limit, bool whole, const std::vector<std::string>* only,
                             std::optional<std::int64_t>* tracked, bool* failed) {
  // `only`: sorted names. Its VMs' rows are read, and those of the VMs of the conversation rows (which show their
  // VM's details); the per-VM reads are one indexed lookup per VM rather than a pass over every VM.
  auto named = [only](const std::string& name) {
    // Without `only` this answers false for every name, so code that serves both cases has to test
    // `only` first.
    return only && std::binary_search(only->begin(), only->end(), name);
  };
  auto parts = read([&](SqliteConnection& db) {
    FeedParts p;
    if (!only) p.vms = fetchFeedVMRecords(db);
    if (whole) {
      try {
        p.trackedConversations = db.fetchInt64("SELECT COUNT(*) FROM conversation WHERE archived = 0").value_or(0);
      } catch (...) {
        platform::logCaughtFailure(storeLog(), "feedSnapshot");
      }
    }
    try {
      // SQLite takes a negative LIMIT as no limit, so anything below 1 is passed as 0 and gives no
      // conversations. The id and name after the time settle which of several rows with the same
      // time fall inside the limit.
      p.conversations = db.fetchAll<ConversationRecord>(
          "SELECT * FROM conversation WHERE archived = 0 AND parentConversationID IS NULL ORDER BY updatedAt DESC, "
          "conversationID DESC, vmName DESC LIMIT ?",
          sqlArgs(limit < 1 ? std::int64_t{0} : limit),
          [](const SqliteRow& row) { return ConversationRecord::fromRow(row); });
    } catch (...) {
      platform::logCaughtFailure(storeLog(), "recentFeedItems");
      p.conversations.clear();
    }
    p.counts = fetchWorkingSubagentCounts(db, std::nullopt);
    if (only) {
      // With a in `only` and listed conversations from a and b, the rows of both VMs are read,
      // since b's conversation shows b's details. The newest time and the active count are read
      // for a alone, as b gets no VM row.
      std::set<std::string> wanted(only->begin(), only->end());
      for (const auto& c : p.conversations) wanted.insert(c.vmName);
      try {
        for (const auto& name : wanted) {
          if (auto record = fetchVMRecord(db, name)) p.vms.push_back(std::move(*record));
          if (auto seen = db.fetchInt64("SELECT firstSeenAt FROM vmRead WHERE vmName = ?", sqlArgs(name))) {
            p.firstSeen.emplace(name, *seen);
          }
        }
        for (const auto& name : *only) {
          // MAX over no rows still yields one row holding NULL, so the value is read as nullable
          // and a VM without conversations gets no entry.
          db.forEachRow("SELECT MAX(updatedAt) AS newest FROM conversation WHERE vmName = ?", sqlArgs(name),
                        [&](const SqliteRow& row) {
                          if (auto newest = row.nullableReal("newest")) p.newestUpdate[name] = dateFromStored(*newest);
                        });
          // Ten top-level conversations of which three are archived make seven active. INDEXED BY
          // makes SQLite refuse the statement when it cannot use the named index, so dropping or
          // renaming either index breaks these counts instead of slowing them.
          const auto topLevel = db.fetchInt64(
              "SELECT COUNT(*) FROM conversation INDEXED BY idx_conv_vm_parent_updated "
              "WHERE vmName = ? AND parentConversationID IS NULL",
              sqlArgs(name));
          const auto archived = db.fetchInt64(
              "SELECT COUNT(*) FROM conversation INDEXED BY idx_conv_vm_archived_updated "
              "WHERE vmName = ? AND archived <> 0 AND parentConversationID IS NULL",
              sqlArgs(name));
          if (topLevel.value_or(0) > 0) p.activeCounts[name] = *topLevel - archived.value_or(0);
        }
      } catch (...) {
        // What the named VMs hold is not known: the read fails, and the caller reads the whole feed next time.
        platform::logCaughtFailure(storeLog(), "feedSnapshotOf");
        throw;
      }
      return p;
    }
    p.firstSeen = fetchAllFirstSeenAt(db);
    // One grouped read each for every VM's newest conversation time and active conversation count, rather than two
    // reads per VM.
    try {
      db.forEachRow("SELECT vmName, MAX(updatedAt) AS newest FROM conversation GROUP BY vmName", {},
                    [&](const SqliteRow& row) {
                      if (auto newest = row.nullableReal("newest")) {
                        p.newestUpdate[row.requiredText("vmName")] = dateFromStored(*newest);
                      }
                    });
    } catch (...) {
      platform::logCaughtFailure(storeLog(), "recentFeedItems");
      p.newestUpdate.clear();
    }
    // Active = top-level minus archived top-level: the first count reads only the (vmName, parent) index, the second
    // reads table rows only for archived conversations, where one count of active ones would read every row.
    try {
      db.forEachRow(
          "SELECT vmName, COUNT(*) AS n FROM conversation INDEXED BY idx_conv_vm_parent_updated "
          "WHERE parentConversationID IS NULL GROUP BY vmName",
          {}, [&](const SqliteRow& row) { p.activeCounts[row.requiredText("vmName")] = row.requiredInt64("n"); });
      // Must follow the first query, which assigns where this one subtracts. The archived
      // top-level conversations are a subset of those already counted, so each VM named here has
      // an entry and none falls below zero.
      db.forEachRow(
          "SELECT vmName, COUNT(*) AS n FROM conversation INDEXED BY idx_conv_vm_archived_updated "
          "WHERE archived <> 0 AND parentConversationID IS NULL GROUP BY vmName",
          {}, [&](const SqliteRow& row) { p.activeCounts[row.requiredText("vmName")] -= row.requiredInt64("n"); });
    } catch (...) {
      platform::logCaughtFailure(storeLog(), "recentFeedItems");
      // Stopping between the two queries would leave counts that still include archived
      // conversations, so a failure drops them all and the VMs show 0.
      p.activeCounts.clear();
    }
    return p;
  });
  if (!parts) {
    if (failed) *failed = true;
    return {};
  }

  // Each VM's tags are decoded once, for its feed row and for its list item.
  std::vector<std::vector<std::string>> tags;
  tags.reserve(parts->vms.size());
  for (const auto& vm : parts->vms) tags.push_back(VMRecord::tagsFromJSON(vm.tagsJSON));
  auto tagsOf = [&](const VMRecord& vm) -> const std::vector<std::string>& {
    // Finds the tags by the record's position in the vector, so it needs a reference to the
    // element itself, not a copy, and parts->vms must not be grown or reordered from here on. That
    // is why the sorts below work on pointers.
    return tags[static_cast<std::size_t>(&vm - parts->vms.data())];
  };

  FeedSnapshot snapshot;
  // A partial read leaves the snapshot's stats unfilled; its tracked count goes out this way
  // instead.
  if (tracked) *tracked = parts->trackedConversations;
  if (whole && only) {
    std::vector<const VMRecord*> listed;
    for (const auto& vm : parts->vms) {
      // VMs that were read just to describe listed conversations are left out, so that the result
      // speaks of the named VMs alone.
      if (named(vm.vmName)) listed.push_back(&vm);
    }
    std::sort(listed.begin(), listed.end(), [](const VMRecord* a, const VMRecord* b) { return a->vmName < b->vmName; });
    snapshot.vms.reserve(listed.size());
    for (const auto* vm : listed) snapshot.vms.push_back(vm->listItem(tagsOf(*vm)));
  } else if (whole) {
    // The counters come out empty when a read of them failed, as homeFeedStats() returns them.
    if (parts->trackedConversations) {
      snapshot.stats.totalVMs = static_cast<std::int64_t>(parts->vms.size());
      snapshot.stats.trackedConversations = *parts->trackedConversations;
    }
    std::vector<const VMRecord*> byVMName;
    byVMName.reserve(parts->vms.size());
    for (const auto& vm : parts->vms) {
      byVMName.push_back(&vm);
      if (parts->trackedConversations && vm.lastConversationsFetchedAt) ++snapshot.stats.conversationsLoadedVMs;
    }
    std::sort(byVMName.begin(), byVMName.end(), [](const VMRecord* a, const VMRecord* b) { return a->vmName < b->vmName; });
    snapshot.vms.reserve(byVMName.size());
    for (const auto* vm : byVMName) snapshot.vms.push_back(vm->listItem(tagsOf(*vm)));
  }

  std::unordered_map<std::string_view, const VMRecord*> byName;
  byName.reserve(parts->vms.size());
  for (const auto& vm : parts->vms) byName.emplace(vm.vmName, &vm);
  std::unordered_map<std::string, platform::Instant> latestListed;
  std::vector<RecentFeedItem> conversationItems;
  conversationItems.reserve(parts->conversations.size());
  for (const auto& c : parts->conversations) {
    auto vm = byName.find(c.vmName);
    // A conversation whose VM has no row in the cache is not shown, so fewer than `limit`
    // conversations may come out.
    if (vm == byName.end()) continue;
    auto listed = latestListed.find(c.vmName);
    if (listed == latestListed.end() || c.updatedAt > listed->second) latestListed[c.vmName] = c.updatedAt;
    auto seen = parts->firstSeen.find(c.vmName);
    conversationItems.push_back(RecentFeedItem::conversation(recentConversation(
        c, vm->second, parts->counts, seen == parts->firstSeen.end() ? std::nullopt : std::optional(seen->second))));
  }
  // Each VM row's activity time, which also orders it.
  struct VMRow {
    VMRecord* vm;
    std::optional<platform::Instant> last;
    std::int64_t activeConversations;
  };
  std::vector<VMRow> vmRows;
  vmRows.reserve(parts->vms.size());
  for (auto& v : parts->vms) {
    if (only && !named(v.vmName)) continue;
    // Starts from the viewing time and moves forward with each later one: never viewed, created at
    // 3 and newest conversation at 8 gives 8. It stays absent when none of the times is known.
    std::optional<platform::Instant> last = v.lastViewedAt;
    auto take = [&](std::optional<platform::Instant> d) {
      if (d && (!last || *d > *last)) last = d;
    };
    auto listed = latestListed.find(v.vmName);
    // The listed conversations are asked as well as the newest time per VM, because that map is
    // empty when its query failed; a VM with a listed conversation then still gets a time from it.
    take(listed == latestListed.end() ? std::nullopt : std::optional(listed->second));
    take(v.createdAt);
    auto newest = parts->newestUpdate.find(v.vmName);
    if (newest != parts->newestUpdate.end()) take(newest->second);
    auto active = parts->activeCounts.find(v.vmName);
    vmRows.push_back(VMRow{&v, last, active == parts->activeCounts.end() ? 0 : active->second});
  }
  // The rows are put in order by their keys, and each VM row is built once, in its place, from its record's own
  // values (read for this feed alone): with thousands of VMs, building them first and moving them into order cost
  // about a quarter of the feed read.
  std::vector<FeedKey> keys;
  keys.reserve(conversationItems.size() + vmRows.size());
  for (std::size_t i = 0; i < conversationItems.size(); ++i) {
    const auto& item = conversationItems[i];
    keys.push_back(FeedKey{item.sortDate(), &item.vmName(), &item.asConversation()->conversationID, i});
  }
  for (std::size_t i = 0; i < vmRows.size(); ++i) {
    // A VM without a known time sorts last, while the row itself keeps the time absent rather than
    // showing kDistantPast.
    keys.push_back(FeedKey{vmRows[i].last.value_or(kDistantPast), &vmRows[i].vm->vmName, nullptr, i});
  }
  std::sort(keys.begin(), keys.end(), feedKeyBefore);
  std::vector<RecentFeedItem> items;
  items.reserve(keys.size());
  // From here on a key's conversationID is merely tested for null and its index used. The strings
  // it points to may already have been moved out, so the keys can no longer be compared.
  for (const auto& key : keys) {
    if (key.conversationID) {
      items.push_back(std::move(conversationItems[key.index]));
      continue;
    }
    const VMRow& row = vmRows[key.index];
    // The values are moved out of the record and its tags, which works because each VM has one key
    // and the list items above took copies. Anything else that reads parts->vms, byName or tags
    // has to come before this loop.
    VMRecord& v = *row.vm;
    const auto shareKind = DrevanWire::vmShareKind(v.shareKindRaw).value_or(DrevanWire::VMShareKind::own);
    items.push_back(RecentFeedItem::vm(RecentVM(
        std::move(v.vmName), std::move(v.comment), std::move(v.status), std::move(v.httpsURL), std::move(v.drevanURL),
        std::move(v.image), std::move(tags[static_cast<std::size_t>(row.vm - parts->vms.data())]), v.unreadCount,
        row.last, std::move(v.emoji), v.lastConversationsFetchedAt.has_value(), row.activeConversations, shareKind,
        std::move(v.ownerEmail), v.hasShellAccess)));
  }
  snapshot.items = std::move(items);
  return snapshot;
}

std::vector<RecentVM> Store::recentVMs() {
  std::vector<RecentVM> out;
  // A limit of 0 yields no conversation rows, so what is left are the VM rows in feed order. Their
  // times still count conversations, through the newest time read per VM.
  for (const auto& item : recentFeedItems(0)) {
    if (auto v = item.asVM()) out.push_back(*v);
  }
  return out;
}

// MARK: - Read state

std::vector<std::string> Store::applyConversationReads(const DrevanWire::ConversationReads& reads,
                                                       const std::string& vmName) {
  std::lock_guard lock(serial_);
  FeedWriteScope scope(*this);
  scope.add(vmName);
  std::vector<std::string> raised;
  std::vector<std::string> flipped;
  try {
    write([&](SqliteConnection& db) {
      // Read before the statement below replaces it: whether a conversation was unread is judged
      // by the old first-seen time, whether it is now by the new one.
      const auto previousFirstSeen = db.fetchInt64("SELECT firstSeenAt FROM vmRead WHERE vmName = ?", sqlArgs(vmName));
      db.execute(
          "INSERT INTO vmRead (vmName, firstSeenAt) VALUES (?, ?) ON CONFLICT(vmName) DO UPDATE SET firstSeenAt = "
          "excluded.firstSeenAt",
          sqlArgs(vmName, reads.firstSeenAt));
      std::unordered_map<std::string, std::int64_t> receipts, marks;
      for (const auto& r : reads.receipts) {
        // When a conversation is listed more than once the latest time wins: receipts at 9 and 5
        // give 9, whatever their order. The unread marks below are merged in the same way.
        auto [it, inserted] = receipts.emplace(r.conversationID, r.readAt);
        if (!inserted) it->second = std::max(it->second, r.readAt);
      }
      for (const auto& m : reads.unreadMarks) {
        auto [it, inserted] = marks.emplace(m.conversationID, m.unreadAt);
        if (!inserted) it->second = std::max(it->second, m.unreadAt);
      }
      auto rows = db.fetchAll<ConversationRecord>("SELECT * FROM conversation WHERE vmName = ?", sqlArgs(vmName),
                                                  [](const SqliteRow& row) { return ConversationRecord::fromRow(row); });
      for (auto& row : rows) {
        const bool wasUnread = isUnread(previousFirstSeen, row.readAt, row.lastAttentionAt, row.unreadAt);
        bool readChanged = false;
        if (auto it = receipts.find(row.conversationID); it != receipts.end()) {
          // Changes the row in memory and tells whether it did; the row is stored further down, at
          // most once.
          readChanged = readMutation(it->second)(row);
        }
        auto mark = marks.find(row.conversationID);
        // A mark counts only when it is later than the one stored, so applying the same reads
        // again raises nothing. The update in this branch also stores a change of the read time,
        // which is why the other one is an else.
        if (mark != marks.end() && mark->second > row.unreadAt) {
          row.unreadAt = mark->second;
          updateRecord(db, row);
          raised.push_back(row.conversationID);
        } else if (readChanged) {
          updateRecord(db, row);
        }
        const bool nowUnread = isUnread(reads.firstSeenAt, row.readAt, row.lastAttentionAt, row.unreadAt);
        // Checked for every conversation of the VM, even one without receipt or mark, because a
        // new first-seen time alone can change the answer. A row whose times moved but whose state
        // did not is stored without being announced as flipped.
        if (nowUnread != wasUnread) flipped.push_back(row.conversationID);
      }
    });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "applyConversationReads");
  }
  for (const auto& id : flipped) publish(StoreChange::conversation(id, vmName));
  publish(StoreChange::vms());
  return raised;
}

// MARK: - Seeding

void Store::seed(const std::vector<TestSeedVM>& vms, const std::vector<TestSeedConversation>& conversations,
                 const std::vector<TestSeedMessage>& messages) {
  std::lock_guard lock(serial_);
  std::vector<VMRecord> vmRows;
  for (const auto& s : vms) {
    auto r = VMRecord::fromVM(s.vm, now());
    // fromVM empties the local state, so the seed's values have to be set after it.
    r.lastViewedAt = s.lastViewedAt;
    // The seed says only whether conversations were fetched; the row's own fetch time stands in
    // for when.
    r.lastConversationsFetchedAt = s.conversationsFetched ? std::optional(r.lastFetchedAt) : std::nullopt;
    r.unreadCount = s.unreadCount;
    vmRows.push_back(std::move(r));
  }
  std::vector<ConversationRecord> conversationRows;
  for (const auto& s : conversations) {
    auto r = ConversationRecord::fromConversation(s.conversation, s.vmName, s.working, now());
    r.lastSnippet = s.lastSnippet;
    conversationRows.push_back(std::move(r));
  }
  std::vector<MessageRecord> messageRows;
  for (const auto& s : messages) messageRows.push_back(MessageRecord::fromMessage(s.message, s.vmName));
  try {
    // The rows are all built before this point, so the write holds nothing but the storing, and
    // the three kinds go in through one call.
    write([&](SqliteConnection& db) { writeSeed(db, vmRows, conversationRows, messageRows); });
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "seed");
  }
}

}  // namespace DrevanKit
