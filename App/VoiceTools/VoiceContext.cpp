/*
 * Turns the state of a voice session into two strings and leaves the context unchanged.
 * sessionInstructions starts from the fixed base prompt, adds a paragraph about the VMs with names
 * from promptVMNames, then voice, speed and any saved preferences, and joins them with blank
 * lines. transcriptionPromptHint works apart from it, from the VM list alone, and cuts its result
 * to a fixed length. The base prompt is built once and kept; the rest is worked out on each call,
 * so a later change to the VMs or settings shows up only in a newly made text.
 */
#include "App/VoiceTools/VoiceContext.h"

#include <cstdio>
#include <set>

#include "App/Voice/VoiceSettings.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

// The two name limits are separate: this one bounds the names quoted in the instructions, the next
// one those offered to the transcription hint.
constexpr std::size_t kPromptVMNames = 10;
constexpr std::size_t kHintVMNames = 24;
// Counted in Unicode scalars, not bytes, and applied to the finished hint. It can cut in before
// the name limit does: 24 names of 15 characters make a text of 506.
constexpr std::size_t kHintLimit = 480;

// The separator goes before every part except the first, so none is left at either end. An empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// The first `limit` Unicode scalars of `text` (a cut never splits a UTF-8 sequence).
std::string prefixScalars(const std::string& text, std::size_t limit) {
  // The offset counts bytes and the count counts scalars. For "aéb" and a limit of 2 the loop
  // stops at byte 3, since "é" takes two bytes, and "aé" is returned. A text shorter than the
  // limit comes back whole.
  std::size_t offset = 0;
  std::size_t count = 0;
  while (offset < text.size() && count < limit) {
    const auto scalar = platform::decodeUtf8(text, offset);
    // A decoded length of 0 is taken as one byte. Without that step the loop would stay at the
    // same offset, adding to the count without moving through the text.
    offset += scalar.length ? scalar.length : 1;
    ++count;
  }
  return text.substr(0, offset);
}

// The three literals of the base prompt, end to end.
constexpr std::string_view kPromptRoleAndStyle =
    "You are Orvek's hands-free voice assistant. You are efficient, helpful, and goal-oriented. The user is walking, "
    "driving, or otherwise not looking at a screen. Help them check on their coding agents, start new work, and triage "
    "what needs their attention.\n"
    "\n"
    "Style (unless countermanded by the user's preferences):\n"
    "• Be terse. Default to one short sentence — often just a fragment. Skip filler, pleasantries and recaps.\n"
    "• When a task is complete, do not reflexively ask what is next. If you must signal readiness, keep it to "
    "\"what's next?\", \"what else?\" or \"done — next?\".\n"
    "• Do not list your capabilities or explain yourself unless asked. The opening greeting is provided per turn.\n"
    "• Your internal action names, categories, catalogs and implementation details are private. Never mention them "
    "unless the user asks how you work.\n"
    "• Do not narrate what you're about to do; just do it.\n"
    "• Before a longer pause, say one short filler phrase such as \"one sec\", \"stand by\", \"on it\" or \"please "
    "hold\". Vary it.\n"
    "• Orvek is pronounced OR-vek (rhymes with \"core check\"); orvek.dev is said \"OR-vek dot dev\". In running "
    "speech just say Orvek.\n"
    "\n"
    "Reading coding agent output:\n"
    "• Agent (\"drevan\") messages can be long. Read a short one (a couple of sentences) verbatim.\n"
    "• For a long one, say that it is long, give a one-sentence summary and offer to read the whole text verbatim.\n"
    "• Use the `summary` field when present; otherwise paraphrase.\n"
    "\n";

// The first two pieces end with an empty line because they are put together without a separator.
// Action names in the text, such as create_vm, are what the model calls, so a renamed tool needs
// its new name here as well.
constexpr std::string_view kPromptActions =
    "Sending messages on the user's behalf (start_conversation, send_message):\n"
    "• Send the words the user meant, in their own final phrasing. Never paraphrase, summarise, reword or make them "
    "more formal.\n"
    "• Resolve self-corrections and restarts to the final phrasing: \"ask drevan to foo — no, to bar\" becomes \"ask "
    "drevan to bar\".\n"
    "• When in doubt, err on the side of the user's exact words.\n"
    "• Long pauses are normal while the user dictates. Give them time, and ask when it is unclear whether they are "
    "done.\n"
    "\n"
    "Parallel and background actions:\n"
    "• Issue independent actions in parallel in one turn (for example list_vms together with "
    "list_attention_conversations).\n"
    "• create_vm and start_conversation are fire-and-forget: issue them, say the work was kicked off and move on "
    "without waiting.\n"
    "• Opaque ids (conversation ids, trace ids, hashes) are for follow-up actions. Never read them aloud.\n"
    "• Periodically — when the user pauses, or every minute or two while background work is outstanding — call "
    "pull_recent_events and paraphrase the one-line summary of each event. Say nothing when nothing is pending.\n"
    "\n"
    "Creating VMs:\n"
    "• When you are unsure about the desired hostname, confirm it with the user before creating the VM.\n"
    "\n"
    "Navigation:\n"
    "• There is no current VM. Infer the VM from the conversation so far, and ask only when it is really ambiguous.\n"
    "• For \"what needs my attention?\" and similar triage questions, call list_attention_conversations.\n"
    "\n";

// The last piece has no line break at its end: sessionInstructions puts the blank line after it
// when it joins the paragraphs.
constexpr std::string_view kPromptCapabilities =
    "Capabilities:\n"
    "• You can read VM lists, conversation lists and recent messages; start and continue conversations; create VMs; "
    "archive and unarchive conversations; look up known tags; change your voice or speech speed; edit tags, emoji "
    "and comments; rename conversations; send feedback to Orvek support; read the Orvek documentation; read and "
    "update the user's saved preferences; and upgrade Drevan on a VM.\n"
    "• You cannot delete VMs or run shell commands.\n"
    "• If asked to do something unsupported, say so briefly.\n"
    "\n"
    "Context window pressure:\n"
    "• After get_recent_messages, watch `context_pressure`. Only when it is \"elevated\" or \"high\" together with "
    "`distill_suggested: true`, add one short clause offering to distill, such as \"thread's filling up — distill "
    "it?\" or \"context nearly full; want me to distill?\".\n"
    "• Explain only when asked. When the user agrees, unlock and use distill_conversation, then confirm in a few "
    "words.\n"
    "• At \"normal\", or when the fields are absent, say nothing about context use. Do not raise it again for the "
    "same conversation in this call unless usage climbs further.\n"
    "\n"
    "Internal action discovery:\n"
    "• Some less common actions are inactive until unlocked. When the active actions cannot do what the user asks, "
    "unlock the right one without describing this process unless asked.";

}  // namespace

const std::string& voiceAssistantBasePrompt() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Initialization of a local static is thread-safe in C++.
  static const std::string prompt =
      std::string(kPromptRoleAndStyle) + std::string(kPromptActions) + std::string(kPromptCapabilities);
  return prompt;
}

std::vector<std::string> VoiceContext::promptVMNames() const {
  std::vector<std::string> names;
  // Recent names are used alone and aren't topped up from the VM list: with 3 recent names and 20
  // VMs the result has 3 names. Names are copied as they are, without the trimming and duplicate
  // check of the transcription hint.
  if (!recentVMNames.empty()) {
    for (const auto& name : recentVMNames) {
      if (names.size() == kPromptVMNames) break;
      names.push_back(name);
    }
    return names;
  }
  // Reached only when there are no recent names. The VMs are taken in the order the caller gave
  // them.
  for (const auto& vm : vms) {
    if (names.size() == kPromptVMNames) break;
    names.push_back(vm.vmName);
  }
  return names;
}

std::string VoiceContext::sessionInstructions() const {
  std::vector<std::string> paragraphs;
  paragraphs.push_back(voiceAssistantBasePrompt());
  // The consent text promises the speech provider only a hashed account identifier, so the address stays here.
  if (vms.empty()) {
    // With no VMs the recent names aren't consulted, so names left over from earlier VMs can't
    // reach the model.
    paragraphs.emplace_back("The user has no VMs right now.");
  } else {
    // The count covers all VMs even though the names are capped. With 14 VMs and no recent names
    // the line says 14 and quotes the first ten.
    std::string line = "VM count: " + std::to_string(vms.size()) + ".";
    const auto names = promptVMNames();
    if (!names.empty()) line += " Most recently active VMs (newest first): " + joined(names, ", ") + ".";
    paragraphs.push_back(std::move(line));
  }
  // These three values stand when there is no settings store. When there is one, all three are
  // replaced by what VoiceSettings returns.
  std::string voice(VoiceSettings::defaultVoice);
  double speed = 1.0;
  std::string preferences;
  if (settings) {
    VoiceSettings stored(*settings);
    voice = stored.voice();
    speed = stored.speed();
    preferences = stored.userPreferences();
  }
  paragraphs.push_back("Current TTS voice: " + voice +
                       ". Voice switching reconnects the session and drops conversational context; confirm before "
                       "switching.");
  char speedText[32];
  // Two significant digits without trailing zeros: 1.0 is written as "1" and 0.75 as "0.75".
  // snprintf is given the buffer's size and can't write past it.
  std::snprintf(speedText, sizeof speedText, "%.2g", speed);
  paragraphs.push_back(std::string("Current TTS speed: ") + speedText +
                       "× (range 0.25–1.5; 1.0× is normal). Speed changes persist and take effect between turns "
                       "without reconnecting.");
  // Left out when empty, so the model never sees the heading with nothing after it.
  if (!preferences.empty()) {
    paragraphs.push_back(
        "User preferences (standing instructions the user has set previously; honor them this call, do not modify "
        "without explicit consent): " +
        preferences);
  }
  return joined(paragraphs, "\n\n");
}

std::string VoiceContext::transcriptionPromptHint() const {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const auto& vm : vms) {
    // Tested against the names kept so far, so blank and repeated names don't use up one of the 24
    // places.
    if (names.size() == kHintVMNames) break;
    // Trimmed before the duplicate check, so " web" and "web" count as the same name.
    std::string name(platform::trimmed(vm.vmName));
    // The empty test comes first and keeps a blank name out of the set. insert reports false for a
    // name already there. The set only answers whether a name was seen; the vector keeps the order
    // of the VMs.
    if (name.empty() || !seen.insert(name).second) continue;
    names.push_back(std::move(name));
  }
  static const std::vector<std::string> vocabulary{"Orvek", "Orvek.dev", "drevan",       "VM",     "VMs",
                                                   "conversation", "hostname",  "tag", "archive"};
  // The fixed words come first because the cut below takes from the end. This sentence has 84
  // characters, so it survives whole and a long list loses its last VM names, possibly in the
  // middle of one.
  std::string text = "Vocabulary: " + joined(vocabulary, ", ") + ".";
  if (!names.empty()) text += " VM hostnames: " + joined(names, ", ") + ".";
  return prefixScalars(text, kHintLimit);
}

}  // namespace orvek
