/*
 * Fills wire values with fixed defaults, so that a test spells out just the fields it turns on,
 * and opens the store's database to direct reads and writes. The value builders depend on their
 * arguments alone, while row, saveRow and count go through onWriter and so work on the store's
 * writer connection, past its public calls. ClockedStore pairs a store with a time that the test
 * moves by hand.
 */
#pragma once

// Small builders of wire values and store set-ups shared by the store's tests.

#include <QtCore/QTemporaryDir>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DrevanKit/Store.h"

namespace DrevanKit {
// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// StoreChange. Absent optional fields print as "-".
inline void PrintTo(const StoreChange& c, std::ostream* os) {
  *os << StoreChange::rawValue(c.kind) << "(" << c.conversationID.value_or("-") << "@" << c.vmName.value_or("-")
      << " ids=" << c.messageIDs.size() << " working=" << (c.working ? (*c.working ? "true" : "false") : "-") << ")";
}
}  // namespace DrevanKit

namespace storetest {

inline platform::Instant unix(double seconds) { return platform::Instant::fromUnix(seconds); }

inline DrevanWire::Conversation conversation(const std::string& id, double updatedAt = 1000) {
  DrevanWire::Conversation c;
  c.conversationID = id;
  c.slug = "slug-" + id;
  c.userInitiated = true;
  c.createdAt = unix(500);
  c.updatedAt = unix(updatedAt);
  return c;
}

// The default is a known false, not an absent state; pass std::nullopt for a listing that says
// nothing about work.
inline DrevanWire::ConversationWithState listed(const std::string& id, double updatedAt = 1000,
                                               std::optional<bool> working = false) {
  DrevanWire::ConversationWithState c;
  c.conversationID = id;
  c.slug = "slug-" + id;
  c.userInitiated = true;
  c.createdAt = unix(500);
  c.updatedAt = unix(updatedAt);
  c.working = working;
  return c;
}

// A user message whose display text is its user data.
inline DrevanWire::DrevanMessage message(const std::string& id, const std::string& conversationID, std::int64_t seq,
                                         const std::string& text = "hello", const std::string& type = "user",
                                         double createdAt = 0) {
  DrevanWire::DrevanMessage m;
  m.messageID = id;
  m.conversationID = conversationID;
  m.sequenceID = seq;
  m.type = type;
  m.userData = text;
  // Zero stands for "derive from the sequence": seq 3 gives 1003, so later messages get later
  // dates. A message dated at 1970 itself cannot be built here.
  m.createdAt = unix(createdAt == 0 ? 1000 + static_cast<double>(seq) : createdAt);
  return m;
}

inline DrevanWire::VM vm(const std::string& name, const std::string& status = "running") {
  DrevanWire::VM v;
  v.vmName = name;
  v.sshDest = name + ".ssh";
  v.status = status;
  v.region = "eu";
  v.httpsURL = "https://" + name + ".example";
  v.drevanURL = "https://" + name + ".example/agent";
  return v;
}

template <typename Fn>
void onWriter(DrevanKit::Store& store, Fn&& fn) {
  // The callback must have finished when this returns, as row and count read the result it
  // captured straight afterwards.
  store.dbWriter().withWriter([&](DrevanKit::SqliteConnection& db) { fn(db); });
}

inline std::optional<DrevanKit::ConversationRecord> row(DrevanKit::Store& store, const std::string& vmName,
                                                        const std::string& conversationID) {
  std::optional<DrevanKit::ConversationRecord> out;
  onWriter(store, [&](DrevanKit::SqliteConnection& db) {
    out = db.fetchOne<DrevanKit::ConversationRecord>(
        "SELECT * FROM conversation WHERE vmName = ? AND conversationID = ?",
        DrevanKit::sqlArgs(vmName, conversationID),
        [](const DrevanKit::SqliteRow& r) { return DrevanKit::ConversationRecord::fromRow(r); });
  });
  return out;
}

inline void saveRow(DrevanKit::Store& store, const DrevanKit::ConversationRecord& r) {
  onWriter(store, [&](DrevanKit::SqliteConnection& db) { DrevanKit::saveRecord(db, r); });
}

inline std::int64_t count(DrevanKit::Store& store, const std::string& sql) {
  std::int64_t n = -1;
  // -1 marks a query that gave no value, which a real count of 0 cannot be mistaken for.
  onWriter(store, [&](DrevanKit::SqliteConnection& db) { n = db.fetchInt64(sql).value_or(-1); });
  return n;
}

// A store whose clock is a settable number of seconds since 1970.
struct ClockedStore {
  ClockedStore() {
    // The clock reads nowSeconds anew at every call, so assigning it takes effect at once. It
    // holds this object's address, so a ClockedStore must stay where it was built.
    store.setClock([this] { return unix(nowSeconds); });
  }
  DrevanKit::Store store;
  double nowSeconds = 100000;
};

}  // namespace storetest
