/*
 * Pulls app context notes out of the model data stored with messages and builds the widgets that
 * show them. Extraction reads each message's JSON leniently: data that is missing or has another
 * shape yields no notes instead of an error. The view builder gathers the notes of the messages it
 * is given, gives up early if there are none, and otherwise stacks one right-aligned, initially
 * closed note per entry. Opening a note changes the height of the transcript row, so the caller's
 * callback is handed down to each note's toggle.
 */
#include "App/Rich/Cards/McpAppContextNotes.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "App/Transcript/CardFrame.h"
#include "App/Transcript/ToolCallViews.h"
#include "AppCore/Mcp/McpJSON.h"

namespace orvek::McpAppContextNotes {

std::vector<McpAppContext> contexts(const MessageSnapshot& message) {
  std::vector<McpAppContext> out;
  const auto& data = message.llmData();
  // The substring test is a cheap filter that spares most messages a parse; a hit proves nothing,
  // since the word may sit in ordinary text, so the type is checked per entry below.
  if (!data || data->find("app_context") == std::string::npos) return out;
  const auto value = McpJSON::parse(*data);
  if (!value) return out;
  const McpJSON* content = (*value)["Content"];
  if (content == nullptr || content->arrayValue() == nullptr) return out;
  for (const auto& entry : *content->arrayValue()) {
    const McpJSON* display = entry["Display"];
    if (display == nullptr) continue;
    const McpJSON* type = (*display)["type"];
    if (type == nullptr || type->stringValue() == nullptr || *type->stringValue() != "app_context") continue;
    // A key that is absent or not a string reads as empty, so an entry without a source still
    // gives a note, with nothing after "from" in its title.
    auto text = [&](const char* key) {
      const McpJSON* v = (*display)[key];
      return v != nullptr && v->stringValue() ? *v->stringValue() : std::string();
    };
    out.push_back(McpAppContext{text("source"), text("text")});
  }
  return out;
}

std::vector<McpAppContext> contexts(const std::vector<MessageSnapshot>& messages) {
  std::vector<McpAppContext> out;
  for (const auto& m : messages) {
    auto notes = contexts(m);
    out.insert(out.end(), notes.begin(), notes.end());
  }
  return out;
}

namespace {

QWidget* makeNote(const McpAppContext& note, std::function<void()> invalidateRowSize, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::small);
  auto* toggle = new PlainRowButton(box);
  toggle->setObjectName("message-app-context");
  toggle->setAccessibleName(QObject::tr("Context from %1").arg(QString::fromStdString(note.source)));
  auto* row = new QHBoxLayout(toggle);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::small);
  auto* chevron = new SymbolLabel("chevron.right", AppFont::caption(), ColorRole::secondaryText, toggle);
  row->addWidget(chevron);
  auto* title = new QLabel(QObject::tr("Context from %1").arg(QString::fromStdString(note.source)), toggle);
  setAppFont(title, AppFont::caption());
  setTextRole(title, ColorRole::secondaryText);
  row->addWidget(title);
  column->addWidget(toggle, 0, Qt::AlignRight);

  auto* body = new CardFrame(CardTint::role(ColorRole::groupedBackground), 1.0, 8, box);
  body->setObjectName("message-app-context-text");
  auto* bodyLayout = new QVBoxLayout(body);
  bodyLayout->setContentsMargins(Metrics::compact, Metrics::compact, Metrics::compact, Metrics::compact);
  auto* text = new QLabel(QString::fromStdString(note.text), body);
  setAppFont(text, AppFont::caption().monospaced());
  setTextRole(text, ColorRole::secondaryText);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  bodyLayout->addWidget(text);
  body->hide();
  column->addWidget(body, 0, Qt::AlignRight);

  // With box as the context object the connection ends when box is destroyed, so the captured
  // child pointers are not used after that.
  QObject::connect(toggle, &QPushButton::clicked, box, [body, chevron, invalidateRowSize] {
    // The row's cached size goes before its height changes.
    if (invalidateRowSize) invalidateRowSize();
    // isVisible() is also false while an ancestor is hidden, but a click needs the toggle on
    // screen, so here it tells the body's own state.
    const bool open = !body->isVisible();
    body->setVisible(open);
    chevron->setSymbol(open ? "chevron.down" : "chevron.right");
  });
  return box;
}

}  // namespace

QWidget* make(const std::vector<MessageSnapshot>& messages, std::function<void()> invalidateRowSize, QWidget* parent) {
  const auto notes = contexts(messages);
  // Callers must expect null here and add no widget for it.
  if (notes.empty()) return nullptr;
  auto* view = new QWidget(parent);
  view->setObjectName("message-app-contexts");
  auto* column = new QVBoxLayout(view);
  column->setContentsMargins(Metrics::none, Metrics::none, Metrics::small, Metrics::none);
  column->setSpacing(Metrics::tight);
  for (const auto& note : notes) column->addWidget(makeNote(note, invalidateRowSize, view), 0, Qt::AlignRight);
  return view;
}

}  // namespace orvek::McpAppContextNotes
