/*
 * Turns the text typed in the composer into command names, "/model" arguments and menu
 * suggestions. On the command side, parseName yields a lower-cased name that matches uses as a
 * prefix into the fixed command table. On the model side, parseModelArgs splits the text into
 * finished arguments and the token being typed, and options ranks the models and levels that still
 * fit. Nothing is kept between calls except two constant tables, each built on first use.
 */
#include "App/Composer/SlashCommands.h"

#include <QtCore/QString>

#include <algorithm>

namespace orvek {

namespace {

// Goes through QString so that letters outside ASCII are folded too, which a byte-wise tolower
// would miss.
std::string lowered(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

}  // namespace

const std::vector<SlashCommand>& SlashCommand::all() {
  static const std::vector<SlashCommand> commands{
      {"/fork", "forks this conversation", false},
      {"/diff", "opens the diff viewer", false},
      {"/shell", "runs in shell (! alias)", true},
      {"/compact", "compacts this conversation", true},
      {"/distill", "compacts this conversation (alias for /compact)", true},
      {"/model", "switches model / reasoning", true},
      {"/new", "starts a new conversation", true},
      {"/archive", "archives this conversation", false},
  };
  return commands;
}

std::optional<std::string> SlashCommand::parseName(std::string_view text) {
  if (text.empty() || text.front() != '/') return std::nullopt;
  const QString rest = QString::fromUtf8(text.data() + 1, static_cast<qsizetype>(text.size() - 1));
  for (qsizetype i = 0; i < rest.size(); ++i) {
    const QChar c = rest.at(i);
    // A letter beyond the 16-bit range takes two QChars, neither of which counts as a letter
    // alone. The pair is judged as one code point, and the extra ++i steps over its second half.
    if (c.isHighSurrogate() && i + 1 < rest.size()) {
      const char32_t scalar = QChar::surrogateToUcs4(c, rest.at(i + 1));
      if (!QChar::isLetterOrNumber(scalar)) return std::nullopt;
      ++i;
      continue;
    }
    // A space fails here too, so "/model x" gives no name while "/model" gives "model".
    if (!c.isLetterOrNumber() && c != u'_' && c != u'-') return std::nullopt;
  }
  return rest.toLower().toStdString();
}

std::vector<SlashCommand> SlashCommand::matches(std::string_view name) {
  const std::string prefix = lowered(name);
  std::vector<SlashCommand> out;
  for (const auto& command : all()) {
    // An empty prefix, from "/" alone, matches every command.
    if (startsWith(std::string_view(command.command).substr(1), prefix)) out.push_back(command);
  }
  return out;
}

const std::vector<std::string>& ModelArgOption::levelNames() {
  static const std::vector<std::string> levels{"off", "minimal", "low", "medium", "high", "xhigh"};
  return levels;
}

// Makes "GPT-5.1" and "gpt-5-1" compare equal, since both become "gpt-5-1".
std::string ModelArgOption::normalized(std::string_view text) {
  std::string out = lowered(text);
  std::replace(out.begin(), out.end(), '.', '-');
  return out;
}

std::optional<ModelArgOption::Args> ModelArgOption::parseModelArgs(std::string_view text) {
  constexpr std::string_view kCommand = "/model";
  if (!startsWith(text, kCommand)) return std::nullopt;
  std::string_view rest = text.substr(kCommand.size());
  // The separator is required: "/model" alone and "/models" both give none.
  if (rest.empty() || (rest.front() != ' ' && rest.front() != '\t')) return std::nullopt;
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Runs one step past the end so that the last token is closed as well. "/model a " leaves "a"
  // and an empty piece, giving an empty query and typed {"a"}. Even an empty rest yields one
  // piece, which keeps back() below valid.
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == ' ' || rest[i] == '\t') {
      pieces.emplace_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  Args args;
  args.query = pieces.back();
  pieces.pop_back();
  for (auto& piece : pieces) {
    // Runs of spaces between arguments leave empty pieces, dropped here.
    if (!piece.empty()) args.typed.push_back(std::move(piece));
  }
  return args;
}

std::vector<ModelArgOption> ModelArgOption::options(std::string_view query, const std::vector<std::string>& typed,
                                                    const std::vector<std::string>& models) {
  std::vector<std::string> typedLower;
  typedLower.reserve(typed.size());
  bool modelTyped = false;
  bool levelTyped = false;
  for (const auto& t : typed) {
    typedLower.push_back(lowered(t));
    if (std::find(models.begin(), models.end(), t) != models.end()) modelTyped = true;
    if (std::find(levelNames().begin(), levelNames().end(), t) != levelNames().end()) levelTyped = true;
  }
  const auto isTyped = [&](const std::string& value) {
    return std::find(typedLower.begin(), typedLower.end(), lowered(value)) != typedLower.end();
  };
  const std::string normalQuery = normalized(query);
  const std::string lowerQuery = lowered(query);
  std::vector<ModelArgOption> kept;
  if (!modelTyped) {
    for (const auto& model : models) {
      if (isTyped(model)) continue;
      // Models match anywhere in the name: "5.1" is read as "5-1" and found in "gpt-5-1".
      if (normalQuery.empty() || normalized(model).find(normalQuery) != std::string::npos) {
        kept.push_back({model, Kind::model});
      }
    }
  }
  if (!levelTyped) {
    for (const auto& level : levelNames()) {
      if (isTyped(level)) continue;
      // Levels match only from their start, so "h" offers "high" but not "xhigh".
      if (startsWith(level, lowerQuery)) kept.push_back({level, Kind::level});
    }
  }
  // Stable, so each half keeps its order. For "m" with models "alpha-m" and "m-two", the result is
  // "m-two", "minimal", "medium", "alpha-m".
  std::stable_partition(kept.begin(), kept.end(),
                        [&](const ModelArgOption& o) { return startsWith(normalized(o.value), normalQuery); });
  return kept;
}

bool ModelArgOption::isKnownValue(std::string_view token, const std::vector<std::string>& models) {
  if (token.empty()) return false;
  const std::string normal = normalized(token);
  for (const auto& level : levelNames()) {
    if (normalized(level) == normal) return true;
  }
  return std::any_of(models.begin(), models.end(), [&](const std::string& m) { return normalized(m) == normal; });
}

}  // namespace orvek
