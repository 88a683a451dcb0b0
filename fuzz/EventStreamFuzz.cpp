// The event stream: the same bytes give the same payloads whether they arrive byte by byte or in any chunking,
// and every payload goes through the stream frame decoder, and the reading of the conversation a frame that does not
// decode names, without crashing.

#include <span>
#include <string>
#include <vector>

#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/SSE.h"
#include "DrevanWire/StreamResponse.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvekfuzz::Reader reader(data, size);
  const std::size_t seed = reader.byte();
  const std::string_view bytes = reader.rest();

  std::vector<std::string> whole;
  for (const auto& line : DrevanWire::SSELineSplitter::lines(bytes)) whole.push_back(line);
  const std::vector<std::string> expected = DrevanWire::SSEDataParser::payloads(whole);

  DrevanWire::SSELineSplitter splitter;
  DrevanWire::SSEDataParser parser;
  std::vector<std::string> got;
  auto onLine = [&](std::string&& line) {
    if (auto payload = parser.consume(line)) got.push_back(std::move(*payload));
  };
  std::size_t pos = 0;
  std::size_t step = seed;
  while (pos < bytes.size()) {
    step = (step * 1103515245u + 12345u) & 0x7fffffffu;
    const std::size_t n = std::min<std::size_t>(bytes.size() - pos, 1 + step % 17);
    splitter.push(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data() + pos), n), onLine);
    pos += n;
  }
  if (auto line = splitter.finish()) onLine(std::move(*line));
  if (auto payload = parser.finish()) got.push_back(std::move(*payload));
  orvekfuzz::check(got == expected, "chunking changed the payloads");

  for (const auto& payload : got) {
    try {
      (void)DrevanWire::APIWireDecoding::decode<DrevanWire::StreamResponse>(payload);
    } catch (const std::exception&) {
    }
    if (auto id = DrevanWire::conversationIDOfFrameText(payload)) orvekfuzz::check(!id->empty(), "empty name");
  }
  (void)DrevanWire::conversationIDOfFrameText(bytes);
  return 0;
}
