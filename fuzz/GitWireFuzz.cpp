// The git reply decoders, the stored viewed marks, review drafts and image display data. Each decoder either
// decodes or throws the JSON error; decoded viewed marks encode to bytes that decode to the same marks; a draft
// parses into exactly as many comments as it counts blocks; display data never fails.

#include <string>
#include <vector>

#include "AppCore/Git/DiffReviewDrafts.h"
#include "AppCore/Git/DiffSkipReason.h"
#include "AppCore/Git/DiffViewedState.h"
#include "AppCore/Git/GitWire.h"
#include "AppCore/Git/ImageRegionComments.h"
#include "DrevanWire/APIWireDecoding.h"
#include "Platform/Json.h"
#include "fuzz/FuzzSupport.h"

namespace {

template <class T>
void decodeOrJsonError(std::string_view text) {
  try {
    (void)DrevanWire::APIWireDecoding::decode<T>(text);
  } catch (const platform::JsonError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvekfuzz::Reader reader(data, size);
  const auto which = reader.byte() % 12;
  const auto text = reader.rest();
  switch (which) {
    case 0: decodeOrJsonError<orvek::GitDiffsResponse>(text); break;
    case 1: decodeOrJsonError<std::vector<orvek::GitFileInfo>>(text); break;
    case 2: decodeOrJsonError<orvek::GitFileDiffContent>(text); break;
    case 3: decodeOrJsonError<orvek::GitGraphResponse>(text); break;
    case 4: decodeOrJsonError<std::vector<orvek::GitCommitMessage>>(text); break;
    case 5: decodeOrJsonError<orvek::GitCommitDetail>(text); break;
    case 6: decodeOrJsonError<orvek::GitHighlightsResponse>(text); break;
    case 7: {
      auto state = orvek::DiffViewedState::decoded(text);
      if (!state) break;
      auto again = orvek::DiffViewedState::decoded(state->encoded());
      orvekfuzz::check(again.has_value(), "encoded viewed marks do not decode");
      orvekfuzz::check(*again == *state, "encoded viewed marks decode to other marks");
      break;
    }
    case 8: {
      auto comments = orvek::DiffDraftText::parse(text);
      orvekfuzz::check(static_cast<std::int64_t>(comments.size()) == orvek::DiffDraftText::commentCount(text),
                       "a draft parses into another number of comments than it counts");
      break;
    }
    case 9: (void)orvek::ImageCommentSource::fromDisplayData(std::string(text)); break;
    case 10: {
      auto half = text.size() / 2;
      (void)orvek::DiffSkipReason::check(text.substr(0, half), text.substr(half));
      break;
    }
    case 11: (void)orvek::DiffDraftComment::Subject::fromHeader(text); break;
  }
  return 0;
}
