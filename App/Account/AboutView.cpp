/*
 * Gathers the bundle's version, commit, build date and icon licence into a plain value, then lays
 * that value out as a column of widgets in a dialog. The one-argument constructor collects the
 * facts and delegates to the one that takes them, so a caller can also supply its own. Empty
 * strings carry meaning: an empty build line hides its label, and empty licences leave out the
 * text box and make the dialog shorter. Licence text is unwrapped only on its way into the box, so
 * the stored value keeps its line breaks.
 */
#include "App/Account/AboutView.h"

#include "App/Look/AppFont.h"
#include "App/Look/Sheet.h"
#include "App/Look/Icons.h"
#include "Platform/BundleInfo.h"

#include <QtGui/QIcon>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace orvek {

AboutInfo AboutInfo::current() {
  AboutInfo info;
  const std::string version = platform::BundleInfo::value("CFBundleShortVersionString", "0.0.0");
  const auto build = platform::BundleInfo::value("CFBundleVersion");
  // The parentheses appear only with a build number that is not empty: "1.2.3" and "45" give
  // "Version 1.2.3 (45)", "1.2.3" alone gives "Version 1.2.3".
  info.versionLine = "Version " + version + (build && !build->empty() ? " (" + *build + ")" : "");
  std::string facts;
  if (auto commit = platform::BundleInfo::value("GitCommit"); commit && !commit->empty()) {
    facts = "Commit " + commit->substr(0, 7);
  }
  if (auto date = platform::BundleInfo::value("BuildDate"); date && !date->empty()) {
    // The wording depends on whether a commit came first: a date alone reads "Built 2026-12-17",
    // after a commit it continues the line with " · built 2026-12-17".
    facts += (facts.empty() ? "Built " : " \u00b7 built ") + *date;
  }
  info.buildLine = facts;
  const QString iconLicense = Icons::licenseText();
  if (!iconLicense.isEmpty()) info.licenses = "Icons: Lucide (ISC licence)\n\n" + iconLicense.toStdString();
  return info;
}

std::string unwrappedParagraphs(std::string_view text) {
  // Licence files come wrapped at a fixed column; the view wraps at its own width, so each paragraph becomes one
  // line (paragraphs stay apart, blank lines as they were).
  std::string out;
  // True while the last line of `out` is still open, so that the next text line joins it. For
  // "a\nb\n\nc" the b is joined with a space, the blank line closes the paragraph and adds its own
  // break, and the result is "a b\n\nc".
  bool inParagraph = false;
  std::size_t start = 0;
  // With `<=`, text that ends in a newline yields one last empty piece, which is handled as a
  // blank line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // In CRLF text the '\r' would otherwise end up inside the joined line, and a line holding only
    // '\r' would not count as blank.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool blank = line.find_first_not_of(" \t") == std::string_view::npos;
    if (blank) {
      if (inParagraph) out += '\n';  // ends the paragraph's line
      out += '\n';
      inParagraph = false;
    } else {
      if (inParagraph) {
        out += ' ';
      } else if (!out.empty() && out.back() != '\n') {
        out += '\n';
      }
      const std::size_t first = line.find_first_not_of(" \t");
      // A continuation line loses its indent, so "a\n   b" becomes "a b"; a paragraph's first line
      // keeps it.
      out.append(inParagraph ? line.substr(first) : line);
      inParagraph = true;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

AboutView::AboutView(QWidget* parent) : AboutView(AboutInfo::current(), parent) {}

// The body reads `info_` throughout, because `info` has been moved from by then.
AboutView::AboutView(AboutInfo info, QWidget* parent) : QDialog(parent), info_(std::move(info)) {
  // The app's name, under its icon, is the title.
  SheetScaffold sheet(this, {.objectName = QStringLiteral("about-view"),
                             .title = QStringLiteral("About ") + QString::fromStdString(info_.appName),
                             .header = SheetHeader::none,
                             .bodyMargins = QMargins(24, 24, 24, 20),
                             .bodySpacing = 8,
                             .returnPressesPrimary = true});
  QVBoxLayout* layout = sheet.body();

  // The application icon, when the app has one; the eyes of the About dialog are laid over it.
  const QIcon appIcon = QApplication::windowIcon();
  if (!appIcon.isNull()) {
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("about-icon"));
    // Asking for the screen's pixel ratio keeps the icon sharp on dense displays; scaled contents
    // below fill the 96-pixel label even if the icon only has a smaller picture.
    icon->setPixmap(appIcon.pixmap(QSize(96, 96), devicePixelRatio()));
    icon->setFixedSize(96, 96);
    icon->setScaledContents(true);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
  }

  auto* name = new QLabel(QString::fromStdString(info_.appName), this);
  name->setObjectName(QStringLiteral("about-name"));
  name->setAlignment(Qt::AlignHCenter);
  setAppFont(name, AppFont::title().withWeight(AppFont::Weight::bold));
  layout->addWidget(name);

  auto* version = new QLabel(QString::fromStdString(info_.versionLine), this);
  version->setObjectName(QStringLiteral("about-version"));
  version->setAlignment(Qt::AlignHCenter);
  version->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setAppFont(version, AppFont::callout());
  layout->addWidget(version);

  auto* build = new QLabel(QString::fromStdString(info_.buildLine), this);
  build->setObjectName(QStringLiteral("about-build"));
  build->setAlignment(Qt::AlignHCenter);
  build->setTextInteractionFlags(Qt::TextSelectableByMouse);
  build->setVisible(!info_.buildLine.empty());
  setAppFont(build, AppFont::footnote());
  layout->addWidget(build);

  if (!info_.licenses.empty()) {
    auto* licenses = new QPlainTextEdit(QString::fromStdString(unwrappedParagraphs(info_.licenses)), this);
    licenses->setObjectName(QStringLiteral("about-licenses"));
    licenses->setReadOnly(true);
    licenses->setMinimumHeight(140);
    setAppFont(licenses, AppFont::caption().monospaced());
    layout->addSpacing(8);
    layout->addWidget(licenses, 1);
  }

  auto* done = sheet.addPrimaryButton(QStringLiteral("Done"), QStringLiteral("about-done"));
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  sheet.finish();
  // The 104 extra pixels equal the 96-pixel icon plus the body spacing of 8: with icon and
  // licences the height is 524, with neither it is 200.
  resize(440, (info_.licenses.empty() ? 200 : 420) + (appIcon.isNull() ? 0 : 104));
}

}  // namespace orvek

#include "moc_AboutView.cpp"
