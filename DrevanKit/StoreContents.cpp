// The row counts of the cache, read in one snapshot.

#include "DrevanKit/Store.h"

namespace DrevanKit {

Store::Contents Store::fetchContents(SqliteConnection& db) {
  Contents c;
  c.vms = db.fetchInt64("SELECT COUNT(*) FROM vm").value_or(0);
  c.conversations = db.fetchInt64("SELECT COUNT(*) FROM conversation").value_or(0);
  // A null archived flag counts as not archived.
  c.archivedConversations =
      db.fetchInt64("SELECT COUNT(*) FROM conversation WHERE COALESCE(archived, 0) != 0").value_or(0);
  c.messages = db.fetchInt64("SELECT COUNT(*) FROM message").value_or(0);
  // Counting a table that does not exist would be an SQL error, so a database without the journal
  // is checked for first and reports 0.
  c.journalRows =
      db.tableExists("message_change") ? db.fetchInt64("SELECT COUNT(*) FROM message_change").value_or(0) : 0;
  return c;
}

std::optional<Store::Contents> Store::contents() {
  // One read call covers the five counts, so they belong together.
  return read([](SqliteConnection& db) { return fetchContents(db); });
}

}  // namespace DrevanKit
