/*
 * Runs a private X server (Xvfb), and openbox when asked, for tests that need a real desktop, then
 * drives it over a single xcb connection. The constructor starts the server, connects, learns the
 * keyboard and only then starts the window manager; a failure leaves a text in error_ instead of
 * throwing. Pointer and key input goes in through XTEST, and each such call ends with a round
 * trip, so the server has processed it on return, though the application may not have. The queries
 * read window and pointer state back from the server, and reads of window manager properties
 * depend on what the window manager has published.
 */
#include "TestSupport/RealDesktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

extern char** environ;

namespace testsupport {

namespace {

// Long enough for a loaded two-core machine; only a server that never comes up waits this long.
constexpr auto kStartDeadline = std::chrono::seconds(60);

// Not owned: setCurrentDesktop stores it, and the destructor clears it when it points to the
// desktop being destroyed.
RealDesktop* gCurrent = nullptr;

// Starts `argv` with DISPLAY and XAUTHORITY set to the desktop's, `keepFd` (when not -1) as its descriptor 3, and the
// child ended with the test program (PR_SET_PDEATHSIG), so a crashed test leaves no server behind.
pid_t spawn(const std::vector<std::string>& argv, const std::string& display, const std::string& authority,
            int keepFd) {
  // Environment and argument arrays are built before fork, because allocating memory in the child
  // could hang if another thread held the allocator's lock at that moment.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("XAUTHORITY=", 0) == 0) continue;
    env.push_back(entry);
  }
  // An empty `display` leaves DISPLAY out altogether, as for the X server itself, which has no
  // display to connect to.
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  env.push_back("XAUTHORITY=" + authority);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: only async-signal-safe calls until exec.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal only covers a parent that dies after prctl. If the parent ended between fork
  // and prctl, the child already has another parent and no signal would come, so it leaves here.
  if (getppid() != parent) _exit(127);
  // The program expects the descriptor under the number 3. A descriptor that already is 3 must not
  // be closed, so it is left as it is.
  if (keepFd >= 0 && keepFd != 3) {
    dup2(keepFd, 3);
    close(keepFd);
  }
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    // Error output stays visible when this variable is set to anything, which helps when a server
    // or window manager refuses to start.
    if (!std::getenv("ORVEK_DESKTOP_VERBOSE")) dup2(null, 2);
  }
  execvpe(args[0], args.data(), envp.data());
  _exit(127);
}

// Ends a child: SIGTERM, then SIGKILL when it has not exited within 5 s. The wait is on the child's process
// descriptor, which becomes readable when it exits.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  // Opened before the signal, while the child still holds its pid, so the descriptor refers to
  // this child. Without a descriptor there is nothing to poll, and SIGKILL follows SIGTERM at
  // once.
  const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  kill(pid, SIGTERM);
  if (exited >= 0) {
    pollfd fd{exited, POLLIN, 0};
    if (poll(&fd, 1, 5'000) <= 0) kill(pid, SIGKILL);
    close(exited);
  } else {
    kill(pid, SIGKILL);
  }
  // Collects the exit status so no zombie remains; the pid is then reset to -1, which makes a
  // second stop() return at once.
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// With WNOHANG, waitpid returns 0 only while the child exists and has not exited.
bool running(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

void writeBigEndian16(std::ofstream& out, std::size_t value) {
  out.put(char((value >> 8) & 0xff));
  out.put(char(value & 0xff));
}

// Writes one field of an authority record: a two-byte length, high byte first, then the bytes
// without a terminator. "MIT-MAGIC-COOKIE-1" has 18 characters, so it is written as 0x00 0x12 and
// the text.
void writeCounted(std::ofstream& out, const std::string& text) {
  writeBigEndian16(out, text.size());
  out.write(text.data(), std::streamsize(text.size()));
}

}  // namespace

RealDesktop* currentDesktop() { return gCurrent; }
void setCurrentDesktop(RealDesktop* desktop) { gCurrent = desktop; }

// The helpers set error_ where they know the cause; the general texts here fill in only when they
// left it empty. The window manager comes second because it needs the display name, the authority
// file and the open connection.
RealDesktop::RealDesktop(Options options) : options_(options) {
  char folder[] = "/tmp/orvek-desktop-XXXXXX";
  // mkdtemp replaces the X characters in place, so `folder` has to be a writable array and not a
  // pointer to a literal.
  if (!mkdtemp(folder)) {
    error_ = "cannot make a folder for the desktop";
    return;
  }
  folder_ = folder;
  if (!startServer()) {
    if (error_.empty()) error_ = "the X server did not start";
    return;
  }
  if (options_.windowManager && !startWindowManager()) {
    if (error_.empty()) error_ = "the window manager did not start";
  }
}

// Takes things down in reverse order of their start: the connection, the window manager, the
// server, and last the folder with the authority file they used. It also copes with a constructor
// that returned early, as each step checks whether there is something to undo.
RealDesktop::~RealDesktop() {
  if (gCurrent == this) gCurrent = nullptr;
  if (connection_) xcb_disconnect(connection_);
  stop(windowManager_);
  stop(server_);
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

bool RealDesktop::startServer() {
  // An authority file with one random cookie for any display on this host: only clients given the file get in.
  authorityFile_ = folder_ + "/Xauthority";
  {
    // The block around this closes the stream at its end, so the record is completely written
    // before the server is started with the file.
    std::array<unsigned char, 16> cookie{};
    std::random_device random;
    for (auto& byte : cookie) byte = static_cast<unsigned char>(random());
    std::ofstream out(authorityFile_, std::ios::binary);
    writeBigEndian16(out, 0xffff);  // FamilyWild
    writeCounted(out, "");
    writeCounted(out, "");
    writeCounted(out, "MIT-MAGIC-COOKIE-1");
    writeCounted(out, std::string(reinterpret_cast<const char*>(cookie.data()), cookie.size()));
    if (!out) {
      error_ = "cannot write the authority file";
      return false;
    }
  }
  std::filesystem::permissions(authorityFile_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  const std::string screen = std::to_string(options_.screen.width()) + "x" + std::to_string(options_.screen.height()) +
                             "x24";
  // -displayfd: the server takes the first free display number and writes it to descriptor 3.
  server_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-auth", authorityFile_,
                   "+extension", "XTEST", "+extension", "RANDR", "-dpi", "96"},
                  "", authorityFile_, pipeFds[1]);
  // The parent must drop its copy of the write end; otherwise read() would never report end of
  // file after the server exits without writing a number.
  close(pipeFds[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  // Polls in slices of 200 ms so that a server that has exited ends the loop early. The number may
  // arrive in pieces, so reading goes on until the newline: "99\n" later becomes display ":99".
  while (std::chrono::steady_clock::now() < deadline && running(server_)) {
    pollfd fd{pipeFds[0], POLLIN, 0};
    if (poll(&fd, 1, 200) <= 0) continue;
    char buffer[32];
    const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, std::size_t(n));
    if (number.find('\n') != std::string::npos) break;
  }
  close(pipeFds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) {
    error_ = "Xvfb did not report its display (is it installed?)";
    return false;
  }
  display_ = ":" + number;
  // xcb_connect finds the cookie through this variable, so it must be set before connecting. It
  // changes the environment of the whole test process and stays set afterwards.
  setenv("XAUTHORITY", authorityFile_.c_str(), 1);
  int screenNumber = 0;
  connection_ = xcb_connect(display_.c_str(), &screenNumber);
  // xcb_connect returns a connection object even on failure, and that object still has to be
  // released. Setting the member to null keeps the destructor from releasing it again.
  if (xcb_connection_has_error(connection_)) {
    xcb_disconnect(connection_);
    connection_ = nullptr;
    error_ = "cannot connect to the private X server";
    return false;
  }
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  root_ = xcb_setup_roots_iterator(setup).data->root;
  minKeycode_ = setup->min_keycode;
  maxKeycode_ = setup->max_keycode;
  // Key codes without any keysym are lent to characters the keyboard has no key for.
  const int count = maxKeycode_ - minKeycode_ + 1;
  // The reply is a flat table with `keysyms_per_keycode` entries for each key: the keysym of key k
  // at level l is at k * per + l. Level 0 is the plain key and level 1 the key with Shift.
  auto* mapping = xcb_get_keyboard_mapping_reply(
      connection_, xcb_get_keyboard_mapping(connection_, minKeycode_, static_cast<std::uint8_t>(count)), nullptr);
  if (mapping) {
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    const int per = mapping->keysyms_per_keycode;
    for (int k = 0; k < count; ++k) {
      const auto code = static_cast<std::uint8_t>(minKeycode_ + k);
      bool empty = true;
      for (int l = 0; l < per; ++l) empty = empty && syms[k * per + l] == 0;
      if (empty) spareKeycodes_.push_back(code);
      // The first key that has the keysym unshifted, else the first that has it with Shift.
      for (int l = std::min(per, 2) - 1; l >= 0; --l) {
        const std::uint32_t sym = syms[k * per + l];
        if (!sym) continue;
        // Level 1 is visited before level 0. For a key with a and A, A is stored as shifted, then
        // a as plain. For a key with the same keysym on both levels, the shifted entry is stored
        // first and then replaced by the plain one, so no needless Shift is pressed.
        auto [at, added] = keys_.try_emplace(sym, Key{code, l == 1});
        if (!added && at->second.shifted && l == 0) at->second = Key{code, false};
      }
    }
    free(mapping);
  }
  // The reply matters only as proof that XTEST is there, since all fake input depends on it.
  auto* version =
      xcb_test_get_version_reply(connection_, xcb_test_get_version(connection_, 2, 1), nullptr);
  if (!version) {
    error_ = "the X server has no XTEST";
    return false;
  }
  free(version);
  return true;
}

bool RealDesktop::startWindowManager() {
  std::string config = "/etc/xdg/openbox/rc.xml";
  std::vector<std::string> argv{"openbox", "--sm-disable"};
  if (std::filesystem::exists(config)) {
    argv.push_back("--config-file");
    argv.push_back(config);
  }
  // The root's property changes are watched before the window manager starts, so none of them is missed: it is
  // ready once it has published its check window and the work area.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
  // The round trip makes sure the event mask is in force at the server before the window manager
  // is started.
  flushAndSync();
  windowManager_ = spawn(argv, display_, authorityFile_, -1);
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  const int serverFd = xcb_get_file_descriptor(connection_);
  while (std::chrono::steady_clock::now() < deadline) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) free(event);
    // Both are needed: the name shows that a window manager has announced itself, and a valid work
    // area that it has laid out the screen. workArea() gives an invalid rectangle until the
    // property exists.
    if (!windowManagerName().empty() && workArea().isValid()) return true;
    if (!running(windowManager_)) {
      error_ = "openbox did not start (is it installed?)";
      return false;
    }
    // Until the next property change on the root (or a second, to look at the window manager's process again).
    pollfd fd{serverFd, POLLIN, 0};
    // This watches only the socket. Events that xcb already read while waiting for the property
    // replies sit in its own queue, and the one-second limit brings the loop back to them.
    poll(&fd, 1, 1'000);
  }
  error_ = "openbox did not take the screen in time";
  return false;
}

// Creates the atom when the server does not know it yet, so XCB_ATOM_NONE comes back only when the
// request fails. Nothing is cached: each call costs a round trip.
std::uint32_t RealDesktop::atom(const char* name) const {
  auto* reply = xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const std::uint32_t value = reply->atom;
  free(reply);
  return value;
}

// The server handles the requests of one connection in order, so the answer to this small query
// shows that all earlier ones have been processed. The answer itself is thrown away.
void RealDesktop::flushAndSync() const {
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

// Detail 0 makes the motion absolute, so the coordinates are positions on the root window and not
// offsets from the current place.
void RealDesktop::movePointer(QPoint global) {
  xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(global.x()),
                      static_cast<std::int16_t>(global.y()), 0);
  flushAndSync();
}

void RealDesktop::pressButton(int button) {
  xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, static_cast<std::uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0,
                      0, 0);
  flushAndSync();
}

void RealDesktop::releaseButton(int button) {
  xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE,
                      0, 0, 0);
  flushAndSync();
}

void RealDesktop::click(QPoint global, int button) {
  movePointer(global);
  pressButton(button);
  releaseButton(button);
}

// X reports the wheel as button clicks: 4 is up, 5 is down. A value of -3 clicks button 5 three
// times, and 0 does nothing.
void RealDesktop::wheel(int notches) {
  const int button = notches > 0 ? 4 : 5;
  for (int i = 0; i < std::abs(notches); ++i) {
    pressButton(button);
    releaseButton(button);
  }
}

// Asks the server what is held instead of keeping a record, so it also finds presses left by a
// test that ended midway. Does nothing when no connection was made.
void RealDesktop::releaseHeld() {
  if (!connection_) return;
  if (auto* reply = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr)) {
    const std::uint16_t mask = reply->mask;
    free(reply);
    for (int button = 1; button <= 5; ++button) {
      if (mask & (XCB_BUTTON_MASK_1 << (button - 1))) {
        xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(button), XCB_CURRENT_TIME,
                            XCB_NONE, 0, 0, 0);
      }
    }
  }
  if (auto* reply = xcb_query_keymap_reply(connection_, xcb_query_keymap(connection_), nullptr)) {
    for (int code = minKeycode_; code <= maxKeycode_; ++code) {
      // The key map is 32 bytes with one bit per key code: code 38 is bit 6 of byte 4.
      if (reply->keys[code / 8] & (1u << (code % 8))) {
        xcb_test_fake_input(connection_, XCB_KEY_RELEASE, static_cast<std::uint8_t>(code), XCB_CURRENT_TIME, XCB_NONE,
                            0, 0, 0);
      }
    }
    free(reply);
  }
  flushAndSync();
}

// A failed query gives (0, 0), which is also a valid pointer position.
QPoint RealDesktop::pointer() const {
  auto* reply = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
  if (!reply) return {};
  const QPoint at(reply->root_x, reply->root_y);
  free(reply);
  return at;
}

// Returns the direct child of the root under the pointer. For a window the window manager has put
// in a frame, that is the frame and not the application's own window.
std::uint32_t RealDesktop::topWindowAtPointer() const {
  auto* reply = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
  if (!reply) return 0;
  const std::uint32_t child = reply->child;
  free(reply);
  return child;
}

// Walks down from the root, asking each window which child holds the pointer, until one has none.
// That gives the innermost window, or 0 when the pointer is over the bare root.
std::uint32_t RealDesktop::windowAtPointer() const {
  std::uint32_t window = root_;
  for (;;) {
    auto* reply = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, window), nullptr);
    if (!reply) return 0;
    const std::uint32_t child = reply->child;
    free(reply);
    if (child == 0) return window == root_ ? 0 : window;
    window = child;
  }
}

// Relative to the window's origin, so the result is negative when the pointer is left of or above
// it.
QPoint RealDesktop::pointerIn(std::uint32_t window) const {
  auto* reply = xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, window), nullptr);
  if (!reply) return {};
  const QPoint at(reply->win_x, reply->win_y);
  free(reply);
  return at;
}

// Printable Latin-1 characters are their own keysyms: é is 0xe9. Others get the Unicode form with
// 0x01000000 added, so € (U+20AC) becomes 0x010020ac.
std::uint32_t RealDesktop::keysymOf(char32_t character) {
  if ((character >= 0x20 && character <= 0x7e) || (character >= 0xa0 && character <= 0xff)) return character;
  if (character == U'\n' || character == U'\r') return 0xff0d;  // Return
  if (character == U'\t') return 0xff09;                         // Tab
  if (character == 0x08) return 0xff08;                          // BackSpace
  return 0x01000000u | static_cast<std::uint32_t>(character);
}

// Finds the key for a keysym, or lends it a spare one. The returned code is 0 when the keyboard
// lacks the keysym and has no spare keys; pressKey and releaseKey then do nothing.
RealDesktop::Key RealDesktop::keyFor(std::uint32_t keysym) {
  if (const auto known = keys_.find(keysym); known != keys_.end()) return known->second;
  if (spareKeycodes_.empty()) return {};
  // The mapping stays until the spare keys run out: the app reads the keyboard map when told it changed, which may be
  // after later changes, so a mapping taken back at once could be gone by the time the app looks.
  const std::uint8_t code = spareKeycodes_.front();
  // Moving the code to the back means the one lent longest ago is reused first. With spares 93, 97
  // and 103, the first loan takes 93 and leaves 97, 103, 93.
  spareKeycodes_.erase(spareKeycodes_.begin());
  spareKeycodes_.push_back(code);
  // Forgets the character this key typed before; its old entry would otherwise produce the new
  // character.
  std::erase_if(keys_, [code](const auto& entry) { return entry.second.code == code; });
  // The same keysym on both levels makes the key give this character whether or not Shift is held.
  const std::array<xcb_keysym_t, 2> both{keysym, keysym};
  xcb_change_keyboard_mapping(connection_, 1, code, 2, both.data());
  flushAndSync();
  return keys_[keysym] = Key{code, false};
}

// Shift goes down before a shifted key, and releaseKey lets it go after the key, so the
// application sees Shift held for the whole stroke.
void RealDesktop::pressKey(std::uint32_t keysym) {
  const Key key = keyFor(keysym);
  if (!key.code) return;
  if (key.shifted) pressKey(0xffe1);  // Shift_L
  xcb_test_fake_input(connection_, XCB_KEY_PRESS, key.code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  flushAndSync();
}

void RealDesktop::releaseKey(std::uint32_t keysym) {
  const Key key = keyFor(keysym);
  if (!key.code) return;
  xcb_test_fake_input(connection_, XCB_KEY_RELEASE, key.code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  flushAndSync();
  if (key.shifted) releaseKey(0xffe1);
}

// Modifiers go down in the given order and come up in reverse, around one full stroke of the key.
void RealDesktop::tapKey(std::uint32_t keysym, const std::vector<std::uint32_t>& modifiers) {
  for (const auto m : modifiers) pressKey(m);
  pressKey(keysym);
  releaseKey(keysym);
  for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) releaseKey(*m);
}

// A character for which keyFor() finds no key is skipped without any report.
void RealDesktop::typeText(const std::u32string& text) {
  for (const char32_t c : text) tapKey(keysymOf(c));
}

// Each key is released before the next is pressed, as in a compose sequence; turning the strokes
// into one character is up to the application's input handling.
void RealDesktop::compose(const std::vector<std::uint32_t>& keysyms) {
  for (const auto k : keysyms) tapKey(k);
}

QImage RealDesktop::grab(QRect area) const {
  // The server refuses an area that reaches outside the screen, so the request is clipped first.
  // The image can therefore be smaller than the area asked for.
  area = area.intersected(QRect(QPoint(0, 0), options_.screen));
  if (area.isEmpty()) return {};
  auto* reply = xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(area.x()),
                    static_cast<std::int16_t>(area.y()), static_cast<std::uint16_t>(area.width()),
                    static_cast<std::uint16_t>(area.height()), ~0u),
      nullptr);
  if (!reply) return {};
  const int length = xcb_get_image_data_length(reply);
  QImage image;
  // Guards the four bytes per pixel assumed below: 100 by 50 pixels need 20000 bytes. The copy()
  // is needed because the QImage only wraps the reply's memory, which is freed right after.
  if (length >= area.width() * area.height() * 4) {
    // Depth 24 in 32-bit pixels, the server's byte order (little-endian here): Qt's RGB32.
    image = QImage(xcb_get_image_data(reply), area.width(), area.height(), area.width() * 4, QImage::Format_RGB32)
                .copy();
  }
  free(reply);
  return image;
}

QRect RealDesktop::workArea() const {
  const std::uint32_t name = atom("_NET_WORKAREA");
  auto* reply = xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, root_, name, XCB_ATOM_CARDINAL, 0, 4), nullptr);
  QRect area;
  // Four 32-bit values make 16 bytes. The property holds four for each virtual desktop, and only
  // the first desktop's are requested.
  if (reply && xcb_get_property_value_length(reply) >= 16) {
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    area = QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3]));
  }
  free(reply);
  return area;
}

// Absent means the property is not set on the window, which differs from a frame whose extents are
// all zero.
std::optional<RealDesktop::FrameExtents> RealDesktop::frameExtents(std::uint32_t window) const {
  const std::uint32_t name = atom("_NET_FRAME_EXTENTS");
  auto* reply = xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, name, XCB_ATOM_CARDINAL, 0, 4), nullptr);
  std::optional<FrameExtents> extents;
  if (reply && xcb_get_property_value_length(reply) >= 16) {
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    extents = FrameExtents{int(v[0]), int(v[1]), int(v[2]), int(v[3])};
  }
  free(reply);
  return extents;
}

// Viewable means that the window and all its ancestors are mapped. A window that no longer exists
// gives no reply and counts as not shown.
bool RealDesktop::viewable(std::uint32_t window) const {
  auto* reply =
      xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
  const bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  free(reply);
  return shown;
}

QRect RealDesktop::clientGeometry(std::uint32_t window) const {
  auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
  // The position in the geometry reply is relative to the parent, which may be a frame, so the
  // window's own corner is translated to root coordinates instead.
  auto* origin = xcb_translate_coordinates_reply(connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0),
                                                 nullptr);
  QRect rect;
  if (geometry && origin) rect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
  free(geometry);
  free(origin);
  return rect;
}

QRect RealDesktop::frameGeometry(std::uint32_t window) const {
  const QRect client = clientGeometry(window);
  const auto extents = frameExtents(window);
  if (!extents) return client;
  // A client at (100, 100) of 400 by 300 with extents left 1, right 1, top 20 and bottom 5 gives a
  // frame at (99, 80) of 402 by 325.
  return client.adjusted(-extents->left, -extents->top, extents->right, extents->bottom);
}

// Goes through the window manager's list of clients and keeps those whose _NET_WM_PID matches.
// Windows that do not set that property are left out, and each listed window costs a round trip.
std::vector<std::uint32_t> RealDesktop::clientWindowsOf(pid_t pid) const {
  const std::uint32_t list = atom("_NET_CLIENT_LIST");
  const std::uint32_t pidName = atom("_NET_WM_PID");
  std::vector<std::uint32_t> windows;
  auto* reply = xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, root_, list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
  if (reply) {
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    for (int i = 0; i < count; ++i) {
      auto* owner = xcb_get_property_reply(
          connection_, xcb_get_property(connection_, 0, v[i], pidName, XCB_ATOM_CARDINAL, 0, 1), nullptr);
      if (owner && xcb_get_property_value_length(owner) >= 4 &&
          *static_cast<const std::uint32_t*>(xcb_get_property_value(owner)) == static_cast<std::uint32_t>(pid)) {
        windows.push_back(v[i]);
      }
      free(owner);
    }
  }
  free(reply);
  return windows;
}

// Under a window manager the server passes this request on to it, so on return the window may not
// have moved yet, or may be placed elsewhere.
void RealDesktop::requestClientPosition(std::uint32_t window, QPoint position) {
  const std::uint32_t values[] = {static_cast<std::uint32_t>(position.x()), static_cast<std::uint32_t>(position.y())};
  xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
  flushAndSync();
}

void RealDesktop::askWindowManagerToClose(std::uint32_t window) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom("_NET_CLOSE_WINDOW");
  event.data.data32[0] = XCB_CURRENT_TIME;
  event.data.data32[1] = 2;  // asked by a pager or the like, on the user's behalf
  // Sent to the root with these masks, the message reaches the window manager, which then deals
  // with the window. On return the window may still be open.
  xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  flushAndSync();
}

std::uint32_t RealDesktop::inputFocus() const {
  auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
  const std::uint32_t window = reply ? reply->focus : 0;
  free(reply);
  return window;
}

void RealDesktop::watchTopLevelSizes() {
  if (watchingSizes_) return;
  watchingSizes_ = true;
  // A new mask replaces this connection's earlier one on the root, so the property changes are
  // listed again to keep them coming.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
  flushAndSync();
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) free(event);
}

std::vector<QSize> RealDesktop::sizesToldOf(std::uint32_t window) {
  // Every notification the server sent before this answer is in the connection's queue once the sync returns.
  flushAndSync();
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    // The top bit marks events sent by another client and is masked off to get the plain event
    // type.
    if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
      const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
      // Keeps only notifications that came through the root, which concern its direct children; a
      // client inside a frame is not among them. Sizes pile up per window over all calls, and a
      // mere move adds the same size again.
      if (configure->event == root_) {
        sizesTold_[configure->window].push_back(QSize(configure->width, configure->height));
      }
    }
    free(event);
  }
  const auto found = sizesTold_.find(window);
  return found == sizesTold_.end() ? std::vector<QSize>{} : found->second;
}

// The root names a check window, and that window carries the name. A window manager without a name
// gives "unnamed", so an empty result means that none has announced itself, which
// startWindowManager relies on.
std::string RealDesktop::windowManagerName() const {
  const std::uint32_t check = atom("_NET_SUPPORTING_WM_CHECK");
  auto* reply = xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, root_, check, XCB_ATOM_WINDOW, 0, 1), nullptr);
  std::uint32_t window = 0;
  if (reply && xcb_get_property_value_length(reply) >= 4) {
    window = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
  }
  free(reply);
  if (!window) return {};
  auto* name = xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 64), nullptr);
  std::string text;
  if (name) {
    text.assign(static_cast<const char*>(xcb_get_property_value(name)),
                std::size_t(xcb_get_property_value_length(name)));
  }
  free(name);
  return text.empty() ? std::string("unnamed") : text;
}

}  // namespace testsupport
