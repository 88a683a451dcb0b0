#pragma once

// The card of a git info message in the transcript: the branch, the short hash, the worktree (relative to the VM's
// home), the subject, the files the commit touched (the first two of a list of four or more, with a toggle) and a
// "View Diff" button. The surrounding screen lends it the diff-opening action and a source of commit file lists
// (the conversation screen's transcript environment, found above the card); the card itself holds no network code.
//
//   auto* card = new GitInfoCard(message, transcriptRow);   // reads the environment of its ancestors
//   auto* card = new GitInfoCard(message, {.showDiff = action, .filesLookup = lookup}, parent);
//
// A message without user data, with user data that is not a JSON object of the expected types, or a tour request
// shows nothing (the card hides itself). Main thread only.

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "App/Conversation/ChannelEnvironment.h"
#include "AppCore/Git/GitWire.h"
#include "ChatModel/GitInfoData.h"
#include "Platform/TaskScope.h"

class QVBoxLayout;

namespace orvek {

class MessageSnapshot;

// A commit a screen keeps for its diff mode; `id` is cwd (or "") + "\n" + commit.
struct ConversationCommit {
  std::string commit;
  std::string subject;
  std::optional<std::string> branch;
  std::optional<std::string> cwd;
  std::string id() const { return cwd.value_or("") + "\n" + commit; }
  friend bool operator==(const ConversationCommit&, const ConversationCommit&) = default;
};

// The decoded user data of a git info message, or none when the card shows nothing.
std::optional<GitInfoData> gitInfoCardData(const std::optional<std::string>& userData);
std::string gitInfoShortHash(const std::optional<std::string>& commit);
std::string gitInfoBranchLabel(const std::optional<std::string>& branch);
// The worktree relative to the home directory ("~", "~/x"), or the worktree less one trailing "/"; none when absent.
std::optional<std::string> gitInfoWorktreeLabel(const std::optional<std::string>& worktree,
                                                const std::optional<std::string>& home);
// "A", "D", "R" or "M"; a file with an old path counts as renamed.
QString gitInfoStatusLetter(const GitFileInfo& file);
// Files shown: all when fewer than 4 or when expanded, else the first 2.
std::size_t gitInfoVisibleFileCount(std::size_t total, bool showsAll);

class GitInfoCard : public QWidget {
  Q_OBJECT
 public:
  struct Environment {
    std::optional<EnvironmentAction<GitInfoDiffRequest>> showDiff;
    std::optional<GitCommitFilesLookup> filesLookup;
  };
  // The environment is that of the nearest ancestor carrying a conversation screen's (none: no diff, no files).
  explicit GitInfoCard(const MessageSnapshot& message, QWidget* parent = nullptr);
  GitInfoCard(const MessageSnapshot& message, Environment environment, QWidget* parent = nullptr);

  const std::optional<std::vector<GitFileInfo>>& files() const { return files_; }
  // Opens the diff of the whole commit (the button and every file row).
  void openDiff();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();
  QCoro::Task<void> loadFiles();
  // The given environment, else the ancestors' as it is now.
  Environment environment() const;
  struct Made {};
  GitInfoCard(Made, const MessageSnapshot& message, std::optional<Environment> environment, QWidget* parent);

  std::optional<GitInfoData> data_;
  std::optional<Environment> env_;
  std::optional<std::vector<GitFileInfo>> files_;
  bool showsAllFiles_ = false;
  bool loading_ = false;
  QVBoxLayout* layout_ = nullptr;
  platform::TaskScope tasks_;
};

}  // namespace orvek
