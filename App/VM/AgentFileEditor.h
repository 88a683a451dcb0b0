#pragma once

// Editors of one text file on a VM's agent: the distillation editor (a file named by the caller, shown with the
// caller's copy while the agent's copy loads) and the editor of the user's instruction file.
//
// A file that could not be read as text is never written back: saving is possible only once the file was read
// (or the agent answered that it does not exist yet, so a save creates it). Every successful write calls `onSaved`
// with the text written. Load and save errors are shown by the editor itself; "Done" closes it.

#include <QtWidgets/QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

class QPlainTextEdit;

namespace orvek {

class APIClient;

class AgentFileEditorModel {
 public:
  struct Loaded {
    std::string path;
    std::string content;
  };
  // Reads the file; throws on failure. Returns nothing when the agent says the file does not exist.
  using Reader = std::function<QCoro::Task<std::optional<Loaded>>()>;
  using Writer = std::function<QCoro::Task<void>(std::string path, std::string content)>;

  enum class LoadState { loading, ready, failed };

  AgentFileEditorModel(Reader reader, Writer writer, std::optional<std::string> path, std::string initialContent,
                       std::function<void(const std::string&)> onSaved);
  ~AgentFileEditorModel();
  AgentFileEditorModel(const AgentFileEditorModel&) = delete;
  AgentFileEditorModel& operator=(const AgentFileEditorModel&) = delete;

  // The distillation editor's model: readPath / writeFile on `drevanURL` for `path`.
  static std::unique_ptr<AgentFileEditorModel> distillation(const APIClient& api, std::string drevanURL,
                                                            std::string path, std::string initialContent,
                                                            std::function<void(const std::string&)> onSaved);
  // The instruction file's model: the agent names the file's path when it is read.
  static std::unique_ptr<AgentFileEditorModel> agentsMd(const APIClient& api, std::string drevanURL,
                                                        std::function<void(const std::string&)> onSaved = {});

  platform::Observed<std::string> text;
  platform::Observed<std::optional<std::string>> path;
  platform::Observed<LoadState> loadState{LoadState::loading};
  platform::Observed<std::optional<std::string>> loadError;
  platform::Observed<std::optional<std::string>> saveError;
  platform::Observed<bool> saving{false};
  // The text as last read or written.
  platform::Observed<std::string> savedText;

  // Whether Save may run: the file was read (or is new), a path is known and no save runs.
  bool canSave() const;
  bool hasChanges() const { return text.get() != savedText.get(); }

  void edit(std::string newText);
  // Reads the file; a later load supersedes an earlier one still running. Never throws (one still
  // running when the model goes ends with CancellationError).
  QCoro::Task<void> load();
  // Writes the current text when canSave(). Never throws (one still
  // running when the model goes ends with CancellationError).
  QCoro::Task<void> save();

 private:
  Reader reader_;
  Writer writer_;
  std::function<void(const std::string&)> onSaved_;
  std::uint64_t loadGeneration_ = 0;
  platform::TaskScope tasks_;  // last: ends first
};

// The sheet over an AgentFileEditorModel: title, path, text, errors, Save and Done. Loading starts when it opens.
class AgentFileEditorView : public QDialog {
  Q_OBJECT

 public:
  AgentFileEditorView(std::unique_ptr<AgentFileEditorModel> model, QString title, QString identifierPrefix,
                      QWidget* parent = nullptr);
  AgentFileEditorModel& model() { return *model_; }

 private:
  std::unique_ptr<AgentFileEditorModel> model_;
  QPlainTextEdit* editor_ = nullptr;
};

// The distillation editor sheet ("distillation-editor-..." identifiers).
class DistillationEditorView : public AgentFileEditorView {
  Q_OBJECT

 public:
  DistillationEditorView(const APIClient& api, std::string drevanURL, std::string path, std::string initialContent,
                         std::function<void(const std::string&)> onSaved, QWidget* parent = nullptr);
};

// The instruction-file editor sheet ("agents-md-editor-..." identifiers).
class AgentsMdEditorView : public AgentFileEditorView {
  Q_OBJECT

 public:
  AgentsMdEditorView(const APIClient& api, std::string drevanURL, QWidget* parent = nullptr);
};

}  // namespace orvek
