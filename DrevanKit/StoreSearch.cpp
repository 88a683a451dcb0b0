// Full-text search over the display texts of cached user and agent messages.

#include <sqlite3.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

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

// The parts of SQLite's full-text extension interface the search uses, laid out as the extension's own header
// (fts5.h, which the system's development files do not carry) declares them: its API object, version 2, and the
// functions of a tokenizer.
struct Fts5Tokenizer;
struct Fts5TokenizerFunctions {
  int (*create)(void* userData, const char** arguments, int argumentCount, Fts5Tokenizer** tokenizer);
  void (*destroy)(Fts5Tokenizer* tokenizer);
  int (*tokenize)(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int bytes,
                  int (*token)(void* context, int flags, const char* token, int bytes, int start, int end));
};
struct Fts5Api {
  int version;
  int (*createTokenizer)(Fts5Api* api, const char* name, void* userData, Fts5TokenizerFunctions* functions,
                         void (*destroy)(void*));
  int (*findTokenizer)(Fts5Api* api, const char* name, void** userData, Fts5TokenizerFunctions* functions);
  void* createFunction;
};
constexpr int kTokenizeDocument = 0x0004;

// The connection's full-text extension, as SQLite hands it to a statement that asks for it.
Fts5Api* fullTextApi(sqlite3* db) {
  Fts5Api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db, "SELECT fts5(?1)", -1, 0, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr) == SQLITE_OK) {
    sqlite3_step(stmt);
  }
  sqlite3_finalize(stmt);
  return api && api->version >= 2 ? api : nullptr;
}

// One character as the trigram tokenizer reads it (SQLite's own reading of UTF-8): a lead byte takes every
// continuation byte after it, an overlong form, a surrogate, U+FFFE and U+FFFF read as U+FFFD, and any other byte is
// a character of its own.
std::uint32_t readCharacter(const unsigned char*& at, const unsigned char* end) {
  std::uint32_t c = *at++;
  if (c < 0xC0) return c;
  c = c < 0xE0 ? c - 0xC0 : c < 0xF0 ? c - 0xE0 : c < 0xF8 ? c - 0xF0 : c < 0xFC ? c - 0xF8 : c < 0xFE ? c - 0xFC : 0;
  while (at < end && (*at & 0xC0) == 0x80) c = (c << 6) + (0x3F & *at++);
  if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) c = 0xFFFD;
  return c;
}

// Text folded character by character exactly as the index's trigram tokenizer folds what it indexes, so that the
// trigrams of a phrase follow one another in a row's text exactly when the folded phrase is in the folded text.
// ASCII is folded here (A to Z in lower case, sixteen bytes at a time); any other character is folded by the
// tokenizer itself, once per character for the connection.
class IndexFolding {
 public:
  explicit IndexFolding(Fts5Api* api) : api_(api) {}

  // The folded text in out; it ends where the text's first NUL character is, as the tokenizer's reading does.
  void fold(std::string& out, std::string_view text) {
    out.resize(text.size());
    std::size_t o = 0;
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = at + text.size();
    while (at < end) {
#if defined(__SSE2__)
      const __m128i nul = _mm_setzero_si128();
      const __m128i beforeA = _mm_set1_epi8('A' - 1);
      const __m128i afterZ = _mm_set1_epi8('Z' + 1);
      const __m128i caseBit = _mm_set1_epi8(0x20);
      while (end - at >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // A byte of 0x80 or more (outside ASCII) or a NUL ends the plain run.
        if (_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, nul))) != 0) break;
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, beforeA), _mm_cmpgt_epi8(afterZ, v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + o),
                         _mm_add_epi8(v, _mm_and_si128(upper, caseBit)));
        at += 16;
        o += 16;
      }
      if (at == end) break;
#endif
      const unsigned char c = *at;
      if (c == 0) break;
      if (c < 0x80) {
        out[o++] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        ++at;
        continue;
      }
      const auto* from = at;
      const std::uint32_t code = readCharacter(at, end);
      const std::string& folded =
          foldedCharacter(code, std::string_view(reinterpret_cast<const char*>(from), static_cast<std::size_t>(at - from)));
      const auto left = static_cast<std::size_t>(end - at);
      if (o + folded.size() + left > out.size()) out.resize(o + folded.size() + left);
      std::memcpy(out.data() + o, folded.data(), folded.size());
      o += folded.size();
    }
    out.resize(o);
  }

 private:
  // What the tokenizer makes of one character: the text of a token of three of them is that three times.
  const std::string& foldedCharacter(std::uint32_t code, std::string_view bytes) {
    if (auto found = cache_.find(code); found != cache_.end()) return found->second;
    Fts5TokenizerFunctions functions{};
    void* userData = nullptr;
    Fts5Tokenizer* tokenizer = nullptr;
    if (!api_ || api_->findTokenizer(api_, "trigram", &userData, &functions) != SQLITE_OK ||
        functions.create(userData, nullptr, 0, &tokenizer) != SQLITE_OK) {
      throw SqliteError(SQLITE_ERROR, "the full-text index's tokenizer is not available");
    }
    std::string three;
    for (int i = 0; i < 3; ++i) three.append(bytes);
    std::string token;
    functions.tokenize(tokenizer, &token, kTokenizeDocument, three.data(), static_cast<int>(three.size()),
                       [](void* context, int, const char* text, int size, int, int) {
                         auto& first = *static_cast<std::string*>(context);
                         if (first.empty()) first.assign(text, static_cast<std::size_t>(size));
                         return SQLITE_OK;
                       });
    functions.destroy(tokenizer);
    if (token.empty() || token.size() % 3 != 0) {
      throw SqliteError(SQLITE_ERROR, "the full-text index's tokenizer folded a character unexpectedly");
    }
    return cache_.emplace(code, token.substr(0, token.size() / 3)).first->second;
  }

  Fts5Api* api_;
  std::unordered_map<std::uint32_t, std::string> cache_;
};

std::string_view valueText(sqlite3_value* v) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_value_bytes(v)));
}

// The characters of folded text (each is written whole, a lead byte and its continuation bytes).
std::size_t characterCount(std::string_view folded) {
  std::size_t n = 0;
  for (const char c : folded) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// text_has(text, term, ...): whether text holds every term, both folded as the trigram index folds them; what the
// index's phrases of the terms find in a row it holds, for a row it does not hold yet. As in the index, a term of
// fewer than three characters has no trigram: it is left out, and terms that are all that short find nothing. An
// empty text holds no term.
void textHas(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_int(context, 0);
    return;
  }
  auto& folding = *static_cast<IndexFolding*>(sqlite3_user_data(context));
  try {
    // Each term is folded once per statement, not once per row.
    thread_local std::vector<std::string> folds;
    thread_local std::vector<const std::string*> terms;
    folds.resize(static_cast<std::size_t>(argc));
    terms.clear();
    for (int k = 1; k < argc; ++k) {
      const auto* term = static_cast<const std::string*>(sqlite3_get_auxdata(context, k));
      if (!term) {
        auto& local = folds[static_cast<std::size_t>(k)];
        folding.fold(local, valueText(argv[k]));
        sqlite3_set_auxdata(context, k, new std::string(local), [](void* p) { delete static_cast<std::string*>(p); });
        term = &local;
      }
      if (characterCount(*term) >= 3) terms.push_back(term);
    }
    if (terms.empty()) {
      sqlite3_result_int(context, 0);
      return;
    }
    thread_local std::string folded;
    folding.fold(folded, valueText(argv[0]));
    for (const auto* term : terms) {
      if (memmem(folded.data(), folded.size(), term->data(), term->size()) == nullptr) {
        sqlite3_result_int(context, 0);
        return;
      }
    }
    sqlite3_result_int(context, 1);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  } catch (const std::exception& e) {
    sqlite3_result_error(context, e.what(), -1);
  }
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
    auto folding = std::make_unique<IndexFolding>(fullTextApi(db.handle()));
    const int rc = sqlite3_create_function_v2(
        db.handle(), "text_has", -1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, folding.get(), &textHas,
        nullptr, nullptr, [](void* p) { delete static_cast<IndexFolding*>(p); });
    // SQLite owns the folding from here on, even when the registration failed (it has destroyed it then).
    folding.release();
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
  // Each match carries what the grouping reads (its conversation and time) out of the row it was found in, so a
  // waiting row is read once, in the pass that compares its text; its text is carried only for the short terms'
  // patterns, which read it. The matches reach the grouping in the order of their rows, the index's and the waiting
  // ones merged, as a search over the index alone meets them: among a conversation's newest matches that share their
  // time, the grouping shows the first it meets, so the same row is shown whichever of them is still waiting. (The
  // limit keeps SQLite from dropping that order, which nothing after it asks for.)
  const bool textRead = !likeClause.empty();
  const std::string sql =
      "SELECT f.vmName, f.conversationID, max(f.createdAt), f.textRow, f.inIndex\n"
      "FROM (SELECT m.vmName, m.conversationID, m.createdAt, t.rowid AS textRow, 1 AS inIndex" +
      std::string(textRead ? ", t.text" : "") +
      " FROM chat_text t JOIN message m ON m.rowid = t.rowid WHERE chat_text MATCH ?\n"
      "      UNION ALL\n"
      "      SELECT m.vmName, m.conversationID, m.createdAt, w.messageRow, 0" +
      std::string(textRead ? ", m.displayText" : "") +
      " FROM chat_text_waiting w JOIN message m ON m.rowid = w.messageRow\n"
      "      WHERE m.type IN ('user', 'agent')" + has + "\n"
      "      ORDER BY textRow LIMIT -1) f\n"
      "WHERE 1" + likeClause + "\n"
      "GROUP BY f.vmName, f.conversationID\n"
      "ORDER BY max(f.createdAt) DESC\n"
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
