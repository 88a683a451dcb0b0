/*
 * Turns displays and X11 windows into the entries a recording chooser offers, each with a label
 * and an area. Displays come in as a ready-made list and are merely filtered and named. Windows
 * are read over a connection opened for the one call: the root window's client list first, then
 * each window's process, map state, size, place, title and class. Every reply may be null, so a
 * window that vanishes partway costs its own entry or some detail of it and not the whole list.
 */
#include "App/Recording/ScreenContent.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "App/Recording/MicrophoneError.h"
#include "App/Recording/RecordedVideoSize.h"

namespace orvek {

namespace {

// xcb allocates replies with malloc, so they are released with free and not delete.
template <typename T>
using ContentReply = std::unique_ptr<T, decltype(&std::free)>;

// Accepts null, the result of a failed request; callers test the returned pointer before they read
// from it.
template <typename T>
ContentReply<T> ownReply(T* reply) {
  return ContentReply<T>(reply, &std::free);
}

xcb_atom_t contentAtom(xcb_connection_t* connection, const char* name) {
  // The 1 is only_if_exists: an atom no client has ever interned comes back as XCB_ATOM_NONE
  // instead of being created on the server.
  auto reply = ownReply(xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(name), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Reads from the start of the property, at most `longs` 32-bit units: the default 1024 caps a
// title at 4096 bytes. When the property has another type than asked for, the reply is non-null
// but carries no value, so callers check type, format or length too.
ContentReply<xcb_get_property_reply_t> contentProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                           xcb_atom_t type, std::uint32_t longs = 1024) {
  // An atom the server doesn't know can't name a property on any window, so the request is saved
  // and the result reads as missing.
  if (name == XCB_ATOM_NONE) return ownReply<xcb_get_property_reply_t>(nullptr);
  return ownReply(xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, longs), nullptr));
}

std::string propertyBytes(const xcb_get_property_reply_t* reply) {
  // A missing property replies with format 0, so this covers it along with values made of 16 or
  // 32-bit items.
  if (!reply || reply->format != 8) return {};
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply));
  // The value isn't NUL-terminated, so its length is passed; NULs inside it are kept, which the
  // WM_CLASS split relies on.
  return std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
}

// WM_NAME as STRING is Latin-1.
std::string contentLatin1ToUtf8(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Latin-1 codes equal Unicode code points, so two UTF-8 bytes are enough: 0xE9 (é) gives
      // 0xC0 | 3 = 0xC3 and then 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Up to the first NUL, without control characters (a title is one line).
std::string contentOneLine(std::string text) {
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  for (char& c : text) {
    // The cast keeps UTF-8 bytes from 0x80 up from counting as negative, and so as control
    // characters, where char is signed.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  // Trimming comes after the replacement, so a title of nothing but tabs or newlines ends up empty
  // and the caller falls back to another name.
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

ScreenContentPicker::~ScreenContentPicker() = default;

std::optional<std::string> windowContentLabel(const std::string& application, const std::string& title) {
  if (!title.empty()) return application.empty() ? title : application + " \u2013 " + title;
  if (!application.empty()) return application;
  return std::nullopt;
}

std::vector<ScreenContent> displayContents(const std::vector<DisplayInfo>& displays) {
  std::vector<ScreenContent> contents;
  for (const DisplayInfo& info : displays) {
    // A display whose size yields no video size is left out, so the chooser doesn't offer it.
    if (!recordingVideoSize(info.area.width, info.area.height)) continue;
    contents.push_back({ScreenContent::Kind::display, info.name.empty() ? "Display" : info.name, 0, info.area});
  }
  return contents;
}

std::vector<ScreenContent> x11WindowContents(const std::string& display, std::int64_t ownProcess) {
  std::vector<ScreenContent> contents;
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  // xcb_connect returns a connection object even when it fails, and that too must be disconnected.
  // Owning it before the error check covers the throws and the early return below.
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> closing(connection, &xcb_disconnect);
  if (xcb_connection_has_error(connection)) throw MicrophoneError("The X server isn’t answering.");
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (!screen) throw MicrophoneError("The X server has no screen.");
  const xcb_atom_t clientList = contentAtom(connection, "_NET_CLIENT_LIST");
  const xcb_atom_t netName = contentAtom(connection, "_NET_WM_NAME");
  const xcb_atom_t utf8 = contentAtom(connection, "UTF8_STRING");
  const xcb_atom_t pid = contentAtom(connection, "_NET_WM_PID");

  const auto list = contentProperty(connection, screen->root, clientList, XCB_ATOM_WINDOW, 4096);
  // Without a usable client list the result is empty, not an error: the server did answer.
  if (!list || list->format != 32) return contents;
  const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
  // The length is in bytes and a window id takes four, so 12 bytes are three windows.
  const int count = xcb_get_property_value_length(list.get()) / 4;
  for (int i = 0; i < count; ++i) {
    const xcb_window_t window = windows[i];
    // A window that doesn't state its process can't be matched and stays in the list.
    if (const auto owner = contentProperty(connection, window, pid, XCB_ATOM_CARDINAL, 1);
        owner && owner->format == 32 && xcb_get_property_value_length(owner.get()) >= 4 &&
        *static_cast<const std::uint32_t*>(xcb_get_property_value(owner.get())) == ownProcess) {
      continue;
    }
    // Only what is on screen can be read (a minimised or unmapped window has no picture).
    const auto attributes =
        ownReply(xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    const auto geometry = ownReply(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    if (!geometry || !recordingVideoSize(geometry->width, geometry->height)) continue;
    // Geometry is relative to the parent, often a window manager's frame, so the window's origin
    // is translated to the root. If that fails, the parent-relative place is used.
    const auto place = ownReply(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, screen->root, 0, 0), nullptr));

    std::string title;
    if (const auto name = contentProperty(connection, window, netName, utf8); name && name->type == utf8) {
      title = contentOneLine(propertyBytes(name.get()));
    }
    if (title.empty()) {
      // Asked for with any type because clients store it as STRING or UTF8_STRING; another type
      // leaves the title empty and the application names the window alone.
      const auto name = contentProperty(connection, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
      if (name && name->type == XCB_ATOM_STRING) title = contentOneLine(contentLatin1ToUtf8(propertyBytes(name.get())));
      else if (name && name->type == utf8) title = contentOneLine(propertyBytes(name.get()));
    }
    // WM_CLASS holds the instance and then the class, each ended by a NUL; the class names the application.
    std::string application;
    if (const auto wmClass = contentProperty(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
      const std::string both = propertyBytes(wmClass.get());
      // For "xterm\0XTerm\0" the part after the first NUL is "XTerm\0", and contentOneLine drops
      // the closing NUL.
      if (const auto split = both.find('\0'); split != std::string::npos) {
        application = contentOneLine(contentLatin1ToUtf8(both.substr(split + 1)));
      }
    }
    const auto label = windowContentLabel(application, title);
    if (!label) continue;
    ScreenArea area{place ? place->dst_x : geometry->x, place ? place->dst_y : geometry->y, geometry->width,
                    geometry->height};
    contents.push_back({ScreenContent::Kind::window, *label, window, area});
  }
  return contents;
}

}  // namespace orvek
