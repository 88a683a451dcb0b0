/*
 * Holds compile-time text only; inline constexpr lets every including .cpp share one definition of
 * each constant.
 */
#pragma once

#include <array>
#include <string_view>

namespace orvek {

// Fixed self-descriptions carried by the JSON sidecars of recordings (key "about"), and the cursor track's
// position field names.
namespace RecordingSidecarTexts {

inline constexpr std::string_view browserActivityAbout =
    "Browser activity in the Orvek Mac app during a voice recording. t is seconds from the start of the recording "
    "(pauses left out), the clock of the transcript's timestamps.";

// States rules the track's data has to keep: pixels from the top-left corner, null outside the
// recorded area, at most 15 positions a second. If the data changes, this text has to change too.
inline constexpr std::string_view cursorTrackAbout =
    "Mouse pointer during a screen recording from the Orvek Mac app. t is seconds from the start of the recording "
    "(pauses left out), the clock of the transcript's timestamps. x and y are pixels in the video frame from its "
    "top-left corner (the video is video.width by video.height); null when the pointer was outside the recorded area. "
    "positions are [t, x, y]: where the pointer moved to, at most 15 a second. events are clicks (count 2: "
    "double-click), drags (from x,y to to_x,to_y) and scrolls (dx, dy in points; dy > 0 scrolled down), with the app "
    "whose window was under the pointer. No keystrokes are recorded.";

// Same order as the [t, x, y] triples in the text above.
inline constexpr std::array<std::string_view, 3> cursorTrackPositionFields = {"t", "x", "y"};

}  // namespace RecordingSidecarTexts
}  // namespace orvek
