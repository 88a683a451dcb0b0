/*
 * Edits one text file of a remote agent in a dialog: the model reads it, holds the text and writes
 * it back, and the view mirrors the model. The model does its input and output through a reader
 * and a writer function, so the same load and save serve a file whose path is known beforehand and
 * the AGENTS.md file, whose path arrives with its content. Typing flows from the editor into the
 * model, and changes in the model's observed values redraw the dialog. Saving opens only after a
 * load has ended well and a path is known.
 */
#include "App/VM/AgentFileEditor.h"

#include "App/Account/AccountLog.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Sheet.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/AgentMaintenance.h"
#include "DrevanKit/APIError.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/ErrorText.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace orvek {

namespace {

// The coroutines take their inputs by value, so nothing they use lives in a caller that may be gone.
QCoro::Task<std::optional<AgentFileEditorModel::Loaded>> readAgentPath(APIClient api, std::string drevanURL,
                                                                       std::string path) {
  // Only a 404 turns into "no file". Other failures travel on to load(), which blocks saving;
  // treated as an empty file, they could let a save replace content that was never read.
  try {
    std::string content = co_await api.readPath(drevanURL, path);
    co_return AgentFileEditorModel::Loaded{path, std::move(content)};
  } catch (const DrevanKit::APIError& e) {
    // The agent has no such file yet: saving creates it, and nothing is replaced.
    if (e.kind() == DrevanKit::APIError::Kind::badStatus && e.statusCode() == 404) co_return std::nullopt;
    throw;
  }
}

// Unlike readAgentPath this gives no empty result: a 404 is a failure here like the rest. The path
// is taken from the reply, because the caller does not know it.
QCoro::Task<std::optional<AgentFileEditorModel::Loaded>> readAgentsMd(APIClient api, std::string drevanURL) {
  UserAgentsMdResponse reply = co_await api.fetchUserAgentsMd(drevanURL);
  co_return AgentFileEditorModel::Loaded{std::move(reply.path), std::move(reply.content)};
}

QCoro::Task<void> writeAgentFile(APIClient api, std::string drevanURL, std::string path, std::string content) {
  co_await api.writeFile(std::move(drevanURL), std::move(path), std::move(content));
}

}  // namespace

// `text` and `savedText` start out equal, so the initial content does not count as an edit. It is
// copied into the first and only then moved into the second.
AgentFileEditorModel::AgentFileEditorModel(Reader reader, Writer writer, std::optional<std::string> filePath,
                                           std::string initialContent,
                                           std::function<void(const std::string&)> onSaved)
    : reader_(std::move(reader)), writer_(std::move(writer)), onSaved_(std::move(onSaved)) {
  text.set(initialContent);
  savedText.set(std::move(initialContent));
  path.set(std::move(filePath));
}

AgentFileEditorModel::~AgentFileEditorModel() = default;

// The path is known from the start, and `initialContent` fills the editor until the read replaces
// it. If the agent has no such file, that content stays.
std::unique_ptr<AgentFileEditorModel> AgentFileEditorModel::distillation(
    const APIClient& api, std::string drevanURL, std::string filePath, std::string initialContent,
    std::function<void(const std::string&)> onSaved) {
  // The lambda copies its values, and the coroutine it calls takes copies again, so a read in
  // flight does not depend on the lambda. `filePath` is copied here before it is moved into the
  // model below.
  Reader reader = [api, drevanURL, filePath] { return readAgentPath(api, drevanURL, filePath); };
  Writer writer = [api, drevanURL](std::string p, std::string c) {
    return writeAgentFile(api, drevanURL, std::move(p), std::move(c));
  };
  return std::make_unique<AgentFileEditorModel>(std::move(reader), std::move(writer), std::move(filePath),
                                                std::move(initialContent), std::move(onSaved));
}

// Starts with no path and empty text; until load() brings the path, canSave() is false.
std::unique_ptr<AgentFileEditorModel> AgentFileEditorModel::agentsMd(const APIClient& api, std::string drevanURL,
                                                                    std::function<void(const std::string&)> onSaved) {
  Reader reader = [api, drevanURL] { return readAgentsMd(api, drevanURL); };
  Writer writer = [api, drevanURL](std::string p, std::string c) {
    return writeAgentFile(api, drevanURL, std::move(p), std::move(c));
  };
  return std::make_unique<AgentFileEditorModel>(std::move(reader), std::move(writer), std::nullopt, std::string(),
                                                std::move(onSaved));
}

void AgentFileEditorModel::edit(std::string newText) {
  // Text equal to the model's is dropped, so observers are not told of a change that did not
  // happen.
  if (newText == text.peek()) return;
  text.setAlways(std::move(newText));
}

// Values are read with get(), so the view's rendering, which calls this, follows them. Unchanged
// text can be saved too, as edits are not a condition.
bool AgentFileEditorModel::canSave() const {
  const auto& p = path.get();
  return loadState.get() == LoadState::ready && p && !p->empty() && !saving.get();
}

// Loads may overlap, and the latest wins. If a second call raises the counter from 1 to 2 while
// the first is waiting, the first resumes holding 1, sees 2 and leaves without touching the state.
QCoro::Task<void> AgentFileEditorModel::load() {
  const std::uint64_t generation = ++loadGeneration_;
  loadState.set(LoadState::loading);
  loadError.set(std::nullopt);
  Reader reader = reader_;
  std::optional<Loaded> loaded;
  std::optional<std::string> error;
  try {
    loaded = co_await tasks_.guard(reader());
  } catch (const FileNotTextError& e) {
    error = e.path() + " is not a text file, so it can\u2019t be edited here.";
  } catch (const std::exception& e) {
    // Comes before the logging, so a cancelled read is neither logged nor shown as an error.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(accountLog(), "Loading an agent file");
    error = std::string("Couldn\u2019t load the file: ") + platform::errorText(e);
  }
  if (generation != loadGeneration_) co_return;
  if (error) {
    // Failed reads leave nothing that a save could write over the file.
    loadError.set(std::move(error));
    // The text on show stays, but canSave() refuses while the state is not `ready`.
    loadState.set(LoadState::failed);
    co_return;
  }
  if (loaded) {
    // For AGENTS.md this is where the path first becomes known, and with it saving becomes
    // possible.
    path.set(loaded->path);
    text.set(loaded->content);
    savedText.set(std::move(loaded->content));
  } else {
    // No file exists, so the saved state is empty while `text` keeps its content. Initial content
    // "abc" then differs from the saved "" and can be written to create the file.
    savedText.set(std::string());
  }
  // Set last, so saving does not open before path, text and saved text belong together.
  loadState.set(LoadState::ready);
}

QCoro::Task<void> AgentFileEditorModel::save() {
  // Also turns away a second save while one is running, and guarantees the path that is
  // dereferenced below.
  if (!canSave()) co_return;
  saving.set(true);
  saveError.set(std::nullopt);
  std::string target = *path.peek();
  // A snapshot, because the editor stays writable during the save and `text` may move on.
  std::string content = text.peek();
  Writer writer = writer_;
  auto onSaved = onSaved_;
  std::optional<std::string> error;
  try {
    co_await tasks_.guard(writer(target, content));
  } catch (const std::exception& e) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(accountLog(), "Saving an agent file");
    error = std::string("Couldn\u2019t save the file: ") + platform::errorText(e);
  }
  // Cleared after success and failure alike; left set, it would make canSave() refuse later
  // attempts.
  saving.set(false);
  if (error) {
    saveError.set(std::move(error));
    co_return;
  }
  // Records what was written, not what the editor holds now. If "ab" was sent and the user has
  // since typed "abc", the saved text becomes "ab" and the difference remains.
  savedText.set(content);
  if (onSaved) onSaved(content);
}

// `prefix` begins the object names of the dialog's parts, which keeps the two editors below apart.
// The widgets are built first, then connected and observed, and only then does loading start.
AgentFileEditorView::AgentFileEditorView(std::unique_ptr<AgentFileEditorModel> model, QString title,
                                         QString prefix, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  SheetScaffold sheet(this, {.objectName = prefix,
                             .title = title,
                             .bodyMargins = QMargins(16, 16, 16, 14),
                             .bodySpacing = 8,
                             .width = 640,
                             .height = 480,
                             .returnPressesPrimary = true});
  QVBoxLayout* layout = sheet.body();

  auto* pathLabel = new QLabel(this);
  pathLabel->setObjectName(prefix + QStringLiteral("-path"));
  pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextRole(pathLabel, ColorRole::secondaryText);
  setAppFont(pathLabel, AppFont::caption().monospaced());
  layout->addWidget(pathLabel);

  editor_ = new QPlainTextEdit(this);
  editor_->setObjectName(prefix + QStringLiteral("-text"));
  editor_->setAccessibleName(editor_->objectName());
  setAppFont(editor_, AppFont::body().monospaced());
  layout->addWidget(editor_, 1);

  auto* error = sheet.addErrorLabel(prefix + QStringLiteral("-error"), AppFont::callout());

  auto* status = new QLabel(this);
  status->setObjectName(prefix + QStringLiteral("-status"));
  setTextRole(status, ColorRole::secondaryText);
  setAppFont(status, AppFont::footnote());
  sheet.buttonRow()->insertWidget(0, status, 1);
  auto* save = new QPushButton(QStringLiteral("Save"), this);
  save->setObjectName(prefix + QStringLiteral("-save"));
  // Keeps Return from pressing Save when the focus is near it; the sheet gives that key to its
  // primary button, Done.
  save->setAutoDefault(false);
  sheet.addToButtonRow(save);
  auto* done = sheet.addPrimaryButton(QStringLiteral("Done"), prefix + QStringLiteral("-done"));
  sheet.finish();

  // The rendering's own setPlainText also fires this signal. The text then already equals the
  // model's, so the comparison ends the round trip.
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
    const std::string now = editor_->toPlainText().toStdString();
    if (now != model_->text.peek()) model_->edit(now);
  });
  connect(save, &QPushButton::clicked, this, [this] { model_->save(); });
  connect(done, &QPushButton::clicked, this, &QDialog::accept);

  // Runs again when a value it read through get() changes, so the labels, the editor and the Save
  // button need no updates of their own elsewhere.
  platform::observeRendering(static_cast<QWidget*>(this), [this, pathLabel, error, status, save] {
    auto& m = *model_;
    const auto state = m.loadState.get();
    const auto& p = m.path.get();
    pathLabel->setText(p ? QString::fromStdString(*p) : QString());
    pathLabel->setVisible(p.has_value());
    const QString text = QString::fromStdString(m.text.get());
    // setPlainText resets the cursor and the undo history, so it is skipped when the text came
    // from typing and already matches.
    if (editor_->toPlainText() != text) editor_->setPlainText(text);
    // Locked until the load has succeeded, so nothing can be typed that the arriving content would
    // overwrite.
    editor_->setReadOnly(state != AgentFileEditorModel::LoadState::ready);
    const auto& loadError = m.loadError.get();
    const auto& saveError = m.saveError.get();
    // A load error hides a save error, as the dialog has one place for both.
    const auto& shown = loadError ? loadError : saveError;
    SheetScaffold::showError(error, shown);
    if (state == AgentFileEditorModel::LoadState::loading) {
      status->setText(QStringLiteral("Loading\u2026"));
    } else if (m.saving.get()) {
      status->setText(QStringLiteral("Saving\u2026"));
    } else if (state == AgentFileEditorModel::LoadState::ready && m.hasChanges()) {
      status->setText(QStringLiteral("Edited"));
    } else {
      status->setText(QString());
    }
    save->setEnabled(m.canSave());
  });
  // Started last, so the "Loading…" state and an early failure already have a view to show them.
  model_->load();
}

DistillationEditorView::DistillationEditorView(const APIClient& api, std::string drevanURL, std::string path,
                                               std::string initialContent,
                                               std::function<void(const std::string&)> onSaved, QWidget* parent)
    : AgentFileEditorView(AgentFileEditorModel::distillation(api, std::move(drevanURL), std::move(path),
                                                             std::move(initialContent), std::move(onSaved)),
                          QStringLiteral("Edit Distillation"), QStringLiteral("distillation-editor"), parent) {}

// No callback is passed, and the path label stays hidden until the reply has named the file.
AgentsMdEditorView::AgentsMdEditorView(const APIClient& api, std::string drevanURL, QWidget* parent)
    : AgentFileEditorView(AgentFileEditorModel::agentsMd(api, std::move(drevanURL)),
                          QStringLiteral("Edit Instructions (AGENTS.md)"), QStringLiteral("agents-md-editor"),
                          parent) {}

}  // namespace orvek

#include "moc_AgentFileEditor.cpp"
