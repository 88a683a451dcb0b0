#pragma once

// The model of the sheet that edits one conversation's tags: the chips being edited, the search-or-create field, the
// keyboard-driven choice list (existing tags with their counts, then a row that creates the typed tag), the key
// hint, and Save and Cancel. It knows nothing of storage: the opener hands it the title, the tags the conversation
// has, the corpus of other conversations' tag lists and an asynchronous save function that answers nothing on
// success or the message to show on failure.
//
//   auto sheet = std::make_shared<ConversationTagsSheet>(title, parsedTags, corpus, saveFunction);
//   sheet->setQuery("#De");      // the first choice is highlighted at once
//   sheet->commit();             // adds it and clears the field
//   sheet->save();               // hands the tags to the save function; `dismissed` rises when it succeeds
//
// Main thread only. The widget (ConversationTagsSheetView) renders from the observed fields and sends keys, clicks
// and text back as calls.

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Conversation/ConversationTagSuggestions.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace orvek {

class ConversationTagsSheet {
 public:
  // Stores the tags; answers nothing on success, else the message the sheet shows (an empty text is a failure too).
  using SaveFunction = std::function<QCoro::Task<std::optional<std::string>>(std::vector<std::string>)>;

  // One row of the choice list: an existing tag with its count, or the row that creates the typed tag (always last).
  struct Option {
    std::string tag;     // canonical
    std::string label;   // "#" + tag, or "Create #" + tag
    std::string detail;  // "1 conversation", "N conversations" or "New tag"
    bool isCreate = false;

    // "#" + tag for an existing tag, "+" + tag for the create row, so the two never collide.
    std::string identity() const { return (isCreate ? "+" : "#") + tag; }
    friend bool operator==(const Option&, const Option&) = default;
  };

  // The keys the field hands over while it has focus.
  enum class FieldKey { down, up, returnKey };

  ConversationTagsSheet(std::string title, const std::vector<std::string>& initialTags,
                        ConversationTagSuggestions::Corpus corpus, SaveFunction onSave);
  ~ConversationTagsSheet();
  ConversationTagsSheet(const ConversationTagsSheet&) = delete;
  ConversationTagsSheet& operator=(const ConversationTagsSheet&) = delete;

  // ---- Inputs, fixed at creation ----
  const std::string title;
  const std::vector<std::string> initialTags;  // canonical, without repeats
  const ConversationTagSuggestions::Corpus corpus;

  // ---- State ----
  platform::Observed<std::vector<std::string>> tags;     // canonical, distinct, in display order
  platform::Observed<std::string> query;                 // the field's raw text
  platform::Observed<bool> isSaving{false};
  platform::Observed<std::optional<std::string>> error;  // the message of the last failed save
  platform::Observed<std::optional<std::string>> highlighted;  // identity of the option moved to with the arrows
  platform::Observed<bool> fieldFocused{false};
  platform::Observed<bool> dismissed{false};  // rises once when the sheet should close (saved or cancelled)

  // ---- Derived (recomputed on every call; read observed fields) ----
  std::vector<Option> options() const;
  // The option the arrows moved to, else the first option while the field holds any text, else none.
  std::optional<Option> highlightedOption() const;
  // Save is disabled while saving, and while the tags are unchanged (same order) and no option is highlighted.
  bool canSave() const;
  // The key hint line, which names "add and save" for Ctrl+Return while the field holds text.
  std::string keyHint() const;
  // The text shown instead of the choice list when there are no options; none while there are options.
  std::optional<std::string> emptyListText() const;

  // ---- Actions ----
  // Sets the field's text; a change clears the highlight.
  void setQuery(std::string text);
  // Moves the highlight by +1 or -1, clamped to the list; from no highlight +1 goes to the first row, -1 to the last.
  void moveHighlight(int step);
  // Adds the canonical form of `tag` unless it is empty or already there; an addition clears the field.
  void add(const std::string& tag);
  // Removes the tag from the chips; the field and the highlight stay.
  void remove(const std::string& tag);
  // Return in the field: adds the highlighted option; else, with an empty field and changed tags, starts a save.
  void commit();
  // Starts a save (Ctrl+Return or the Save button): adds the highlighted option first, then hands the tags over.
  // Does nothing while a save runs or after the sheet was dismissed.
  void save();
  // Closes without saving; a save already running completes on its own and its answer changes nothing.
  void cancel();
  // A key in the field; true when the sheet consumed it. Return with a modifier held is left to the field and the
  // window's shortcuts.
  bool handleFieldKey(FieldKey key, bool isAutoRepeat, bool modifierHeld);

 private:
  SaveFunction onSave_;
  platform::TaskScope tasks_;  // last: ends first
};

}  // namespace orvek
