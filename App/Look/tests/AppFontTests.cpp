/*
 * Checks font values, the limits on the text scale, and widgets whose fonts follow a scale root.
 * The first tests compare roles and fixed sizes with tables and with the QFont they resolve to.
 * One test starts this same program again under a changed fontconfig set-up, where a marker
 * variable enables the child's checks. The widget tests store a scale in scratch defaults, run
 * pending events and then read the label's pixel size, because a stored change reaches the fonts
 * through that pending work.
 */
#include "App/Look/AppFont.h"
#include "App/Look/AppTextScaleRoot.h"
#include "TestSupport/ScratchDefaults.h"
#include "TestSupport/Pump.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFont>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using orvek::AppFont;
using Role = AppFont::Role;
using Weight = AppFont::Weight;

// One row of the role table: the point size at scale 1 and the weight the role resolves to when
// none is set.
struct RoleCase {
  Role role;
  double base;
  Weight weight;
};

TEST(AppFontRoles, BaseSizesAndOwnWeights) {
  const RoleCase cases[] = {
      {Role::largeTitle, 26, Weight::regular}, {Role::title, 22, Weight::regular},
      {Role::title2, 17, Weight::regular},     {Role::title3, 15, Weight::regular},
      {Role::headline, 13, Weight::bold},      {Role::body, 13, Weight::regular},
      {Role::callout, 12, Weight::regular},    {Role::subheadline, 11, Weight::regular},
      {Role::footnote, 10, Weight::regular},   {Role::caption, 10, Weight::regular},
      {Role::caption2, 10, Weight::medium},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.role));
    const AppFont& shared = AppFont::ofRole(c.role);
    // Compares addresses, not values: ofRole must return a reference to the same object on
    // repeated calls.
    EXPECT_EQ(&shared, &AppFont::ofRole(c.role)) << "one shared value per role";
    EXPECT_TRUE(shared.size.isRole);
    EXPECT_EQ(shared.size.role, c.role);
    // The shared value leaves its weight empty, and resolvedWeight supplies the role's own:
    // headline has no weight set yet resolves to bold.
    EXPECT_FALSE(shared.weight.has_value());
    EXPECT_FALSE(shared.design.has_value());
    EXPECT_FALSE(shared.isItalic);
    EXPECT_FALSE(shared.isMonospacedDigit);
    EXPECT_DOUBLE_EQ(shared.pointSize(1.0), c.base);
    EXPECT_EQ(shared.resolvedWeight(), c.weight);
  }
  EXPECT_EQ(&AppFont::headline(), &AppFont::ofRole(Role::headline));
}

// One row of the scale table: points is the exact scaled size, pixels the whole number that ends
// up in the QFont.
struct ScaleCase {
  AppFont font;
  double scale;
  double points;
  Weight weight;
  int pixels;
};

// pointSize keeps the fraction and font rounds it to a whole pixel: body at 1.15 is 13 × 1.15 =
// 14.95 points and 15 px. The rows with 7.5 and 19.5 pin down that halves go up, to 8 and 20.
TEST(AppFontRoles, SizesWeightsAndScaleTable) {
  const ScaleCase cases[] = {
      {AppFont::body(), 1.0, 13, Weight::regular, 13},
      {AppFont::body(), 1.15, 14.95, Weight::regular, 15},
      {AppFont::headline(), 2.0, 26, Weight::bold, 26},
      {AppFont::headline().withWeight(Weight::regular), 1.0, 13, Weight::regular, 13},  // a set weight wins
      {AppFont::caption2(), 0.75, 7.5, Weight::medium, 8},
      {AppFont::caption2().withWeight(Weight::bold), 1.0, 10, Weight::bold, 10},
      {AppFont::points(40), 1.0, 40, Weight::regular, 40},  // a fixed size takes regular when none is set
      {AppFont::points(15, Weight::semibold), 1.3, 19.5, Weight::semibold, 20},  // fixed sizes scale too
      {AppFont::points(5), 0.75, 3.75, Weight::regular, 4},
      {AppFont::largeTitle(), 1.5, 39, Weight::regular, 39},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.points << " at " << c.scale);
    // A tolerance is needed because products such as 13 × 1.15 have no exact binary form.
    EXPECT_NEAR(c.font.pointSize(c.scale), c.points, 1e-9);
    EXPECT_EQ(c.font.resolvedWeight(), c.weight);
    const QFont f = c.font.font(c.scale);
    EXPECT_EQ(f.pixelSize(), c.pixels);
  }
}

TEST(AppFontRoles, CopiesChangeOnlyTheirFieldAndResolveDesignAndItalic) {
  const AppFont mono = AppFont::subheadline().monospaced();
  EXPECT_EQ(AppFont::subheadline().design, std::nullopt) << "the shared value is untouched";
  EXPECT_EQ(mono.design, AppFont::Design::monospaced);
  EXPECT_EQ(mono.size, AppFont::subheadline().size);

  const QFont fixed = mono.font(1.0);
  // QFontInfo describes the face that was actually matched, so this depends on the installed fonts
  // and not merely on what the QFont requests.
  EXPECT_TRUE(QFontInfo(fixed).fixedPitch()) << fixed.family().toStdString();
  EXPECT_FALSE(fixed.italic());
  EXPECT_TRUE(AppFont::body().italic().font(1.0).italic());
  EXPECT_EQ(AppFont::caption().withWeight(Weight::semibold).font(1.0).weight(), QFont::DemiBold);
  EXPECT_EQ(AppFont::headline().font(1.0).weight(), QFont::Bold);
  EXPECT_TRUE(AppFont::caption().monospacedDigits().isMonospacedDigit);
}

// Set in a child run of this program whose fontconfig hands the "monospace" alias to a proportional face, as an
// installed package may do.
constexpr const char* kProportionalMonospaceVariable = "ORVEK_TEST_PROPORTIONAL_MONOSPACE";

TEST(AppFontMonospaceChild, AliasIsProportionalButTheRoleIsFixedPitch) {
  // In an ordinary run the variable is unset and the test passes without checking anything; its
  // expectations count only in the child process.
  if (!std::getenv(kProportionalMonospaceVariable)) return;
  // The set-up took effect: the generic alias and the system fixed font resolve to a face that is not fixed-pitch.
  QFont alias(QStringLiteral("monospace"));
  alias.setStyleHint(QFont::Monospace);
  // Guards against an empty result: if the alias were still fixed-pitch, the check on the role
  // below would prove nothing about the override.
  EXPECT_FALSE(QFontInfo(alias).fixedPitch()) << QFontInfo(alias).family().toStdString();
  EXPECT_FALSE(QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).fixedPitch());
  const QFont mono = AppFont::body().monospaced().font(1.0);
  EXPECT_TRUE(QFontInfo(mono).fixedPitch()) << QFontInfo(mono).family().toStdString();
}

// Whatever else is installed, the monospaced role resolves to a fixed-pitch face: run the role test again in a child
// whose fontconfig configuration (the system one plus a rule) puts a proportional family first for "monospace".
TEST(AppFontRoles, MonospacedRoleStaysFixedPitchWhenMonospaceAliasIsProportional) {
  // Holds the configuration and the font cache. It must outlive the child, which it does because
  // the test waits for the child before leaving this scope.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("cache")));
  const QString config = dir.filePath(QStringLiteral("fonts.conf"));
  QFile file(config);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The rule prepends DejaVu Sans with strong binding, so it outranks the other families for
  // "monospace". Deleting the spacing property matters too: a request for fixed spacing could
  // still steer the match to a fixed-pitch face.
  file.write(QStringLiteral(R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <cachedir>%1</cachedir>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <match target="pattern">
    <test qual="any" name="family"><string>monospace</string></test>
    <edit name="family" mode="prepend" binding="strong"><string>DejaVu Sans</string></edit>
    <edit name="spacing" mode="delete"/>
  </match>
</fontconfig>
)")
                 .arg(dir.filePath(QStringLiteral("cache")))
                 .toUtf8());
  // Closing flushes the buffered text, so the child finds a complete configuration when it starts.
  file.close();

  QProcess child;
  // Starts from this process's environment so that the child keeps settings such as the display;
  // the two insertions are the only differences.
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("FONTCONFIG_FILE"), config);
  env.insert(QString::fromLatin1(kProportionalMonospaceVariable), QStringLiteral("1"));
  child.setProcessEnvironment(env);
  // Merges standard error into the output, so the failure messages below show everything the child
  // printed.
  child.setProcessChannelMode(QProcess::MergedChannels);
  // The filter names the set-up check and the role test but not this test, so the child does not
  // start another child. Renaming either test means changing its name here as well.
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=AppFontMonospaceChild.AliasIsProportionalButTheRoleIsFixedPitch:"
                              "AppFontRoles.CopiesChangeOnlyTheirFieldAndResolveDesignAndItalic")});
  ASSERT_TRUE(child.waitForFinished(60000));
  const std::string output = child.readAll().toStdString();
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
  EXPECT_EQ(child.exitCode(), 0) << output;
  // An exit code of 0 is not enough, since a filter that matches no test can also end that way.
  // The count proves that both named tests ran.
  EXPECT_NE(output.find("[  PASSED  ] 2 tests"), std::string::npos) << output;
}

TEST(AppFontRoles, XHeightGrowsWithScaleAndIgnoresItalic) {
  const double base = AppFont::body().xHeight(1.0);
  EXPECT_GT(base, 3.0);
  EXPECT_LT(base, 13.0);
  // Doubling the scale should double the x-height; 5 percent of the base is allowed for
  // differences in measurement between sizes.
  EXPECT_NEAR(AppFont::body().xHeight(2.0), 2 * base, 0.05 * base);
  EXPECT_DOUBLE_EQ(AppFont::body().italic().monospacedDigits().xHeight(1.0), base);
  // At 1.1 the body font is 14.3 points; rounding the scale to 1 would give the base height again
  // and fail here.
  EXPECT_GT(AppFont::body().xHeight(1.1), base) << "fractional scales are measured, not rounded";
}

// Positive finite values are clamped to 0.75 through 2.0, so 0.5 becomes 0.75 and 3.0 becomes 2.0.
// Zero, negatives, infinity and NaN become 1.0 instead. The smallest denormal marks the border:
// barely above zero, it is clamped to 0.75 and not replaced.
TEST(AppTextScaleValues, EffectiveScaleClampsAndReplacesNonsense) {
  const struct {
    double stored;
    double effective;
  } cases[] = {
      {1.0, 1.0},  {0.9, 0.9},  {0.5, 0.75}, {3.0, 2.0},  {2.0, 2.0},  {0.75, 0.75}, {0.0, 1.0},
      {-1.0, 1.0}, {std::numeric_limits<double>::infinity(), 1.0},    {std::nan(""), 1.0},
      {std::numeric_limits<double>::denorm_min(), 0.75},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(orvek::effectiveTextScale(c.stored), c.effective) << c.stored;
}

// Googletest builds a new fixture for each test, so no stored scale carries over. The scratch
// defaults are destroyed after the test body, and thus after the windows and roots that use them.
class AppTextScaleRootWidget : public testing::Test {
 protected:
  testsupport::ScratchDefaults scratch;
};

TEST_F(AppTextScaleRootWidget, WidgetsFollowTheStoredScaleOfTheirWindow) {
  auto& defaults = scratch.defaults();
  defaults.set(orvek::kAppTextScaleKey, 1.5);
  QWidget window;
  auto* root = new orvek::AppTextScaleRoot(&window, defaults);
  // The stored scale is in place as soon as the root is constructed, before any events run.
  EXPECT_DOUBLE_EQ(root->scale.peek(), 1.5);

  // The font is set before the label joins the window: it picks up the window's scale when it does.
  auto* label = new QLabel(QStringLiteral("Title"));
  orvek::setAppFont(label, AppFont::headline());
  // With no window there is no root, so the font is set at scale 1.
  EXPECT_EQ(label->font().pixelSize(), 13);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(label);
  // The lookup and the scale are expected to be right directly after the label joins the window;
  // the font is read after the pending events.
  EXPECT_EQ(orvek::AppTextScaleRoot::of(label), root);
  EXPECT_DOUBLE_EQ(orvek::appTextScale(label), 1.5);
  testsupport::pumpPending();
  EXPECT_EQ(label->font().pixelSize(), 20);  // 13 × 1.5 = 19.5
  EXPECT_EQ(label->font().weight(), QFont::Bold);

  defaults.set(orvek::kAppTextScaleKey, 2.5);  // stored out of range: the effective scale is 2.0
  testsupport::pumpPending();
  EXPECT_DOUBLE_EQ(root->scale.peek(), 2.0);
  EXPECT_EQ(label->font().pixelSize(), 26);

  // Without a stored value the scale returns to 1, and the headline to 13 px.
  defaults.removeObject(orvek::kAppTextScaleKey);
  testsupport::pumpPending();
  EXPECT_EQ(label->font().pixelSize(), 13);

  orvek::setAppFont(label, AppFont::caption());
  // Setting a font on a widget already in the window takes effect at once, with no events run in
  // between.
  EXPECT_EQ(label->font().pixelSize(), 10);
  orvek::setAppFont(label, std::nullopt);
  // Clearing the app font also clears Qt's mark of an explicitly set font, so the label inherits
  // its font again.
  EXPECT_FALSE(label->testAttribute(Qt::WA_SetFont));
}

// The two roots read separate defaults with different scales, so the body font's pixel size tells
// which root is in force: 20 px under the first, 26 px under the second.
TEST_F(AppTextScaleRootWidget, AWidgetMovedUnderAnotherRootFollowsThatRoot) {
  auto& defaults = scratch.defaults();
  defaults.set(orvek::kAppTextScaleKey, 1.5);
  testsupport::ScratchDefaults otherScratch;
  auto& otherDefaults = otherScratch.defaults();
  otherDefaults.set(orvek::kAppTextScaleKey, 2.0);
  QWidget first;
  QWidget second;
  auto* firstRoot = new orvek::AppTextScaleRoot(&first, defaults);
  auto* secondRoot = new orvek::AppTextScaleRoot(&second, otherDefaults);
  auto* panel = new QWidget(&first);
  auto* label = new QLabel(QStringLiteral("Title"), panel);
  orvek::setAppFont(label, AppFont::body());
  EXPECT_EQ(orvek::AppTextScaleRoot::of(label), firstRoot);
  EXPECT_EQ(label->font().pixelSize(), 20);  // 13 × 1.5 = 19.5

  // The label itself moves to the other window: its font follows that window's scale.
  label->setParent(&second);
  EXPECT_EQ(orvek::AppTextScaleRoot::of(label), secondRoot);
  testsupport::pumpPending();
  EXPECT_EQ(label->font().pixelSize(), 26);

  // Its ancestor moves instead: the label belongs to the root of the window it is now in.
  label->setParent(panel);
  EXPECT_EQ(orvek::AppTextScaleRoot::of(label), firstRoot);
  panel->setParent(&second);
  // The label's own parent has not changed, only its ancestor's, so a root remembered from the
  // label's last move would be wrong here. No events run before the lookup.
  EXPECT_EQ(orvek::AppTextScaleRoot::of(label), secondRoot);
  EXPECT_DOUBLE_EQ(orvek::appTextScale(label), 2.0);

  // A root put under a window's child applies to that part of the window; gone, the window's root applies again.
  auto* inner = new orvek::AppTextScaleRoot(panel, defaults);
  // The nearest root going up from the widget wins, while the window itself still finds its own
  // root.
  EXPECT_EQ(orvek::AppTextScaleRoot::of(label), inner);
  EXPECT_EQ(orvek::AppTextScaleRoot::of(&second), secondRoot);
  delete inner;
  EXPECT_EQ(orvek::AppTextScaleRoot::of(label), secondRoot);

  // A window's root goes with the window's other children: its widgets fall back to scale 1.
  panel->setParent(nullptr);
  delete secondRoot;
  label->setParent(&second);
  // The window still exists but its root is gone, so the lookup gives null and the scale falls
  // back to 1.
  EXPECT_EQ(orvek::AppTextScaleRoot::of(label), nullptr);
  EXPECT_DOUBLE_EQ(orvek::appTextScale(label), 1.0);
  delete panel;
}

// A missing root is a normal case: the label takes title2's unscaled 17 px.
TEST_F(AppTextScaleRootWidget, WithoutARootTheScaleIsOne) {
  QLabel label;
  EXPECT_EQ(orvek::AppTextScaleRoot::of(&label), nullptr);
  EXPECT_DOUBLE_EQ(orvek::appTextScale(&label), 1.0);
  orvek::setAppFont(&label, AppFont::title2());
  EXPECT_EQ(label.font().pixelSize(), 17);
}

}  // namespace
