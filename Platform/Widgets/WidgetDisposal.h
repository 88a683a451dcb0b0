#pragma once

// Letting go of a child widget that is replaced while its parent is shown.
//
//   discardLater(oldView);  // hidden now, deleted once the event loop has this turn behind it
//
// A deleted child makes Qt paint its parent again wherever the child last stood, even when it was hidden long before
// (the parent's area under it is marked for repainting as the child goes). A widget discarded here is hidden and
// moved out of its parent's area first, so its deletion repaints nothing that is already drawn: the views that took
// its place are not painted a second time.

class QWidget;

namespace platform {

// Hides `widget`, moves it out of its parent's area (a child widget) and deletes it later (deleteLater). Null does
// nothing.
void discardLater(QWidget* widget);

}  // namespace platform
