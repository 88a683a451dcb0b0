#include "App/Look/Icons.h"

#include "App/Look/AppStyle.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>

namespace {

namespace Icons = orvek::Icons;

TEST(IconTable, EverySymbolMapsToAnExistingFileAndTheTableIsSorted) {
  const QString dir = Icons::directory();
  ASSERT_FALSE(dir.isEmpty()) << "no lucide icon folder found";
  std::string previous;
  for (const auto& e : Icons::table()) {
    SCOPED_TRACE(e.symbol);
    EXPECT_LT(previous, std::string(e.symbol)) << "sorted and without duplicates";
    previous = e.symbol;
    EXPECT_TRUE(QFileInfo::exists(dir + QLatin1Char('/') + QLatin1String(e.file) + QStringLiteral(".svg")));
    EXPECT_TRUE(Icons::entry(e.symbol).has_value());
  }
  EXPECT_FALSE(Icons::licenseText().isEmpty()) << "the icon licence ships with the icons";
}

TEST(IconTable, SymbolsOfTheAppResolve) {
  // Symbols chosen at run time (the activity badge) and common ones of the window chrome.
  for (const char* symbol : {"terminal", "person.2", "bolt.horizontal.circle", "gearshape", "sidebar.left",
                             "info.circle", "externaldrive"}) {
    EXPECT_TRUE(Icons::entry(symbol).has_value()) << symbol;
  }
  // Every literal symbol the app's sources draw through the table, and every literal that reads as a symbol name
  // where menus, palettes and filters hand one over to be drawn later ({"Any", "circle.dashed"}): dotted lower-case
  // words that start with a word of the table's symbols and do not end in a file name extension.
  std::set<std::string> words;
  for (const auto& e : Icons::table()) {
    for (const auto& word : QString::fromLatin1(e.symbol).split(QLatin1Char('.'))) words.insert(word.toStdString());
  }
  const std::set<std::string> extensions = {"json", "png", "svg", "txt", "md", "html", "log", "jpg", "db", "cpp",
                                            "h", "js", "css", "wav", "mp4", "m4a", "zip", "sqlite", "pdf", "swift"};
  const QByteArray root = qgetenv("ORVEK_SOURCE_DIR");
  ASSERT_FALSE(root.isEmpty());
  const QRegularExpression use(QStringLiteral(R"re(Icons::(?:icon|pixmap|svg)\(\s*"([^"]+)")re"));
  const QRegularExpression named(QStringLiteral(R"re("([a-z][a-z0-9]*(?:\.[a-z0-9]+)+)")re"));
  int found = 0;
  int handedOver = 0;
  for (const char* folder : {"/App", "/AppCore"}) {
    QDirIterator it(QString::fromLocal8Bit(root) + QLatin1String(folder), {QStringLiteral("*.cpp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString file = it.next();
      if (file.contains(QStringLiteral("/node_modules/")) || file.contains(QStringLiteral("/tests/")) ||
          file.contains(QStringLiteral("/Fixtures/")) || file.contains(QStringLiteral("/UITest/"))) {
        continue;
      }
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
      const QString text = QString::fromUtf8(f.readAll());
      for (auto m = use.globalMatch(text); m.hasNext();) {
        const std::string symbol = m.next().captured(1).toStdString();
        EXPECT_TRUE(Icons::entry(symbol).has_value()) << symbol << " in " << file.toStdString();
        ++found;
      }
      for (auto m = named.globalMatch(text); m.hasNext();) {
        const QString literal = m.next().captured(1);
        const QStringList parts = literal.split(QLatin1Char('.'));
        if (!words.contains(parts.front().toStdString()) || extensions.contains(parts.back().toStdString())) continue;
        EXPECT_TRUE(Icons::entry(literal.toStdString()).has_value())
            << literal.toStdString() << " in " << file.toStdString();
        ++handedOver;
      }
    }
  }
  EXPECT_GT(found, 5);
  EXPECT_GT(handedOver, found);
}

TEST(IconTable, UnknownSymbolsGiveEmptyIcons) {
  EXPECT_FALSE(Icons::entry("no.such.symbol").has_value());
  EXPECT_FALSE(Icons::svg("no.such.symbol", Qt::black).has_value());
  EXPECT_TRUE(Icons::icon("no.such.symbol", Qt::black).isNull());
  EXPECT_TRUE(Icons::pixmap("no.such.symbol", 16, Qt::black).isNull());
}

TEST(IconDrawing, StrokeTakesTheColourAndFilledEntriesFill) {
  const auto outline = Icons::svg("star.fill", QColor(0x12, 0x34, 0x56));
  ASSERT_TRUE(outline.has_value());
  EXPECT_EQ(outline->find("currentColor"), std::string::npos);
  EXPECT_NE(outline->find("stroke=\"#123456\""), std::string::npos);
  EXPECT_NE(outline->find("fill=\"#123456\""), std::string::npos);
  const auto plain = Icons::svg("gearshape", QColor(0x12, 0x34, 0x56));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->find("fill=\"#123456\""), std::string::npos);

  const QImage image = Icons::pixmap("circle.fill", 24, Qt::red).toImage();
  ASSERT_FALSE(image.isNull());
  const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
  EXPECT_GT(centre.red(), 200);
  EXPECT_LT(centre.green(), 50);
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);

  const QIcon icon = Icons::icon("trash", Qt::blue);
  ASSERT_FALSE(icon.isNull());
  EXPECT_FALSE(icon.pixmap(32, 32).isNull());
  EXPECT_FALSE(icon.pixmap(QSize(16, 16), QIcon::Disabled).isNull());
}

// The most opaque pixel of a drawing: the icon's ink.
QColor inkOf(const QPixmap& pm) {
  const QImage image = pm.toImage();
  QColor ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() > ink.alpha() || !ink.isValid()) ink = c;
    }
  }
  return ink;
}

// A drawing is made once per icon text, size and scale: asked again, by the same icon or by another one of the same
// symbol and colour (a card that is made again), it is the same pixmap; any other size, mode or colour draws anew,
// in its own colour.
TEST(IconDrawing, DrawingsAreKeptPerSizeModeAndColour) {
  const QColor blue(0x10, 0x30, 0xe0);
  const QIcon first = Icons::icon("trash", blue);
  const QPixmap drawn = first.pixmap(QSize(16, 16));
  ASSERT_FALSE(drawn.isNull());
  EXPECT_EQ(first.pixmap(QSize(16, 16)).cacheKey(), drawn.cacheKey()) << "drawn again for the same icon";
  EXPECT_EQ(Icons::icon("trash", blue).pixmap(QSize(16, 16)).cacheKey(), drawn.cacheKey())
      << "drawn again for a new icon of the same symbol and colour";
  EXPECT_EQ(first.pixmap(QSize(16, 16), QIcon::Active, QIcon::On).cacheKey(), drawn.cacheKey())
      << "hover and the on state look as the normal icon does";
  EXPECT_EQ(Icons::pixmap("trash", 16, blue).cacheKey(), Icons::pixmap("trash", 16, blue).cacheKey());

  const struct {
    const char* what;
    QPixmap pixmap;
    QSize size;
    QColor ink;
    bool faded;
  } cases[] = {
      {"normal", drawn, {16, 16}, blue, false},
      {"larger", first.pixmap(QSize(24, 24)), {24, 24}, blue, false},
      {"disabled", first.pixmap(QSize(16, 16), QIcon::Disabled), {16, 16}, blue, true},
      {"another colour", Icons::icon("trash", Qt::red).pixmap(QSize(16, 16)), {16, 16}, Qt::red, false},
      {"another symbol", Icons::icon("gearshape", blue).pixmap(QSize(16, 16)), {16, 16}, blue, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.pixmap.size(), c.size);
    const QColor ink = inkOf(c.pixmap);
    EXPECT_LE(std::abs(ink.red() - c.ink.red()) + std::abs(ink.green() - c.ink.green()) +
                  std::abs(ink.blue() - c.ink.blue()),
              12);
    // Strokes that cross add up their opacity: a faded icon is well below opaque, not exactly at its fraction.
    if (c.faded) {
      EXPECT_LT(ink.alpha(), 180);
    } else {
      EXPECT_GT(ink.alpha(), 245);
    }
    for (const auto& other : cases) {
      if (&other != &c) {
        EXPECT_NE(other.pixmap.cacheKey(), c.pixmap.cacheKey()) << other.what;
      }
    }
  }
}

// An icon in the palette's text colour made after a switch between light and dark is drawn in the new colour, never
// from the drawing of the old one.
TEST(IconDrawing, PaletteSwitchDrawsInTheNewTextColour) {
  const QPalette before = QApplication::palette();
  for (int pass = 0; pass < 2; ++pass) {
    for (const QPalette& scheme : {orvek::lightPalette(), orvek::darkPalette()}) {
      QApplication::setPalette(scheme);
      SCOPED_TRACE(orvek::paletteIsDark(scheme) ? "dark" : "light");
      const QColor expected = scheme.color(QPalette::WindowText);
      for (const QPixmap& pm : {Icons::icon("gearshape").pixmap(QSize(18, 18)),
                                Icons::pixmap("gearshape", 18, QApplication::palette().color(QPalette::WindowText))}) {
        const QColor ink = inkOf(pm);
        EXPECT_LE(std::abs(ink.red() - expected.red()) + std::abs(ink.green() - expected.green()) +
                      std::abs(ink.blue() - expected.blue()),
                  12);
      }
    }
  }
  QApplication::setPalette(before);
}

// An icon in the palette's text colour made before a switch between light and dark follows the switch (a subtitle
// icon made in the light palette stayed dark on the dark one).
TEST(IconDrawing, AnIconMadeBeforeAPaletteSwitchFollowsIt) {
  const QPalette before = QApplication::palette();
  QApplication::setPalette(orvek::lightPalette());
  const QIcon made = Icons::icon("bubble.left.and.bubble.right.fill");
  ASSERT_FALSE(made.isNull());
  for (const QPalette& scheme : {orvek::darkPalette(), orvek::lightPalette()}) {
    QApplication::setPalette(scheme);
    SCOPED_TRACE(orvek::paletteIsDark(scheme) ? "dark" : "light");
    const QColor expected = scheme.color(QPalette::WindowText);
    const QColor ink = inkOf(made.pixmap(QSize(18, 18)));
    EXPECT_LE(std::abs(ink.red() - expected.red()) + std::abs(ink.green() - expected.green()) +
                  std::abs(ink.blue() - expected.blue()),
              12);
  }
  QApplication::setPalette(before);
}

TEST(IconDrawing, EnvironmentOverrideNamesTheFolder) {
  const QByteArray previous = qgetenv("ORVEK_ICONS_DIR");
  qputenv("ORVEK_ICONS_DIR", "/nonexistent/icons");
  EXPECT_EQ(Icons::directory(), QStringLiteral("/nonexistent/icons"));
  EXPECT_FALSE(Icons::svg("trash", Qt::black).has_value());
  if (previous.isEmpty()) {
    qunsetenv("ORVEK_ICONS_DIR");
  } else {
    qputenv("ORVEK_ICONS_DIR", previous);
  }
  EXPECT_TRUE(Icons::svg("trash", Qt::black).has_value());
}

// The files read ahead (on a thread of their own, as the app does) are the ones drawn: an icon whose file is gone
// since is drawn from what was read, and a file missing then is not taken for missing once it is there.
TEST(IconDrawing, FilesReadAheadAreTheOnesDrawnAndAMissingOneIsReadWhenItComes) {
  const Icons::Entry trash = *Icons::entry("trash");
  const Icons::Entry plus = *Icons::entry("plus");
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString source = Icons::directory();
  ASSERT_FALSE(source.isEmpty());
  const QString trashFile = folder.filePath(QString::fromLatin1(trash.file) + QStringLiteral(".svg"));
  const QString plusFile = folder.filePath(QString::fromLatin1(plus.file) + QStringLiteral(".svg"));
  ASSERT_TRUE(QFile::copy(source + QLatin1Char('/') + QString::fromLatin1(trash.file) + QStringLiteral(".svg"),
                          trashFile));
  const QByteArray previous = qgetenv("ORVEK_ICONS_DIR");
  qputenv("ORVEK_ICONS_DIR", folder.path().toLocal8Bit());
  std::thread(Icons::readFilesAhead).join();
  const auto readAhead = Icons::svg("trash", Qt::black);
  ASSERT_TRUE(QFile::remove(trashFile));
  EXPECT_EQ(Icons::svg("trash", Qt::black), readAhead);
  ASSERT_TRUE(readAhead.has_value());
  EXPECT_NE(readAhead->find("<svg"), std::string::npos);
  // Not there when the files were read ahead, then put there: drawn from the file.
  ASSERT_TRUE(QFile::copy(source + QLatin1Char('/') + QString::fromLatin1(plus.file) + QStringLiteral(".svg"),
                          plusFile));
  EXPECT_TRUE(Icons::svg("plus", Qt::black).has_value());
  if (previous.isEmpty()) {
    qunsetenv("ORVEK_ICONS_DIR");
  } else {
    qputenv("ORVEK_ICONS_DIR", previous);
  }
}

}  // namespace
