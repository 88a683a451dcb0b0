#pragma once

// The small views of a VM's sharing section; they hold no service logic and get values and callbacks from the host
// (normally a ShareViewModel's operations).
//
//   auto* picker = new PortPickerView(info ? info->port : 80, [share](std::int64_t port) { ...setPort(port)... }, this);
//   picker->open();                                           // "Set" is enabled only for a port from 3000 to 9999
//   auto* row = new ShareLinkRow(link, shareLinkURL(info->url, link.token), onShare, onRemove, list);
//   auto* activity = new ActivityView({QVariant(url)}, sheet);   // the URL, selectable, with "Copy URL"
//
// The port picker starts from the current port's text; "Set" calls back once with the port and closes the sheet,
// "Cancel" only closes it. A link row shows the link's URL (or its shortened token when there is none), its use count
// and, with a URL, copy and share buttons; the copy button shows a check mark for 1.5 s after each copy. The activity
// view shows the first item when it is a string or a URL and offers to copy it.

#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "App/VM/ShareViewModel.h"
#include "Platform/TaskScope.h"

class QLabel;
namespace orvek {
class LineField;
}  // namespace orvek
class QPushButton;
class QToolButton;

namespace orvek {

class PortPickerView : public QDialog {
  Q_OBJECT
 public:
  PortPickerView(std::int64_t currentPort, std::function<void(std::int64_t)> onSelect, QWidget* parent = nullptr);

  LineField* field() const { return field_; }
  QPushButton* setButton() const { return set_; }
  // Why Set is disabled; hidden while the text is a valid port.
  QLabel* reason() const { return reason_; }

 private:
  void select();
  std::function<void(std::int64_t)> onSelect_;
  LineField* field_;
  QPushButton* set_;
  QLabel* reason_;
};

class ShareLinkRow : public QWidget {
  Q_OBJECT
 public:
  ShareLinkRow(ShareLink link, std::optional<QUrl> url, std::function<void(const QUrl&)> onShare,
               std::function<void()> onRemove, QWidget* parent = nullptr);

  static constexpr double kCopiedSeconds = 1.5;

  const ShareLink& link() const { return link_; }
  bool isCopied() const { return copied_; }
  // The copy button: the URL to the clipboard and the check mark for 1.5 s.
  void copy();

 private:
  void showCopied(bool copied);
  ShareLink link_;
  std::optional<QUrl> url_;
  QToolButton* copyButton_ = nullptr;
  bool copied_ = false;
  platform::TaskScope tasks_;
};

class ActivityView : public QWidget {
  Q_OBJECT
 public:
  explicit ActivityView(QVariantList items, QWidget* parent = nullptr);
};

}  // namespace orvek
