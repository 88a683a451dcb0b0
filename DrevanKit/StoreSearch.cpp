// Full-text search over the display texts of cached user and agent messages.

#include <sqlite3.h>

#include <QtCore/QChar>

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

// The text with every character in lower case, character by character, as the full-text index's trigram tokenizer
// folds it (bytes that are not UTF-8 stay as they are). Plain ASCII, most of what is searched, is folded in place.
void foldInto(std::string& out, std::string_view text) {
  out.assign(text);
  std::size_t i = 0;
  for (; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c >= 0x80) break;
    out[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  if (i == out.size()) return;
  out.resize(i);
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c));
      ++i;
      continue;
    }
    const auto d = platform::decodeUtf8(text, i);
    if (d.valid) {
      platform::appendUtf8(out, static_cast<char32_t>(QChar::toLower(static_cast<char32_t>(d.scalar))));
    } else {
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
}

std::string_view valueText(sqlite3_value* v) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

// text_has(text, term, ...): whether text holds every term, all folded as the trigram index folds them; what the
// index's phrases of the terms find in a row it holds, for a row it does not hold yet.
void textHas(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_int(context, 0);
    return;
  }
  thread_local std::string folded;
  foldInto(folded, valueText(argv[0]));
  for (int k = 1; k < argc; ++k) {
    // Each term is folded once per statement, not once per row.
    std::string local;
    const auto* term = static_cast<const std::string*>(sqlite3_get_auxdata(context, k));
    if (!term) {
      foldInto(local, valueText(argv[k]));
      term = &local;
      sqlite3_set_auxdata(context, k, new std::string(local), [](void* p) { delete static_cast<std::string*>(p); });
    }
    if (folded.find(*term) == std::string::npos) {
      sqlite3_result_int(context, 0);
      return;
    }
  }
  sqlite3_result_int(context, 1);
}

// The terms of a match text as the search writes it: phrases in double quotes, a quote inside one doubled.
std::vector<std::string> phrasesOf(std::string_view match) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < match.size()) {
    if (match[i] != '"') {
      ++i;
      continue;
    }
    std::string phrase;
    for (++i; i < match.size(); ++i) {
      if (match[i] != '"') {
        phrase += match[i];
      } else if (i + 1 < match.size() && match[i + 1] == '"') {
        phrase += '"';
        ++i;
      } else {
        ++i;
        break;
      }
    }
    out.push_back(std::move(phrase));
  }
  return out;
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

namespace {

// The texts of the matches a grouped query found: its rows give the VM, the conversation and the row of the match
// whose text is shown, and whether that row is in the index (1: its text is read there) or still waits for it (0:
// the message's own). The grouping keeps only the row of each match, not its text, so sorting thousands of matching
// messages moves a few bytes each instead of their whole text, and only the texts shown are read.
std::vector<Store::TextMatch> matchesWithText(SqliteConnection& db, const std::string& table, SqliteStatement& grouped) {
  std::vector<Store::TextMatch> out;
  std::vector<std::pair<std::int64_t, bool>> rows;
  while (grouped.step()) {
    auto row = grouped.row();
    out.push_back(Store::TextMatch{row.text(0), row.text(1), {}});
    rows.emplace_back(row.int64(3), row.int64(4) != 0);
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto& [rowid, inIndex] = rows[i];
    auto text = db.fetchText(inIndex ? "SELECT text FROM " + table + " WHERE rowid = ?"
                                     : std::string("SELECT displayText FROM message WHERE rowid = ?"),
                             sqlArgs(rowid));
    if (text) out[i].text = std::move(*text);
  }
  return out;
}

}  // namespace

std::vector<Store::TextMatch> Store::fetchTextMatches(SqliteConnection& db, const std::string& table,
                                                      const std::string& likeClause, const SqlArguments& arguments) {
  const std::string sql = "SELECT m.vmName, m.conversationID, max(m.createdAt), f.rowid, 1\n"
                          "FROM " + table + " f JOIN message m ON m.rowid = f.rowid\n"
                          "WHERE " + table + " MATCH ?" + likeClause + "\n"
                          "GROUP BY m.vmName, m.conversationID\n"
                          "ORDER BY max(m.createdAt) DESC\n"
                          "LIMIT ?";
  // The statement text varies with the number of short terms; keep it out of the statement cache.
  auto stmt = db.prepareUncached(sql, arguments);
  return matchesWithText(db, table, stmt);
}

std::vector<Store::TextMatch> Store::fetchMessageTextMatches(SqliteConnection& db, const std::string& likeClause,
                                                             const SqlArguments& arguments) {
  // Rows still waiting to be indexed are searched as they are, their text compared with each term folded as the
  // index folds it, together with the index: the search writes nothing, and a backlog of thousands of rows costs it
  // one pass over their text instead of indexing them.
  const auto waiting = db.fetchInt64("SELECT EXISTS (SELECT 1 FROM chat_text_waiting)").value_or(0);
  if (waiting == 0 || arguments.empty()) return fetchTextMatches(db, "chat_text", likeClause, arguments);
  const auto* match = std::get_if<std::string>(&arguments.front());
  const auto terms = match ? phrasesOf(*match) : std::vector<std::string>{};
  if (terms.empty()) return fetchTextMatches(db, "chat_text", likeClause, arguments);
  if (db.fetchInt64("SELECT EXISTS (SELECT 1 FROM pragma_function_list WHERE name = 'text_has')").value_or(0) == 0) {
    const int rc = sqlite3_create_function_v2(db.handle(), "text_has", -1,
                                              SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, &textHas,
                                              nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) throw SqliteError(rc, "cannot register text_has");
  }
  SqlArguments both;
  both.reserve(arguments.size() + terms.size());
  both.push_back(arguments.front());
  std::string has = " AND text_has(m.displayText";
  for (const auto& t : terms) {
    has += ", ?";
    both.emplace_back(std::in_place_type<std::string>, t);
  }
  has += ")";
  both.insert(both.end(), arguments.begin() + 1, arguments.end());
  // The matches' text is carried out of the union only for the short terms' patterns, which read it; otherwise a
  // match in the index is not read at all before it is one of those shown.
  const bool textRead = !likeClause.empty();
  const std::string sql =
      "SELECT m.vmName, m.conversationID, max(m.createdAt), f.textRow, f.inIndex\n"
      "FROM (SELECT rowid AS textRow, 1 AS inIndex" + std::string(textRead ? ", text" : "") +
      " FROM chat_text WHERE chat_text MATCH ?\n"
      "      UNION ALL\n"
      "      SELECT m.rowid, 0" + std::string(textRead ? ", m.displayText" : "") +
      " FROM chat_text_waiting w JOIN message m ON m.rowid = w.messageRow\n"
      "      WHERE m.type IN ('user', 'agent') AND m.displayText != ''" + has + ") f\n"
      "JOIN message m ON m.rowid = f.textRow\n"
      "WHERE 1" + likeClause + "\n"
      "GROUP BY m.vmName, m.conversationID\n"
      "ORDER BY max(m.createdAt) DESC\n"
      "LIMIT ?";
  auto stmt = db.prepareUncached(sql, both);
  return matchesWithText(db, "chat_text", stmt);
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

std::vector<MessageTextHit> Store::searchMessageText(const std::string& query, std::int64_t limit,
                                                     const ShownText& shownText) {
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
  // A search finds every message stored before it began, and writes nothing: the writes index their rows' text as
  // they commit, and the few rows an older build left waiting are searched through a private index (see
  // fetchMessageTextMatches).
  auto rows = read([&](SqliteConnection& db) { return fetchMessageTextMatches(db, likeClause, args); });
  if (!rows) return {};
  std::vector<MessageTextHit> hits;
  hits.reserve(rows->size());
  for (const auto& r : *rows) {
    const std::string& text = shownText ? shownText(r.text) : r.text;
    hits.push_back(MessageTextHit{r.conversationID, r.vmName, searchSnippet(text, terms, 24, 100)});
  }
  return hits;
}

}  // namespace DrevanKit
