// The event-stream hot path: SSE splitting plus typed frame decoding, next to a plain Boost.JSON parse of the
// same payloads, so the typed layer's overhead shows. Throughput is over the SSE body bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/SSE.h"
#include "DrevanWire/StreamResponse.h"

namespace {

// Generates one SSE body of 256 events and measures the stages of reading it, alone and combined.
// The stream is built once and shared read-only: the parse and decode benchmarks walk its separate
// payloads, while the splitting ones walk the whole body, in chunks or byte by byte. Splitters and
// parsers are created afresh in each iteration, so no partial line carries over. The last
// benchmark decodes beforehand and times only the fields derived from messages.
std::string randomText(std::mt19937& rng, std::size_t size) {
  static const char alphabet[] =
      "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 .,;:-_/(){}\"\n\t";
  // The size of the array counts its closing zero and the upper bound is inclusive, hence minus 2:
  // for "abc" the size is 4 and the picks run from 0 to 2.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < size; ++i) out += alphabet[pick(rng)];
  return out;
}

// Returns the text quoted and escaped, ready to be spliced into hand-written JSON. Text inside
// llm_data passes through here twice, first as a value and then as part of the enclosing string,
// so a quote ends up as a backslash pair followed by an escaped quote.
std::string literal(std::string_view text) {
  std::string out;
  platform::appendJsonStringLiteral(out, text);
  return out;
}

// Realistic frames: a message frame with model content of 1-16 KB, now and then a heartbeat, a state change or a
// list patch.
struct Stream {
  std::string body;                   // the SSE body
  std::vector<std::string> payloads;  // the data of each event
};

// The fixed seed gives the same stream on each run with the same standard library, which keeps
// results comparable. In every eight frames five are messages and the other three are one of each
// special kind, so 256 frames hold 160 messages.
Stream makeStream(std::size_t frameCount) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<std::size_t> contentSize(1024, 16 * 1024);
  Stream s;
  std::int64_t sequence = 9007199254740000;
  for (std::size_t i = 0; i < frameCount; ++i) {
    std::string frame;
    switch (i % 8) {
      case 3: frame = R"({"heartbeat":true})"; break;
      case 5:
        frame = R"({"conversation_id":"conv-)" + std::to_string(i) +
                R"(","conversation_state":{"conversation_id":"conv-1","working":true,"model":"m-large"}})";
        break;
      case 7:
        frame = R"({"conversation_list_patch":{"old_hash":"h)" + std::to_string(i) + R"(","new_hash":"h)" +
                std::to_string(i + 1) + R"(","patch":[{"op":"replace","path":"/0/working","value":false},)" +
                R"({"op":"replace","path":"/0/preview","value":)" + literal(randomText(rng, 200)) + "}]}}";
        break;
      default: {
        std::string llm = R"({"Role":1,"Content":[{"Type":3,"Thinking":)" + literal(randomText(rng, 300)) +
                          R"(},{"Type":2,"Text":)" + literal(randomText(rng, contentSize(rng))) +
                          R"(},{"Type":5,"ID":"toolu_1","ToolName":"bash","ToolInput":{"command":"ls -la"}}],)"
                          R"("EndOfTurn":false})";
        // Advanced before use and only for message frames, so sequence numbers rise by one without
        // gaps, and max_sequence_id equals the sequence_id of the frame's single message.
        ++sequence;
        frame = R"({"conversation_id":"conv-1","max_sequence_id":)" + std::to_string(sequence) +
                R"(,"messages":[{"message_id":"msg-)" + std::to_string(i) +
                R"(","conversation_id":"conv-1","sequence_id":)" + std::to_string(sequence) +
                R"(,"type":"agent","llm_data":)" + literal(llm) +
                R"(,"usage_data":"{\"input_tokens\":1200,\"output_tokens\":300}","created_at":"2025-03-01T10:15:00.123456Z",)"
                R"("end_of_turn":false,"generation":2}]})";
        break;
      }
    }
    // The blank line ends the event. One data line is enough because line breaks inside the texts
    // are escaped. The frame is copied into the body first, since the next line moves it away.
    s.body += "data: " + frame + "\n\n";
    s.payloads.push_back(std::move(frame));
  }
  return s;
}

// Built on the first call. The benchmarks call it before their loops, so generation is never
// timed.
const Stream& stream() {
  static const Stream s = makeStream(256);
  return s;
}

void BM_PlainBoostParse(benchmark::State& state) {
  const Stream& s = stream();
  for (auto _ : state) {
    for (const auto& payload : s.payloads) {
      boost::json::error_code ec;
      auto value = boost::json::parse(payload, ec);
      benchmark::DoNotOptimize(value);
    }
  }
  // Counts the body rather than the payloads parsed, so the rate divides the same bytes as the
  // other benchmarks. The framing adds 8 bytes per event, 2048 for 256 events.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.body.size()));
}
BENCHMARK(BM_PlainBoostParse);

void BM_TypedFrameDecode(benchmark::State& state) {
  const Stream& s = stream();
  for (auto _ : state) {
    for (const auto& payload : s.payloads) {
      auto frame = DrevanWire::APIWireDecoding::decode<DrevanWire::StreamResponse>(payload);
      benchmark::DoNotOptimize(frame);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.body.size()));
}
BENCHMARK(BM_TypedFrameDecode);

// A view without a copy: the string must outlive it, as the static stream does.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The body arrives in network-sized chunks.
constexpr std::size_t kChunk = 16 * 1024;

// Chunk borders ignore line ends, so the splitter has to carry an unfinished line from one push to
// the next.
void BM_SSESplitChunks(benchmark::State& state) {
  const Stream& s = stream();
  for (auto _ : state) {
    DrevanWire::SSELineSplitter splitter;
    DrevanWire::SSEDataParser parser;
    for (std::size_t off = 0; off < s.body.size(); off += kChunk) {
      // The last chunk is cut to what is left: a body of 40,000 bytes goes in as 16,384, 16,384
      // and 7,232.
      splitter.push(bytes(s.body).subspan(off, std::min(kChunk, s.body.size() - off)), [&](std::string&& line) {
        auto payload = parser.consume(line);
        benchmark::DoNotOptimize(payload);
      });
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.body.size()));
}
BENCHMARK(BM_SSESplitChunks);

// The whole path from bytes to typed frames. Lines for which the parser returns no payload are
// skipped, and the time beyond BM_SSESplitChunks is the decoding.
void BM_SSESplitChunksAndTypedDecode(benchmark::State& state) {
  const Stream& s = stream();
  for (auto _ : state) {
    DrevanWire::SSELineSplitter splitter;
    DrevanWire::SSEDataParser parser;
    for (std::size_t off = 0; off < s.body.size(); off += kChunk) {
      splitter.push(bytes(s.body).subspan(off, std::min(kChunk, s.body.size() - off)), [&](std::string&& line) {
        if (auto payload = parser.consume(line)) {
          auto frame = DrevanWire::APIWireDecoding::decode<DrevanWire::StreamResponse>(*payload);
          benchmark::DoNotOptimize(frame);
        }
      });
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.body.size()));
}
BENCHMARK(BM_SSESplitChunksAndTypedDecode);

// Uses the splitter's single-byte overload, which hands back a line when a byte completes one. Set
// against BM_SSESplitChunks, it shows what a call per byte costs.
void BM_SSESplitOnly(benchmark::State& state) {
  const Stream& s = stream();
  for (auto _ : state) {
    DrevanWire::SSELineSplitter splitter;
    DrevanWire::SSEDataParser parser;
    for (char c : s.body) {
      if (auto line = splitter.push(static_cast<std::uint8_t>(c))) {
        auto payload = parser.consume(*line);
        benchmark::DoNotOptimize(payload);
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.body.size()));
}
BENCHMARK(BM_SSESplitOnly);

// Byte-wise counterpart of BM_SSESplitChunksAndTypedDecode; both decode the same events, so the
// gap between them comes from the splitting.
void BM_SSESplitAndTypedDecode(benchmark::State& state) {
  const Stream& s = stream();
  for (auto _ : state) {
    DrevanWire::SSELineSplitter splitter;
    DrevanWire::SSEDataParser parser;
    for (char c : s.body) {
      if (auto line = splitter.push(static_cast<std::uint8_t>(c))) {
        if (auto payload = parser.consume(*line)) {
          auto frame = DrevanWire::APIWireDecoding::decode<DrevanWire::StreamResponse>(*payload);
          benchmark::DoNotOptimize(frame);
        }
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.body.size()));
}
BENCHMARK(BM_SSESplitAndTypedDecode);

void BM_DerivedDisplayFields(benchmark::State& state) {
  const Stream& s = stream();
  std::vector<DrevanWire::DrevanMessage> messages;
  for (const auto& payload : s.payloads) {
    auto frame = DrevanWire::APIWireDecoding::decode<DrevanWire::StreamResponse>(payload);
    // Frames of the other kinds carry no messages and add nothing. The messages are copied out
    // because each frame dies at the end of its turn.
    if (frame.messages) messages.insert(messages.end(), frame.messages->begin(), frame.messages->end());
  }
  for (auto _ : state) {
    for (const auto& m : messages) {
      auto d = m.derived();
      benchmark::DoNotOptimize(d);
    }
  }
  // The rate here is messages per second, not bytes.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
}
BENCHMARK(BM_DerivedDisplayFields);

}  // namespace

BENCHMARK_MAIN();
