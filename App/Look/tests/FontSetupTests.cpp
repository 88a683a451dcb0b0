#include "App/Look/FontSetup.h"

#include <gtest/gtest.h>

#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtGui/QFontMetricsF>

#include "App/Look/AppFont.h"

using namespace orvek;

// Qt here runs on fontconfig, so the preload finds it and reads on a thread; the fonts the views ask for afterwards
// are those of that configuration (the set-up's DejaVu family among them), however often the preload ran.
TEST(FontConfigurationPreload, ReadsFontconfigsConfigurationAndTheFontDatabaseFindsItMade) {
  {
    FontConfigurationPreload first;
    EXPECT_TRUE(first.started()) << "fontconfig is not in the process";
    FontConfigurationPreload second;  // one configuration per process, whoever reads it first
    EXPECT_TRUE(second.started());
    second.wait();
    second.wait();  // once read, at once
    EXPECT_TRUE(second.started());
  }
  const QStringList families = QFontDatabase::families();
  EXPECT_TRUE(families.contains(QStringLiteral("DejaVu Sans Mono"))) << families.join(", ").toStdString();
  EXPECT_TRUE(QFontInfo(AppFont::body().withDesign(AppFont::Design::monospaced).font(1.0)).fixedPitch());
}

// Asked to, the preload's thread goes on from the configuration to Qt's font database; the preparation's end waits for
// that work whether it had begun or not, so the application object can go right after it. Without being asked, the
// thread stops at the configuration and never reaches Qt.
TEST(FontConfigurationPreload, FillsTheFontDatabaseOnlyWhenAskedAndIsDoneWhenThePreparationEnds) {
  {
    FontConfigurationPreload notAsked;
    notAsked.wait();
  }
  for (int round = 0; round < 3; ++round) {
    FontConfigurationPreload preload;
    { const auto preparation = preload.prepareFontDatabase(); }  // ends at once: the thread may still be reading
    preload.wait();
    const auto again = preload.prepareFontDatabase();  // asked twice: the work is done once
  }
  EXPECT_TRUE(QFontDatabase::families().contains(QStringLiteral("DejaVu Sans")));
  EXPECT_GT(QFontMetricsF(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).height(), 0);
}
