#pragma once

// The about box: the app's name, version and build facts, and the licences of what it ships (the icons).

#include <QtWidgets/QDialog>

#include <string>
#include <string_view>

namespace orvek {

struct AboutInfo {
  std::string appName = "Orvek";
  std::string versionLine;  // "Version 1.2.3 (45)"
  std::string buildLine;    // "Commit abcdef1 · built 2026-12-17", or empty when neither is known
  std::string licenses;     // third-party licence texts

  // From the bundle's information dictionary and the icon folder's licence.
  static AboutInfo current();
};

// The text with each paragraph's fixed-column line breaks taken out (blank lines keep the paragraphs apart).
std::string unwrappedParagraphs(std::string_view text);

class AboutView : public QDialog {
  Q_OBJECT

 public:
  explicit AboutView(QWidget* parent = nullptr);
  AboutView(AboutInfo info, QWidget* parent);

  const AboutInfo& info() const { return info_; }

 private:
  AboutInfo info_;
};

}  // namespace orvek
