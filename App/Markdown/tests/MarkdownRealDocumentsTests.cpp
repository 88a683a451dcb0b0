// The whole tree of every real Markdown document on the machine (the benchmarks' corpus, bench/RealCorpus.h: what the
// set-up's packages ship under /usr/share/doc), and of all of them joined into one text, against digests recorded
// from an earlier build (fixtures/real-documents.digests). The tree is everything a view is given: the segments, each
// prose segment's blocks with all their fields, and the attributed text of every inline piece. A change made for
// speed must leave it as it was, byte for byte.
//
// A document is compared only when its bytes are the ones recorded (its own digest matches), so another machine's
// newer documents are left out instead of failing; the test is skipped when fewer than half the recorded documents
// are found. To record the digests again (only for a change that means to change the output), run
// build/tests/MarkdownTests --gtest_filter='MarkdownRealDocuments.*' with ORVEK_MARKDOWN_DIGESTS_OUT set to
// App/Markdown/tests/fixtures/real-documents.digests.

#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "App/Markdown/MarkdownBlock.h"
#include "App/Markdown/MarkdownInline.h"
#include "RealCorpus.h"

namespace {

using orvek::FormattedTextSegment;
using orvek::MarkdownBlock;

void field(std::string& out, std::string_view s) {
  out += std::to_string(s.size());
  out += ':';
  out += s;
}
void number(std::string& out, std::int64_t n) {
  out += std::to_string(n);
  out += ';';
}

// The tree of one text, written out without ambiguity (every text with its length).
std::string tree(std::string_view text) {
  std::string out;
  for (const auto& segment : FormattedTextSegment::split(text)) {
    out += segment.isCode ? 'C' : 'P';
    field(out, segment.content);
    if (segment.isCode) continue;
    // Read as the views read it; a parse that looks for definitions again reads the same.
    const auto blocks = MarkdownBlock::parseResolved(segment.content);
    if (MarkdownBlock::parse(segment.content) != blocks) ADD_FAILURE() << "a segment reads otherwise when parsed again";
    for (std::size_t j = 0; j < blocks.size(); ++j) {
      const MarkdownBlock& b = blocks[j];
      out += 'B';
      number(out, static_cast<int>(b.kind));
      number(out, b.level);
      field(out, b.text);
      number(out, static_cast<std::int64_t>(b.items.size()));
      for (const auto& item : b.items) field(out, item);
      number(out, static_cast<std::int64_t>(b.rows.size()));
      for (const auto& row : b.rows) {
        number(out, static_cast<std::int64_t>(row.size()));
        for (const auto& cell : row) field(out, cell);
      }
      for (const auto& [id, piece] : b.inlineTexts(static_cast<std::int64_t>(j))) {
        out += 'I';
        number(out, id);
        field(out, piece);
        const auto shown = orvek::MarkdownInline::render(piece);
        field(out, shown.text);
        for (const auto& run : shown.runs) {
          out += 'R';
          number(out, static_cast<std::int64_t>(run.start));
          number(out, static_cast<std::int64_t>(run.length));
          number(out, run.styles);
          field(out, run.link);
          field(out, run.imageURL);
        }
      }
    }
  }
  return out;
}

std::string digest(std::string_view bytes) {
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .left(24)
      .toStdString();
}

struct Recorded {
  std::string input;
  std::string tree;
};

TEST(MarkdownRealDocuments, TreesMatchTheRecordedDigests) {
  // name -> (digest of the text, digest of its tree), for each document and for "<joined>", all of them joined by
  // blank lines as the benchmark joins them.
  std::map<std::string, Recorded> now;
  std::string joined;
  for (const auto& path : orvek::bench::markdownDocumentPaths()) {
    const std::string text = orvek::bench::readCorpusFile(path);
    if (text.empty()) continue;
    now[path.string()] = {digest(text), digest(tree(text))};
    if (!joined.empty()) joined += "\n\n";
    joined += text;
  }
  if (!joined.empty()) now["<joined>"] = {digest(joined), digest(tree(joined))};

  if (const char* out = std::getenv("ORVEK_MARKDOWN_DIGESTS_OUT")) {
    std::ofstream file(out, std::ios::binary);
    file << "# path, digest of the text, digest of its tree (App/Markdown/tests/MarkdownRealDocumentsTests.cpp)\n";
    for (const auto& [name, r] : now) file << name << ' ' << r.input << ' ' << r.tree << '\n';
    ASSERT_TRUE(file.good()) << out;
    GTEST_SKIP() << "recorded " << now.size() << " digests in " << out;
  }

  const char* root = std::getenv("ORVEK_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "set ORVEK_SOURCE_DIR to the checkout";
  std::ifstream file(std::string(root) + "/App/Markdown/tests/fixtures/real-documents.digests");
  ASSERT_TRUE(file.good());
  std::size_t recorded = 0, compared = 0;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, input, treeDigest;
    fields >> name >> input >> treeDigest;
    ++recorded;
    const auto it = now.find(name);
    if (it == now.end() || it->second.input != input) continue;
    ++compared;
    EXPECT_EQ(it->second.tree, treeDigest) << "the tree of " << name << " changed";
  }
  ASSERT_GT(recorded, 100u);
  if (compared * 2 < recorded) {
    GTEST_SKIP() << "only " << compared << " of the " << recorded << " recorded documents are on this machine";
  }
}

}  // namespace
