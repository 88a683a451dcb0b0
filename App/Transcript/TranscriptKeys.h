#pragma once

// The routing of transcript keys: one filter in the application's event monitors that decides whether a key press
// belongs to the transcript shown in its window (by the key map, the focus and the window's state) and hands the
// command to that transcript's handler; and the menu path for "Scroll to Top" and "Scroll to Bottom". Transcripts
// register a handler per conversation model while they are on screen; the last one to register for a model gets
// its commands, and removing an older registration leaves the newer one in place. Main thread only.
//
//   TranscriptKeys keys(monitors);
//   keys.registerHandler(model.get(), token, listWidget, [](TranscriptScrollCommand c) { ... }, describe);
//   keys.unregister(model.get(), token);

#include <QtCore/QPointer>
#include <QtCore/QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "AppCore/TranscriptKeyMap.h"

#include "Platform/Widgets/AppEventMonitors.h"

class QKeyEvent;
class QObject;
class QWidget;

namespace orvek {

class TranscriptKeys {
 public:
  using Perform = std::function<void(TranscriptScrollCommand)>;

  // Set on a widget that moves a mark of its own with the plain paging keys (a transcript walked from the keyboard):
  // while it has the focus those keys are its own, not scroll commands.
  static constexpr const char* kMovesOwnMark = "orvekMovesOwnMark";

  explicit TranscriptKeys(platform::AppEventMonitors& monitors);
  ~TranscriptKeys();
  TranscriptKeys(const TranscriptKeys&) = delete;
  TranscriptKeys& operator=(const TranscriptKeys&) = delete;

  // `view` shows the transcript; `describe` gives "vm/conversation" for log lines.
  void registerHandler(const void* channel, const QUuid& token, QWidget* view, Perform perform,
                       std::function<std::string()> describe);
  void unregister(const void* channel, const QUuid& token);
  bool hasHandler(const void* channel) const { return handlers_.count(channel) > 0; }

  // A key press of the application: true when it was consumed.
  bool handle(QObject* watched, QKeyEvent* event);
  // Runs a command on the transcript of the active window; false when none takes it.
  bool performFromMenu(TranscriptScrollCommand command);
  // Whether the window shows a transcript that takes commands (the menu items' enabling).
  bool showsTranscript(const QWidget* window) const;

  // The key code the key map knows for a Qt key, and the modifier set for Qt's modifiers (Ctrl -> command,
  // Alt -> option, Meta -> control; the keypad flag is ignored).
  static std::optional<std::uint16_t> keyCode(int qtKey);
  static TranscriptKeyMap::Modifiers modifiers(int qtModifiers);
  // The class of the focused widget, and whether a view is really visible to the user.
  static TranscriptKeyMap::Focus focus(const QWidget* responder);
  static bool isShown(const QWidget* view);
  static bool isMultiLine(const QWidget* textView);

 private:
  struct Entry {
    QUuid token;
    QWidget* view = nullptr;
    Perform perform;
    std::function<std::string()> describe;
  };
  const Entry* entryFor(const QWidget* window) const;
  void log(const std::string& source, std::optional<TranscriptScrollCommand> command, bool handled,
           const Entry* entry, std::optional<TranscriptKeyMap::Focus> focus, const QWidget* responder) const;

  // The registry may go first at the end of the program.
  QPointer<platform::AppEventMonitors> monitors_;
  std::uint64_t filter_ = 0;
  std::map<const void*, Entry> handlers_;
};

}  // namespace orvek
