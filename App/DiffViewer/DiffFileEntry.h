#pragma once

// One file of the diff viewer's list: the one-line header (status glyph, path with the former path of a rename, the
// added and removed line counts, the fold button and the "Viewed" check box) and the body under it, which shows the
// file's rows once its diff is loaded and otherwise one line saying why there is none (loading, failed, skipped by
// rule, empty). Both keep no state: the screen owns the viewed and folded marks and the per-file result, and the
// widgets report clicks through their callbacks.
//
//   auto* header = new DiffFileHeader(file, fontSize);
//   header->setMarks(showsViewed, viewed, collapsed);
//   auto* body = new DiffFileEntryBody(file, "file:" + file.path, fontSize);
//   body->setState(NDVFileState::loaded(meta), inputs);

#include <QtWidgets/QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "App/DiffViewer/DiffBodyModel.h"
#include "App/DiffViewer/NDVFileState.h"
#include "AppCore/Git/DiffSkipReason.h"
#include "AppCore/Git/GitWire.h"

class QLabel;
class QVBoxLayout;
class QToolButton;

namespace orvek {

class DiffRowList;

// The status glyph of a file: "renamed" whenever it has a former path, else by its whole status text.
struct FileStatusGlyph {
  const char* symbol;
  enum class Tone { green, red, orange, blue } tone;
};
FileStatusGlyph fileStatusGlyph(const GitFileInfo& file);
// The header's accessible name: the path, and ", renamed from " + the whole former path when there is one.
std::string fileHeaderAccessibleName(const GitFileInfo& file);

class DiffFileHeader : public QWidget {
  Q_OBJECT
 public:
  DiffFileHeader(GitFileInfo file, double fontSize, QWidget* parent = nullptr);

  void setMarks(bool showsViewed, bool viewed, bool collapsed);
  // Shows another file (a header reused for the file at the top of a list).
  void setFile(GitFileInfo file);
  const GitFileInfo& file() const { return file_; }
  std::function<void()> onToggleViewed;
  std::function<void()> onToggleCollapsed;

  QToolButton* foldButton() const { return fold_; }
  QToolButton* viewedBox() const { return viewedBox_; }
  QLabel* pathLabel() const { return path_; }
  QLabel* renameLabel() const { return rename_; }
  QLabel* additionsLabel() const { return additions_; }
  QLabel* deletionsLabel() const { return deletions_; }
  QLabel* chevron() const { return chevron_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void render();

  GitFileInfo file_;
  std::uint64_t fileVersion_ = 0;
  // What the last render drew from (file, marks, colours); none before the first.
  std::optional<std::array<std::uint64_t, 8>> rendered_;
  double fontSize_;
  bool showsViewed_ = false;
  bool viewed_ = false;
  bool collapsed_ = false;
  QToolButton* fold_ = nullptr;
  QLabel* chevron_ = nullptr;
  QLabel* glyph_ = nullptr;
  QLabel* path_ = nullptr;
  QLabel* rename_ = nullptr;
  QLabel* additions_ = nullptr;
  QLabel* deletions_ = nullptr;
  QToolButton* viewedBox_ = nullptr;
};

// What the body shows, decided from the file, its state and the theme.
enum class FileBodyShows { nothing, loading, rows, themeFailed, noContent, error, skipped };
FileBodyShows fileBodyShows(const std::optional<NDVFileState>& state, bool isLoading, bool hasTheme);
// "Empty file" for an added or deleted file (status exactly "A", "added", "D" or "deleted"), else "No changed lines".
QString noContentText(const GitFileInfo& file);

class DiffFileEntryBody : public QWidget {
  Q_OBJECT
 public:
  DiffFileEntryBody(GitFileInfo file, std::string entryID, double fontSize, QWidget* parent = nullptr);
  ~DiffFileEntryBody() override;

  // The file's result and the screen's settings for its rows (meta, entry id are taken from here and the state).
  // A loaded diff highlights through a body model fed to `minimap` when given.
  void setState(std::optional<NDVFileState> state, bool isLoading, DiffBodyInputs inputs, MinimapModel* minimap = nullptr);
  // Starts over for another file, showing nothing until its state is set (a body kept to be shown again): the
  // earlier file's rows, body model and waits are dropped.
  void showFile(GitFileInfo file, std::string entryID);

  FileBodyShows shows() const { return shows_; }
  // Rows scroll inside the body (a page of its own) instead of making it as tall as they are (the default).
  void setScrollsRows(bool scrolls);
  // The one-line text shown instead of rows (empty while rows or nothing show).
  QString message() const;
  DiffRowList* rowList() const { return list_; }
  DiffBodyModel* bodyModel() const { return body_.get(); }

  std::function<void(const std::string&, std::int64_t)> onToggleSeparator;
  std::function<bool(const DiffCommentTarget&, const std::string&)> onAddComment;
  std::function<void(const DiffCommentTarget&)> onComment;

 Q_SIGNALS:
  void rowsShown();

 private:
  void showRows();
  void showOnly(QWidget* page);
  // The rows shown instead of the file's rows, each made when first needed.
  QWidget* loadingRow();
  QLabel* messageLabel();
  QWidget* noContentRow();
  QWidget* skippedRow();

  GitFileInfo file_;
  std::string entryID_;
  double fontSize_;
  FileBodyShows shows_ = FileBodyShows::nothing;
  bool scrollsRows_ = false;
  std::unique_ptr<DiffBodyModel> body_;
  std::unique_ptr<platform::TaskScope> stateScope_;  // the present state's: its waits end with a newer one
  QVBoxLayout* stack_ = nullptr;
  QWidget* current_ = nullptr;
  QWidget* empty_ = nullptr;
  QWidget* loading_ = nullptr;
  QLabel* text_ = nullptr;
  QWidget* noContent_ = nullptr;
  QLabel* noContentSymbol_ = nullptr;
  QLabel* noContentText_ = nullptr;
  QWidget* skippedRow_ = nullptr;
  QLabel* skippedSymbol_ = nullptr;
  QLabel* skippedTitle_ = nullptr;
  QLabel* skippedDetail_ = nullptr;
  DiffRowList* list_ = nullptr;
};

}  // namespace orvek
