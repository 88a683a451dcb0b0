#pragma once

// The view of a viewer tab: a header (symbol, title, Markdown size buttons, "Open With Default App", "Copy HTML")
// over the document: stored HTML as static rich text (no scripts, no remote loads), an image, a Markdown file
// formatted by the transcript's Markdown view (its text size from the header's buttons), the text of another text
// file, or for any other file a note with the button to open it in the default app. While loading: a busy bar;
// after a failure with nothing loaded: "Couldn't Load".

#include "App/Rich/Views/ViewerTabModel.h"
#include "App/Transcript/MessageSheetPresenter.h"
#include "Platform/NotificationCenter.h"
#include "Platform/TaskScope.h"

#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QTextDocument;
class QStackedWidget;
class QToolButton;

namespace platform {
class UserDefaults;
}

namespace orvek {

class MarkdownCaches;

class ViewerTabView : public QWidget {
 public:
  // Starts loading at once; the load stops when the view goes. `settings` keep the Markdown reader's text size step;
  // `markdown` (the app's Markdown caches) formats Markdown files, which without it show as plain text.
  ViewerTabView(std::shared_ptr<ViewerTabModel> model, platform::UserDefaults& settings, MarkdownCaches* markdown,
                QWidget* parent = nullptr);
  ~ViewerTabView() override;

  ViewerTabModel& model() const { return *model_; }

  // Asks before opening a file whose type could run code; images and documents open directly. Replaceable for
  // tests: confirm (shown for other types) and open.
  std::function<bool(const QString& fileName)> confirmOpen;
  std::function<void(const QUrl& file)> openFile;
  void openWithDefaultApp();

 private:
  void render();
  // The Markdown reader's stored text size step (3 until one is chosen; rendered within 0...8).
  std::int64_t markdownStep() const;

  std::shared_ptr<ViewerTabModel> model_;
  platform::UserDefaults& settings_;
  MarkdownCaches* markdown_;
  MessageSheetPresenter sheets_;  // watched from the document, which the destructor deletes first
  platform::TaskHandle<> loading_;
  platform::ObserverToken stepObserver_;
  QLabel* symbol_ = nullptr;
  QLabel* title_ = nullptr;
  QToolButton* smaller_ = nullptr;
  QToolButton* larger_ = nullptr;
  QToolButton* open_ = nullptr;
  QToolButton* copy_ = nullptr;
  QStackedWidget* document_ = nullptr;
  // A large Markdown file's document, laid out by a text browser: prepared off the main thread once per file.
  std::shared_ptr<QTextDocument> largeDocument_;
  std::string largeKey_;
  bool preparingLarge_ = false;
  platform::TaskScope tasks_;  // last: ends first
};

}  // namespace orvek
