/*
 * Holds the state of a tags editor: the edited tags, the typed query, the highlighted option and a
 * running save. Options are worked out afresh from query, corpus and tags whenever they are asked
 * for, and key handling, highlight and save go through them. Adding a tag clears the query and the
 * highlight. A save takes a snapshot of the tags, and its answer either shows an error or
 * dismisses the sheet.
 */
#include "App/Conversation/ConversationTagsSheet.h"

#include <algorithm>

#include "App/Conversation/ConversationLog.h"
#include "Platform/Cancellation.h"
#include "Platform/Failure.h"
#include "Platform/ErrorText.h"

namespace orvek {

namespace {

std::string tagsSheetCountText(int count) {
  return count == 1 ? std::string("1 conversation") : std::to_string(count) + " conversations";
}

}  // namespace

// Here this-> picks the normalised member over the raw parameter of the same name. Both lists thus
// start equal, and cleaning up the spelling alone does not count as a change to save.
ConversationTagsSheet::ConversationTagsSheet(std::string title, const std::vector<std::string>& initialTags,
                                             ConversationTagSuggestions::Corpus corpus, SaveFunction onSave)
    : title(std::move(title)),
      initialTags(ConversationTagSuggestions::normalizeAll(initialTags)),
      corpus(std::move(corpus)),
      tags(this->initialTags),
      onSave_(std::move(onSave)) {}

ConversationTagsSheet::~ConversationTagsSheet() = default;

std::vector<ConversationTagsSheet::Option> ConversationTagsSheet::options() const {
  const std::string& text = query.get();
  const auto& current = tags.get();
  std::vector<Option> result;
  for (auto& offer : ConversationTagSuggestions::offers(text, corpus, current)) {
    Option option;
    option.label = "#" + offer.tag;
    option.detail = tagsSheetCountText(offer.count);
    // Moved last, because the label above still reads the tag.
    option.tag = std::move(offer.tag);
    result.push_back(std::move(option));
  }
  if (auto created = ConversationTagSuggestions::newTag(text, corpus, current)) {
    result.push_back(Option{*created, "Create #" + *created, "New tag", true});
  }
  return result;
}

// A stored highlight can name an option that is no longer listed; it is then ignored. With typed
// text the first option stands in, so Return adds the best match without arrow keys; with an empty
// query nothing is highlighted.
std::optional<ConversationTagsSheet::Option> ConversationTagsSheet::highlightedOption() const {
  const auto list = options();
  if (const auto& id = highlighted.get()) {
    const auto found = std::find_if(list.begin(), list.end(), [&id](const Option& o) { return o.identity() == *id; });
    if (found != list.end()) return *found;
  }
  if (!query.get().empty() && !list.empty()) return list.front();
  return std::nullopt;
}

bool ConversationTagsSheet::canSave() const {
  if (isSaving.get()) return false;
  // A highlighted option counts as a change because save adds it first: unchanged tags with "de"
  // typed and "deploy" offered can be saved.
  return tags.get() != initialTags || highlightedOption().has_value();
}

std::string ConversationTagsSheet::keyHint() const {
  return query.get().empty() ? "\u2191\u2193 choose \u00B7 \u21A9 add \u00B7 Ctrl+\u21A9 save \u00B7 esc cancel"
                             : "\u2191\u2193 choose \u00B7 \u21A9 add \u00B7 Ctrl+\u21A9 add and save \u00B7 esc cancel";
}

std::optional<std::string> ConversationTagsSheet::emptyListText() const {
  if (!options().empty()) return std::nullopt;
  return corpus.empty() ? "No tags yet \u2014 type one to create it." : "No matching tags.";
}

void ConversationTagsSheet::setQuery(std::string text) {
  if (text == query.peek()) return;
  query.setAlways(std::move(text));
  highlighted.set(std::nullopt);
}

void ConversationTagsSheet::moveHighlight(int step) {
  const auto list = options();
  if (list.empty()) return;
  const auto last = static_cast<std::ptrdiff_t>(list.size()) - 1;
  // Without a highlight, down starts at the first option and up at the last. Otherwise the move
  // stops at the ends: with three options, down from index 2 stays at 2. After typing, the first
  // option is already highlighted, so the first press of down goes to index 1.
  std::ptrdiff_t position = step > 0 ? 0 : last;
  if (const auto current = highlightedOption()) {
    const auto at = std::find(list.begin(), list.end(), *current) - list.begin();
    position = std::clamp<std::ptrdiff_t>(at + step, 0, last);
  }
  highlighted.set(list[static_cast<std::size_t>(position)].identity());
}

void ConversationTagsSheet::add(const std::string& tag) {
  std::string canonical = ConversationTagSuggestions::normalize(tag);
  if (canonical.empty()) return;
  const auto& current = tags.peek();
  // A tag already in the list returns early, which leaves the query and the highlight as they
  // were.
  if (std::find(current.begin(), current.end(), canonical) != current.end()) return;
  tags.mutate([&canonical](std::vector<std::string>& list) { list.push_back(std::move(canonical)); });
  if (!query.peek().empty()) query.setAlways(std::string());
  highlighted.set(std::nullopt);
}

// Matches the text exactly without normalising it, so the caller passes the tag as it stands in
// the list.
void ConversationTagsSheet::remove(const std::string& tag) {
  auto list = tags.peek();
  std::erase(list, tag);
  tags.set(std::move(list));
}

void ConversationTagsSheet::commit() {
  if (const auto option = highlightedOption()) {
    add(option->tag);
    return;
  }
  // Text with no option to add, such as a tag the conversation already carries, must not trigger a
  // save; Return then does nothing.
  if (!query.peek().empty()) return;
  if (tags.peek() == initialTags) return;
  if (isSaving.peek()) return;
  save();
}

void ConversationTagsSheet::save() {
  if (dismissed.peek() || !canSave()) return;
  // Has to come before the snapshot, or the highlighted tag would be missing from what is saved.
  if (const auto option = highlightedOption()) add(option->tag);
  // Set before the task starts, so that canSave turns down a second save meanwhile.
  isSaving.set(true);
  // The tags at this moment are the ones stored; edits made while the save runs stay in the sheet.
  std::vector<std::string> snapshot = tags.peek();
  // Copied so that the task can call it without reaching through the sheet, which may be gone by
  // then.
  SaveFunction onSave = onSave_;
  // Not a task of the sheet's scope: the save runs to its end even when the sheet goes first.
  platform::TaskHandle<void>::start(
      [this, scope = tasks_.ref(), onSave, snapshot = std::move(snapshot)]() mutable -> QCoro::Task<void> {
        std::optional<std::string> answer;
        try {
          auto saving = onSave(std::move(snapshot));
          answer = co_await std::move(saving);
        } catch (...) {
          // A save function that throws instead of answering (a cancelled save included: the sheet waits for an
          // answer) still fails visibly.
          platform::logCaughtFailure(conversationLog(), "Saving the conversation's tags");
          answer = platform::currentErrorText();
        }
        // A sheet that went away, or was cancelled meanwhile, takes no answer.
        if (!scope.isActive() || dismissed.peek()) co_return;
        if (answer) {
          error.setAlways(std::move(answer));
          isSaving.set(false);
        } else {
          // Raised before isSaving falls, so there is no moment at which the saved sheet looks
          // open and idle.
          dismissed.set(true);
          isSaving.set(false);
        }
      });
}

// A save already running goes on; its answer is dropped because dismissed is set.
void ConversationTagsSheet::cancel() { dismissed.set(true); }

bool ConversationTagsSheet::handleFieldKey(FieldKey key, bool isAutoRepeat, bool modifierHeld) {
  switch (key) {
    case FieldKey::down:
      moveHighlight(+1);
      return true;
    case FieldKey::up:
      moveHighlight(-1);
      return true;
    case FieldKey::returnKey:
      if (modifierHeld) return false;
      // Repeats of a held key are taken but ignored; otherwise one long press could add a tag and
      // then, with the query cleared, save the sheet.
      if (!isAutoRepeat) commit();
      return true;
  }
  return false;
}

}  // namespace orvek
