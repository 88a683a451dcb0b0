/*
 * Turns page messages and web view changes into recorder entries, and sends script calls the other
 * way, into the page's frames. receive decodes a message, updates the known frames and the editing
 * state, and passes everything but greetings to record, which decides whether it is logged.
 * Address and title changes take a separate path through logViewEvent. wrapUp waits for each
 * frame's remaining entries through reports and hands them to the same record. The editing state
 * kept by receive also selects the menu commands and the frame that finishEditing addresses.
 */
#include "App/RecordableBrowser/BrowserPageBridge.h"

#include <cctype>
#include <cmath>
#include <utility>

#include "Platform/AsyncChannel.h"
#include "Platform/MainQueue.h"
#include "Platform/Scheduler.h"

namespace orvek {

namespace {

const char* flag(bool on) { return on ? "true" : "false"; }

}  // namespace

// The leading check makes the script do nothing in a frame where the page object does not exist,
// instead of throwing.
std::string BrowserPageBridge::setTrackingScript(bool on) {
  return std::string("window.__orvekRB && window.__orvekRB.setTracking(") + flag(on) + ")";
}

std::string BrowserPageBridge::finishEditingScript(bool cancel) {
  return std::string("window.__orvekRB && window.__orvekRB.finishEditing(") + flag(cancel) + ")";
}

std::string BrowserPageBridge::setPageEditableScript(bool on) {
  return std::string("window.__orvekRB && window.__orvekRB.setPageEditable(") + flag(on) + ")";
}

BrowserPageBridge::BrowserPageBridge(std::optional<std::string> tab, BrowserActivityRecorder& recorder,
                                     platform::Scheduler& scheduler)
    : tab_(std::move(tab)), recorder_(recorder), scheduler_(scheduler) {
  recorder_.registerBridge(this);
}

// The recorder holds a plain pointer to this bridge and is called here, so it has to outlive the
// bridge.
BrowserPageBridge::~BrowserPageBridge() { recorder_.unregisterBridge(this); }

void BrowserPageBridge::attach(BrowserPageHost* host) { host_ = host; }

void BrowserPageBridge::logViewEvent(const char* type) {
  const std::optional<RecordingClock>& clock = recorder_.clock();
  if (!clock || !recorder_.tracksNow()) return;
  const platform::Instant now = scheduler_.nowWall();
  std::optional<std::string> url = host_ ? host_->currentURL() : std::nullopt;
  std::optional<std::string> title = host_ ? host_->currentTitle() : std::nullopt;
  if (title && title->empty()) title.reset();
  // Times are rounded to milliseconds: 12.34567 s becomes 12.346.
  BrowserActivityEvent event(std::round(clock->elapsed(now) * 1000.0) / 1000.0, type, std::move(url),
                             std::move(title), std::nullopt, tab_);
  if (clock->isPaused(now)) event.paused = true;
  recorder_.append(std::move(event));
}

void BrowserPageBridge::urlChanged(const std::optional<std::string>& url) {
  // The address is remembered even when nothing is being recorded. That loses no page, because
  // setTracking logs the current one without this comparison.
  if (!url || url->empty() || url == lastLoggedURL_) return;
  lastLoggedURL_ = url;
  logViewEvent("navigate");
}

void BrowserPageBridge::titleChanged(const std::optional<std::string>& title) {
  if (!title || title->empty()) return;
  // The argument only decides whether to log; the entry takes its title from the host. Repeated
  // titles are not filtered out.
  logViewEvent("title");
}

std::optional<bool> BrowserPageBridge::receive(std::string_view body, const BrowserFrame& frame) {
  std::optional<BrowserPageEvent> page = BrowserPageEvent::decode(body);
  if (!page) return std::nullopt;
  if (page->type == "hello") {
    if (frame.isMain()) {
      // A greeting from the main frame means a new page, so the earlier sub-frames and any edit in
      // progress no longer apply.
      frames_ = {frame};
      pageEditable_ = false;
      editingFrame_.reset();
    } else {
      frames_.push_back(frame);
      // The first entry and the newest 63 stay. With 65 frames the erased range is index 1 up to
      // 2, which is the oldest frame after the first.
      if (frames_.size() > maxFrames) frames_.erase(frames_.begin() + 1, frames_.end() - (maxFrames - 1));
    }
    return recorder_.tracksNow();
  }
  if (page->type == "contextmenu") {
    // A menu opened inside text being edited leaves the remembered frame alone; a message without
    // the editing field counts as not editing.
    if (page->editing != true) contextFrame_ = frame;
  } else if (page->type == "edit_start") {
    editingFrame_ = frame;
  } else if (page->type == "edit" || page->type == "edit_cancel") {
    // Other modes leave the element edit open.
    if (page->mode == "element") editingFrame_.reset();
  } else if (page->type == "page_editable") {
    if (frame.isMain()) pageEditable_ = page->text == "on";
  }
  // The state above is updated whether or not a recording runs; record does the filtering.
  record(*page, frame.isMain() ? std::nullopt : frame.url);
  return std::nullopt;
}

void BrowserPageBridge::record(const BrowserPageEvent& page, const std::optional<std::string>& frameURL) {
  if (!recorder_.isRecording.get()) return;
  // The event itself decides, given the tracking state, whether it belongs in the log.
  if (!page.isTracked(recorder_.tracksNow())) return;
  const std::optional<RecordingClock>& clock = recorder_.clock();
  if (!clock) return;
  recorder_.append(BrowserActivityEvent(page, *clock, host_ ? host_->currentURL() : std::nullopt, frameURL, tab_));
}

void BrowserPageBridge::setTracking(bool on, bool logPage) {
  if (logPage && host_) {
    if (std::optional<std::string> url = host_->currentURL(); url && !url->empty()) {
      // Remembered first, so that a following urlChanged with the same address adds no second
      // entry.
      lastLoggedURL_ = url;
      logViewEvent("page");
    }
  }
  if (!host_) return;
  const std::vector<BrowserFrame> frames = frames_;
  const std::string script = setTrackingScript(on);
  for (const BrowserFrame& frame : frames) host_->evaluate(script, frame);
}

QCoro::Task<std::vector<std::string>> BrowserPageBridge::reports(std::string script, BrowserFrame frame,
                                                                 platform::Duration timeout) {
  // The first of the page's answer and the time limit wins; the channel drops whatever comes later.
  platform::AsyncChannel<std::vector<std::string>> answers;
  auto producer = answers.producer();
  // Started before the script runs, so a host that never calls back still yields an empty answer
  // at the limit. Without a host, the empty answer is there at once.
  platform::ScopedTimer limit =
      scheduler_.schedule(timeout, platform::mainExecutor(), [producer]() mutable { producer.yield({}); });
  if (host_) {
    host_->evaluate(script, frame, [producer](std::optional<std::vector<std::string>> result) mutable {
      producer.yield(result ? std::move(*result) : std::vector<std::string>{});
    });
  } else {
    producer.yield({});
  }
  std::optional<std::vector<std::string>> first = co_await answers.next();
  co_return first ? std::move(*first) : std::vector<std::string>{};
}

// Frames are asked in turn, so three silent ones take about three seconds.
QCoro::Task<void> BrowserPageBridge::wrapUp() {
  if (!host_) co_return;
  const auto scope = tasks_.ref();
  const std::vector<BrowserFrame> frames = frames_;
  for (const BrowserFrame& frame : frames) {
    std::vector<std::string> texts = co_await reports(wrapUpScript, frame, wrapUpTimeout);
    // The bridge may be destroyed during the wait. The scope is a local, so it can be checked
    // before any member is touched again.
    if (!scope.isActive()) co_return;
    for (const std::string& text : texts) {
      if (std::optional<BrowserPageEvent> page = BrowserPageEvent::decode(text))
        record(*page, frame.isMain() ? std::nullopt : frame.url);
    }
  }
  editingFrame_.reset();
  pageEditable_ = false;
}

void BrowserPageBridge::finishEditing(bool cancel) {
  // A default BrowserFrame has id 0, the main frame. editingFrame_ stays set until the page
  // reports that the edit ended.
  if (host_) host_->evaluate(finishEditingScript(cancel), editingFrame_.value_or(BrowserFrame{}));
}

void BrowserPageBridge::setPageEditable(bool on) {
  if (!host_) return;
  pageEditable_ = on;
  host_->evaluate(setPageEditableScript(on), BrowserFrame{});
  host_->focusPage();
}

void BrowserPageBridge::editContextTarget() {
  if (!host_) return;
  host_->evaluate(editContextTargetScript, contextFrame_.value_or(BrowserFrame{}));
  host_->focusPage();
}

// While editing: Done, Cancel and the page toggle, recording or not. Otherwise an editable page
// offers only Stop Editing Page, a recording with a locked page offers Edit Text and Make Page
// Editable, and with neither the list is empty.
std::vector<BrowserPageBridge::MenuCommand> BrowserPageBridge::menuCommands(bool recording, bool editing,
                                                                            bool pageEditable) {
  std::vector<MenuCommand> out;
  if (editing) {
    out = {MenuCommand::doneEditing, MenuCommand::cancelEditing};
  } else if (recording && !pageEditable) {
    out = {MenuCommand::editText};
  } else if (!recording && !pageEditable) {
    return {};
  }
  out.push_back(pageEditable ? MenuCommand::stopEditingPage : MenuCommand::makePageEditable);
  return out;
}

const char* BrowserPageBridge::menuTitle(MenuCommand command) {
  switch (command) {
    case MenuCommand::doneEditing: return "Done Editing";
    case MenuCommand::cancelEditing: return "Cancel Editing";
    case MenuCommand::editText: return "Edit Text";
    case MenuCommand::makePageEditable: return "Make Page Editable";
    case MenuCommand::stopEditingPage: return "Stop Editing Page";
  }
  return "";
}

// Built from the title, so rewording a title changes its identifier: "Edit Text" gives
// "recordable-browser-edit-text". The cast to unsigned char is needed because tolower is undefined
// for negative values.
std::string BrowserPageBridge::menuIdentifier(MenuCommand command) {
  std::string id = std::string("recordable-browser-") + menuTitle(command);
  for (char& c : id) c = c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id;
}

void BrowserPageBridge::run(MenuCommand command) {
  switch (command) {
    // The argument means cancel, so Done passes false.
    case MenuCommand::doneEditing: finishEditing(false); break;
    case MenuCommand::cancelEditing: finishEditing(true); break;
    case MenuCommand::editText: editContextTarget(); break;
    case MenuCommand::makePageEditable: setPageEditable(true); break;
    case MenuCommand::stopEditingPage: setPageEditable(false); break;
  }
}

}  // namespace orvek
