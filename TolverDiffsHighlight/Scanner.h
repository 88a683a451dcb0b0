#pragma once

// Runs a list of grammar patterns over one line of UTF-8 bytes and reports the leftmost match.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "TolverDiffsHighlight/MatchStart.h"

namespace TolverDiffsHighlight {

class OnigRegex;

struct ScannerCapture {
  std::int64_t start = -1;
  std::int64_t end = -1;
  friend bool operator==(const ScannerCapture&, const ScannerCapture&) = default;
};

struct ScannerMatch {
  std::int64_t index = 0;
  std::vector<ScannerCapture> captureIndices;
  friend bool operator==(const ScannerMatch&, const ScannerMatch&) = default;
};

class Scanner {
 public:
  explicit Scanner(std::vector<std::string> patterns);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  const std::vector<std::string> patterns;
  // Parallel to patterns; null where the text did not compile. Equal texts share one compiled regex.
  const std::vector<std::shared_ptr<const OnigRegex>>& regexes() const { return regexes_; }

  // Whether one pattern matches where it is tried (anchored) in a text, and its groups.
  struct AnchoredTry {
    std::uint64_t patternId = 0;  // the compiled pattern's number (unique for the run)
    std::uint64_t serial = 0;
    std::int64_t at = -1;
    bool matched = false;
    std::vector<ScannerCapture> captures;
  };

  // Leftmost match from startPosition (a byte offset); between equal starts the lower index wins.
  // lineSerial identifies the bytes being searched (0 = unknown): while it stays the same, results of earlier
  // searches that are still valid are reused instead of searching again.
  std::optional<ScannerMatch> findNextMatch(const char* lineBytes, std::int64_t length, std::int64_t startPosition,
                                            std::uint64_t lineSerial = 0);

  // A fresh serial for a text about to be scanned.
  static std::uint64_t nextLineSerial();

 private:
  struct SlotCache {
    std::uint64_t serial = 0;
    std::int64_t searchedFrom = 0;
    bool matched = false;
    // Where the match was tried: its start, or before it when \K moved the start past what the pattern read first.
    std::int64_t triedAt = -1;
    std::vector<ScannerCapture> captures;
  };
  std::vector<std::shared_ptr<const OnigRegex>> regexes_;
  std::vector<bool> cacheable_;
  std::vector<SlotCache> cache_;
  // Each pattern's compiled form's number (unique for the run), by which scanners that hold the same pattern share
  // its searches of a text (0: not shared, for a pattern whose results depend on where the search starts or that
  // starts its match after where it was tried).
  std::vector<std::uint64_t> sharedIds_;
  // Fills pattern i's cache from another scanner's search of the same text when that answers from `from` on.
  bool takeSharedSearch(std::size_t i, std::uint64_t lineSerial, std::int64_t from);
  void shareSearch(std::size_t i);
  void* region_ = nullptr;
  void* matchParam_ = nullptr;  // an OnigMatchParam* with the default limits, made at the first search
  // The symbols a match of each pattern can start on (see MatchStart.h); everything for a pattern not worked out.
  std::vector<std::shared_ptr<const StartSymbols>> starts_;
  // Each pattern's needed byte sets (see MatchFacts), also as lists of their bytes, and whether any pattern has one.
  std::vector<std::shared_ptr<const std::vector<StartSymbols>>> needs_;
  std::vector<std::vector<std::vector<unsigned char>>> neededBytes_;
  bool anyNeeds_ = false;
  // The last position of each byte in the text of lastPositionsSerial_ (-1 where it does not occur).
  std::array<std::int64_t, 256> lastPositions_{};
  std::uint64_t lastPositionsSerial_ = 0;
  void noteLastPositions(const char* lineBytes, std::int64_t length, std::uint64_t lineSerial);
  // Whether the text from `from` on holds a byte of each of pattern i's needed sets (after noteLastPositions).
  // And whether it holds pattern i's required word (see requiredWords) from `from` on.
  bool needsMet(std::size_t i, std::int64_t from);
  std::vector<std::shared_ptr<const std::vector<std::string>>> requiredWords_;
  // The first start of one of each pattern's required words in the text of textStamp_, from where it was looked for
  // on (-1: none there).
  struct WordSearch {
    std::uint64_t stamp = 0;
    std::int64_t searchedFrom = 0;
    std::int64_t foundAt = -1;
  };
  std::vector<WordSearch> wordSearches_;
  const char* text_ = nullptr;  // the text of lastPositions_
  std::int64_t textLength_ = 0;
  std::uint64_t textStamp_ = 0;  // counts the texts noteLastPositions has looked at
  // For each symbol, one bit per pattern that may match at a position holding it (words_ words a symbol), made at
  // the first search of a short text.
  std::vector<std::uint64_t> candidateBits_;
  std::size_t words_ = 0;
  // Search-start-anchored patterns' leftmost match from the current start, looked for once per search.
  struct AnchoredResult {
    std::uint64_t generation = 0;  // the search it belongs to
    std::int64_t start = -1;
    std::vector<ScannerCapture> captures;
  };
  std::vector<AnchoredResult> anchored_;
  std::uint64_t searchGeneration_ = 0;
  // Compiled patterns in one library set (borrowed handles), searched position by position for short texts.
  struct SearchSet {
    void* set = nullptr;
    std::vector<std::size_t> slots;  // set index -> pattern index
    // One match parameter block (an OnigMatchParam*) per regex of the set, made at its first search.
    std::vector<void*> params;
    bool paramsTried = false;
  };
  SearchSet wholeSet_;    // every compiled pattern
  SearchSet midLineSet_;  // all but those that match only at a line's start; none when there are no such patterns
  bool regsetTried_ = false;
  std::vector<bool> lineStartOnly_;
  // Each long pattern's compiled form's number, by which its tries are kept (see kRememberedTryLength); 0 for others.
  std::vector<std::uint64_t> patternIds_;
  // Patterns whose matches start only where a word does (a leading \b before what must be a word character): they
  // are tried at word starts alone, rather than by the library's search, which tries every position inside a word.
  std::vector<bool> wordStartOnly_;
  int searchFrom(std::size_t i, const unsigned char* str, const unsigned char* end, std::int64_t from,
                 void* region, void* param);
  void* makeBorrowingSet(bool leaveOutLineStartPatterns, std::vector<std::size_t>& slots,
                         const std::vector<std::uint64_t>* only = nullptr) const;
  // Sets of the patterns that may start in the rest of a text, by the patterns they hold (one bit each).
  struct PartSet {
    std::vector<std::uint64_t> mask;
    std::uint64_t key = 0;      // the hash of mask
    std::uint64_t lastUse = 0;  // partClock_ at its latest search
    SearchSet search;  // its match parameters are the scanner's one block
  };
  std::uint64_t partClock_ = 0;
  std::vector<PartSet> partSets_;
  std::unordered_multimap<std::uint64_t, std::size_t> partIndex_;  // a hash of a part set's mask -> its index
  std::vector<std::uint64_t> partMask_;
  void makeCandidateBits();
  std::optional<ScannerMatch> findInPart(SearchSet& searchSet, const char* lineBytes, std::int64_t length,
                                         std::int64_t startPosition, bool midLine);
  static void freeBorrowingSet(void* set);
  // The latest set searches of short texts and their results.
  struct RememberedSearch {
    std::string text;
    std::int64_t start = 0;
    std::optional<ScannerMatch> result;
    std::uint64_t lastUse = 0;
  };
  std::vector<RememberedSearch> remembered_;
  std::uint64_t rememberClock_ = 0;
  // Whether a pattern holds \G: it matches where the search starts, which a pattern tried anchored at a later
  // position cannot tell, so such a scanner's large sets are searched by the library.
  bool anyAnchoredAtStart_ = false;
  std::optional<ScannerMatch> findAnchored(const char* lineBytes, std::int64_t length, std::int64_t startPosition,
                                           std::uint64_t lineSerial);
  int strategy_ = 0;  // 0 not chosen yet, 1 position by position, 2 the whole set
  bool prefersPositionScan();
  std::optional<ScannerMatch> findWithSet(SearchSet& set, const char* lineBytes, std::int64_t length, std::int64_t startPosition);
  std::optional<ScannerMatch> findByPosition(const char* lineBytes, std::int64_t length, std::int64_t startPosition,
                                            std::uint64_t lineSerial);
};

}  // namespace TolverDiffsHighlight
