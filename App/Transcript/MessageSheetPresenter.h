#pragma once

// Where the transcript's sheets are asked for. A view sets a request; the window that presents sheets for this
// presenter (FullTextSheets) shows the sheet while the field holds one and clears it when the sheet is dismissed.

#include <QtCore/QUuid>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ChatModel/MessageSnapshot.h"

#include "App/Transcript/ToolDetailRequest.h"
#include "Platform/Observation.h"

namespace orvek {

struct FullTextRequest {
  QUuid id;
  std::string title;
  bool monospaced = false;
  // Produces the whole text; called only when the sheet is built.
  std::function<std::string()> text;

  friend bool operator==(const FullTextRequest& a, const FullTextRequest& b) { return a.id == b.id; }
};

// Select a message's text freely.
struct SelectableTextRequest {
  QUuid id;
  std::string text;
  friend bool operator==(const SelectableTextRequest& a, const SelectableTextRequest& b) { return a.id == b.id; }
};

class MessageSheetPresenter {
 public:
  platform::Observed<std::optional<SelectableTextRequest>> selectableText;
  platform::Observed<std::optional<ToolDetailRequest>> toolDetail;
  platform::Observed<std::optional<FullTextRequest>> fullText;
};

}  // namespace orvek
