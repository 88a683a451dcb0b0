// The cache's search of message text still waiting to be indexed, against the index itself: a message whose display
// text is any bytes (UTF-8 or not) and a query of one or two phrases of any bytes. The search over the row while it
// waits finds it exactly when the full-text index finds it once the row is indexed, with the same text.

#include <cstdint>
#include <string>
#include <vector>

#include "DrevanKit/Store.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace DrevanKit;

// The input: a control byte (bit 0: a second phrase), then the text, the first phrase and the second, separated by
// 0xFF bytes. The phrases are quoted as the search quotes its terms.
struct Case {
  std::string text;
  std::string match;
};

std::string asPhrase(std::string_view phrase) {
  std::string out = "\"";
  for (char c : phrase) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

Case caseOf(const std::uint8_t* data, std::size_t size) {
  orvekfuzz::Reader reader(data, size);
  const auto control = reader.byte();
  std::vector<std::string> parts(1);
  for (char c : reader.rest()) {
    if (static_cast<unsigned char>(c) == 0xFF && parts.size() < 3) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  parts.resize(3);
  Case out;
  out.text = parts[0];
  // A query ends at a NUL character: what follows is not part of the text SQLite is given.
  for (auto* phrase : {&parts[1], &parts[2]}) {
    if (const auto nul = phrase->find('\0'); nul != std::string::npos) phrase->resize(nul);
  }
  out.match = asPhrase(parts[1]);
  if (control & 1) out.match += " " + asPhrase(parts[2]);
  return out;
}

std::vector<std::string> found(Store& store, const std::string& match, bool waiting) {
  SqlArguments args;
  args.emplace_back(std::in_place_type<std::string>, match);
  args.emplace_back(std::in_place_type<std::int64_t>, 10);
  std::vector<std::string> out;
  store.dbWriter().withWriter([&](SqliteConnection& db) {
    try {
      const auto rows = waiting ? Store::fetchMessageTextMatches(db, "", args)
                                : Store::fetchTextMatches(db, "chat_text", "", args);
      for (const auto& r : rows) out.push_back(r.conversationID + "\n" + r.text);
    } catch (const SqliteError&) {
      out.push_back("error");  // a query the index's syntax refuses is refused alike
    }
  });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Store store;
  const Case c = caseOf(data, size);
  store.dbWriter().withWriter([&](SqliteConnection& db) {
    db.execute("DELETE FROM message");
    DrevanWire::DrevanMessage m;
    m.messageID = "m";
    m.conversationID = "c";
    m.sequenceID = 1;
    m.type = "user";
    m.userData = "placeholder";
    Store::upsertMessages(db, {m}, "vm");
    db.execute("UPDATE message SET displayText = ?", sqlArgs(c.text));
    db.execute("DELETE FROM chat_text");
    db.execute("INSERT INTO chat_text_waiting(messageRow) SELECT rowid FROM message WHERE displayText != ''");
  });
  const auto whileWaiting = found(store, c.match, true);
  store.dbWriter().withWriter([](SqliteConnection& db) { StoreSchema::indexWaitingRows(db, 0); });
  const auto indexed = found(store, c.match, false);
  orvekfuzz::check(whileWaiting == indexed, "a waiting row is found otherwise than once it is indexed");
  return 0;
}
