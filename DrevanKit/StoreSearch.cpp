// Full-text search over the display texts of cached user and agent messages.

#include <algorithm>

#include "DrevanKit/FailureLog.h"
#include "DrevanKit/Store.h"
#include "Platform/Text.h"

namespace DrevanKit {

namespace {

using Clusters = std::vector<std::string>;

Clusters clustersOf(std::string_view text) {
  Clusters out;
  platform::forEachGraphemeCluster(text, [&](std::string_view c) { out.emplace_back(c); });
  return out;
}

bool isWhitespaceCluster(const std::string& cluster) {
  if (cluster.empty()) return false;
  auto scalars = platform::utf8ToScalars(cluster);
  return !scalars.empty() && platform::isWhitespaceOrNewline(scalars.front());
}

std::string joined(const Clusters& clusters, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < clusters.size(); ++i) out += clusters[i];
  return out;
}

// Case-folded copies of characters, computed once per text.
Clusters folded(const Clusters& clusters) {
  Clusters out;
  out.reserve(clusters.size());
  for (const auto& c : clusters) out.push_back(platform::isAscii(c) ? platform::lowercased(c) : platform::caseFolded(c));
  return out;
}

bool matchesAt(const Clusters& foldedText, std::size_t at, const Clusters& foldedTerm) {
  if (foldedTerm.empty() || at + foldedTerm.size() > foldedText.size()) return false;
  for (std::size_t k = 0; k < foldedTerm.size(); ++k) {
    if (foldedText[at + k] != foldedTerm[k]) return false;
  }
  return true;
}

const std::string kOpen = "\x02";
const std::string kClose = "\x03";

}  // namespace

std::vector<std::string> Store::searchTerms(const std::string& query) {
  std::vector<std::string> terms;
  bool quoted = false;
  std::string current;
  platform::forEachGraphemeCluster(query, [&](std::string_view c) {
    const std::string cluster(c);
    if (cluster == "\"") {
      quoted = !quoted;
      return;
    }
    if (!quoted && isWhitespaceCluster(cluster)) {
      if (!current.empty()) terms.push_back(current);
      current.clear();
      return;
    }
    current += cluster;
  });
  if (!current.empty()) terms.push_back(current);
  return terms;
}

std::string Store::likePattern(const std::string& term) {
  std::string out = "%";
  for (char ch : term) {
    if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
    out += ch;
  }
  out += "%";
  return out;
}

std::vector<Store::TextMatch> Store::fetchTextMatches(SqliteConnection& db, const std::string& table,
                                                      const std::string& likeClause, const SqlArguments& arguments) {
  const std::string sql = "SELECT m.vmName, m.conversationID, max(m.createdAt), f.text\n"
                          "FROM " + table + " f JOIN message m ON m.rowid = f.rowid\n"
                          "WHERE " + table + " MATCH ?" + likeClause + "\n"
                          "GROUP BY m.vmName, m.conversationID\n"
                          "ORDER BY max(m.createdAt) DESC\n"
                          "LIMIT ?";
  // The statement text varies with the number of short terms; keep it out of the statement cache.
  auto stmt = db.prepareUncached(sql, arguments);
  std::vector<TextMatch> out;
  while (stmt.step()) {
    auto row = stmt.row();
    out.push_back(TextMatch{row.text(0), row.text(1), row.text(3)});
  }
  return out;
}

std::vector<Store::TextMatch> Store::fetchMessageTextMatches(SqliteConnection& db, const std::string& likeClause,
                                                             const SqlArguments& arguments) {
  // Rows still waiting to be indexed are indexed on this connection alone, in a private index of the same kind, and
  // searched together with the shared index; the private one is emptied afterwards (or rolled back with the read).
  const auto waiting = db.fetchInt64("SELECT EXISTS (SELECT 1 FROM chat_text_waiting)").value_or(0);
  if (waiting == 0 || arguments.empty()) return fetchTextMatches(db, "chat_text", likeClause, arguments);
  db.executeScript("CREATE VIRTUAL TABLE IF NOT EXISTS temp.chat_text_pending USING fts5(text, tokenize = 'trigram')");
  db.execute("DELETE FROM temp.chat_text_pending");
  db.execute(
      "INSERT INTO temp.chat_text_pending(rowid, text) SELECT m.rowid, m.displayText\n"
      "FROM chat_text_waiting w JOIN message m ON m.rowid = w.messageRow\n"
      "WHERE m.type IN ('user', 'agent') AND m.displayText != ''");
  SqlArguments both;
  both.reserve(arguments.size() + 1);
  both.push_back(arguments.front());
  both.insert(both.end(), arguments.begin(), arguments.end());
  const std::string sql =
      "SELECT m.vmName, m.conversationID, max(m.createdAt), f.text\n"
      "FROM (SELECT rowid AS textRow, text FROM chat_text WHERE chat_text MATCH ?\n"
      "      UNION ALL\n"
      "      SELECT rowid, text FROM temp.chat_text_pending WHERE chat_text_pending MATCH ?) f\n"
      "JOIN message m ON m.rowid = f.textRow\n"
      "WHERE 1" + likeClause + "\n"
      "GROUP BY m.vmName, m.conversationID\n"
      "ORDER BY max(m.createdAt) DESC\n"
      "LIMIT ?";
  std::vector<TextMatch> out;
  {
    auto stmt = db.prepareUncached(sql, both);
    while (stmt.step()) {
      auto row = stmt.row();
      out.push_back(TextMatch{row.text(0), row.text(1), row.text(3)});
    }
  }
  db.execute("DELETE FROM temp.chat_text_pending");
  return out;
}

void Store::indexWaitingText() {
  const auto through = read([](SqliteConnection& db) {
    return db.fetchInt64("SELECT MAX(messageRow) FROM chat_text_waiting");
  });
  if (!through || !*through) return;
  // In steps of a dozen or so long messages, so the stream's writes wait for one step at most, through the rows that
  // waited when the search began (rows written meanwhile are searched unindexed).
  constexpr std::int64_t kBytesPerStep = 64 * 1024;
  try {
    bool more = true;
    while (more) {
      dbWriter_->withWriter(
          [&](SqliteConnection& db) { more = StoreSchema::indexWaitingRows(db, kBytesPerStep, **through); });
    }
  } catch (...) {
    platform::logCaughtFailure(storeLog(), "indexing waiting text before a search");
  }
}

std::string Store::searchSnippet(const std::string& rawText, const std::vector<std::string>& terms, int radius,
                                 int maxLength) {
  std::string flat = rawText;
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  const Clusters text = clustersOf(flat);
  const std::size_t n = text.size();
  const std::size_t maxLen = static_cast<std::size_t>(std::max(maxLength, 0));
  const std::size_t rad = static_cast<std::size_t>(std::max(radius, 0));
  if (terms.empty()) return joined(text, 0, std::min(maxLen, n));

  // Terms longest first; equal lengths keep query order.
  std::vector<Clusters> ordered;
  for (const auto& t : terms) ordered.push_back(clustersOf(t));
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Clusters& a, const Clusters& b) { return a.size() > b.size(); });
  const Clusters& anchor = ordered.front();
  const Clusters foldedAnchor = folded(anchor);
  const Clusters foldedText = folded(text);

  std::optional<std::size_t> found;
  for (std::size_t i = 0; i + anchor.size() <= n && !anchor.empty(); ++i) {
    if (matchesAt(foldedText, i, foldedAnchor)) {
      found = i;
      break;
    }
  }
  if (!found) return joined(text, 0, std::min(maxLen, n));

  const std::size_t start = *found > rad ? *found - rad : 0;
  const std::size_t occEnd = *found + anchor.size();
  const std::size_t end = std::min(n, occEnd + std::min(maxLen, n));
  Clusters window(text.begin() + static_cast<std::ptrdiff_t>(start), text.begin() + static_cast<std::ptrdiff_t>(end));

  for (const auto& term : ordered) {
    if (term.empty()) continue;
    const Clusters foldedTerm = folded(term);
    const Clusters foldedWindow = folded(window);
    Clusters out;
    std::int64_t opens = 0, closes = 0;
    std::size_t i = 0;
    while (i < window.size()) {
      if (matchesAt(foldedWindow, i, foldedTerm)) {
        if (opens > closes) {
          for (std::size_t k = 0; k < term.size(); ++k) out.push_back(window[i + k]);
        } else {
          out.push_back(kOpen);
          for (std::size_t k = 0; k < term.size(); ++k) out.push_back(window[i + k]);
          out.push_back(kClose);
        }
        i += term.size();
        continue;
      }
      if (window[i] == kOpen) ++opens;
      if (window[i] == kClose) ++closes;
      out.push_back(window[i]);
      ++i;
    }
    window = std::move(out);
  }

  std::string marked = joined(window, 0, window.size());
  std::string_view trimmed = marked;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
  std::string result;
  if (start > 0) result += "\u2026";
  result += trimmed;
  if (end < n) result += "\u2026";
  return result;
}

std::vector<MessageTextHit> Store::searchMessageText(const std::string& query, std::int64_t limit) {
  const auto terms = searchTerms(query);
  std::vector<std::string> longTerms, shortTerms;
  for (const auto& t : terms) {
    (platform::graphemeCount(t) > 2 ? longTerms : shortTerms).push_back(t);
  }
  if (longTerms.empty() || limit <= 0) return {};
  std::string match;
  for (const auto& t : longTerms) {
    std::string quoted;
    for (char ch : t) {
      if (ch == '"') quoted += '"';
      quoted += ch;
    }
    if (!match.empty()) match += " ";
    match += "\"" + quoted + "\"";
  }
  std::string likeClause;
  SqlArguments args;
  args.reserve(shortTerms.size() + 2);
  args.emplace_back(std::in_place_type<std::string>, match);
  for (const auto& t : shortTerms) {
    likeClause += " AND f.text LIKE ? ESCAPE '\\'";
    args.emplace_back(std::in_place_type<std::string>, likePattern(t));
  }
  args.emplace_back(std::in_place_type<std::int64_t>, limit);
  // A search finds every message stored before it began: the text still waiting to be indexed is indexed first.
  indexWaitingText();
  auto rows = read([&](SqliteConnection& db) { return fetchMessageTextMatches(db, likeClause, args); });
  if (!rows) return {};
  std::vector<MessageTextHit> hits;
  hits.reserve(rows->size());
  for (const auto& r : *rows) hits.push_back(MessageTextHit{r.conversationID, r.vmName, searchSnippet(r.text, terms, 24, 100)});
  return hits;
}

}  // namespace DrevanKit
