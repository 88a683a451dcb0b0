#pragma once

// The window's tool and account sheets: inspectors, the voice debug log, the profiler, help and feedback, the
// account profile, the about box, the subscription sheet and the app icon picker. Each is a presentation of the
// window's workspace: shown while the workspace presents its kind; closing the sheet by any means dismisses it.
// installHomeFeed registers them with the workspace registry.
//
//   model.workspace().present({ToolSheet::about});
//   if (auto* sheet = makeToolSheet(model, ToolSheet::about, window)) sheet->open();

#include <array>
#include <string_view>

#include "App/Workspace/Presentation.h"

class QDialog;
class QWidget;

namespace orvek {

class HomeFeedModel;

// The tool sheets are the workspace presentations of these kinds.
using ToolSheet = PresentationKind;

inline constexpr std::array<ToolSheet, 10> kAllToolSheets = {
    ToolSheet::netInspector, ToolSheet::cacheInspector, ToolSheet::stallInspector, ToolSheet::voiceDebug,
    ToolSheet::profiler,     ToolSheet::helpFeedback,   ToolSheet::profile,        ToolSheet::about,
    ToolSheet::subscribe,    ToolSheet::appIconPicker};

// The sheet's object name ("home-sheet-" + a dashed name, such as "home-sheet-net-inspector").
std::string_view toolSheetObjectName(ToolSheet sheet);

// The sheet's content, a dialog that dismisses the sheet's presentation when it closes. Sheets of screens that come later are
// plain placeholders naming the screen. The subscription sheet has no content (null) until the window's store
// exists (HomeFeedModel::prepareStore).
QDialog* makeToolSheet(HomeFeedModel& model, ToolSheet sheet, QWidget* parent);

class WorkspaceRegistry;
// Registers the tool sheets: each makes its sheet over the window's feed.
void registerToolSheets(WorkspaceRegistry& registry);

}  // namespace orvek
