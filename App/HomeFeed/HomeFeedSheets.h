#pragma once

// The window's tool and account sheets: inspectors, the voice debug log, the profiler, help and feedback, the
// account profile, the about box, the subscription sheet and the app icon picker. Each is shown while its flag in
// the feed model is true; closing the sheet by any means lowers the flag.
//
//   if (auto* sheet = makeToolSheet(model, ToolSheet::about, window)) sheet->open();

#include <array>
#include <string_view>

class QDialog;
class QWidget;

namespace orvek {

class HomeFeedModel;

enum class ToolSheet {
  netInspector,
  cacheInspector,
  stallInspector,
  voiceDebug,
  profiler,
  helpFeedback,
  profile,
  about,
  subscribe,
  appIconPicker
};

inline constexpr std::array<ToolSheet, 10> kAllToolSheets = {
    ToolSheet::netInspector, ToolSheet::cacheInspector, ToolSheet::stallInspector, ToolSheet::voiceDebug,
    ToolSheet::profiler,     ToolSheet::helpFeedback,   ToolSheet::profile,        ToolSheet::about,
    ToolSheet::subscribe,    ToolSheet::appIconPicker};

// The sheet's object name ("home-sheet-" + a dashed name, such as "home-sheet-net-inspector").
std::string_view toolSheetObjectName(ToolSheet sheet);

// The sheet's content, a dialog that lowers the sheet's flag when it closes. Sheets of screens that come later are
// plain placeholders naming the screen. The subscription sheet has no content (null) until the window's store
// exists (HomeFeedModel::prepareStore).
QDialog* makeToolSheet(HomeFeedModel& model, ToolSheet sheet, QWidget* parent);

}  // namespace orvek
