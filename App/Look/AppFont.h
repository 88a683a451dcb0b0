#pragma once

// The app's typography: every text of every view takes its font from an `AppFont`, scaled by the app text scale.
//
//   setAppFont(titleLabel, AppFont::headline());                                  // 13 px bold at scale 1
//   setAppFont(countLabel, AppFont::caption().withDesign(AppFont::Design::monospaced).monospacedDigits());
//   setAppFont(iconLabel, AppFont::points(40));                                   // a fixed size, scaled too
//   QFont f = AppFont::body().font(1.3);                                          // resolve at a given scale
//
// A size is a text role (with its base size and own weight) or a fixed number of points; points are used as Qt
// device-independent pixels. `setAppFont` resolves the font at the window's app text scale (`appTextScale`, set by
// the window's `AppTextScaleRoot`, 1.0 when there is none) and keeps following it when the scale changes.
//
// This header is included by every view: keep it free of heavy includes.

#include <optional>

class QFont;
class QWidget;

namespace orvek {

struct AppFont {
  // Text roles, smallest index the largest text.
  enum class Role { largeTitle, title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };
  enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };
  enum class Design { standard, monospaced, rounded, serif };

  // A text role or a fixed number of points.
  struct Size {
    bool isRole = true;
    Role role = Role::body;
    double points = 0;

    static constexpr Size ofRole(Role r) { return Size{true, r, 0}; }
    static constexpr Size ofPoints(double p) { return Size{false, Role::body, p}; }
    friend constexpr bool operator==(const Size& a, const Size& b) {
      return a.isRole == b.isRole && (a.isRole ? a.role == b.role : a.points == b.points);
    }
  };

  Size size;
  std::optional<Weight> weight;
  std::optional<Design> design;
  bool isItalic = false;
  bool isMonospacedDigit = false;

  friend bool operator==(const AppFont&, const AppFont&) = default;

  // The shared value of each role (only the role set), made once on first use.
  static const AppFont& ofRole(Role role);
  static const AppFont& largeTitle() { return ofRole(Role::largeTitle); }
  static const AppFont& title() { return ofRole(Role::title); }
  static const AppFont& title2() { return ofRole(Role::title2); }
  static const AppFont& title3() { return ofRole(Role::title3); }
  static const AppFont& headline() { return ofRole(Role::headline); }
  static const AppFont& body() { return ofRole(Role::body); }
  static const AppFont& callout() { return ofRole(Role::callout); }
  static const AppFont& subheadline() { return ofRole(Role::subheadline); }
  static const AppFont& footnote() { return ofRole(Role::footnote); }
  static const AppFont& caption() { return ofRole(Role::caption); }
  static const AppFont& caption2() { return ofRole(Role::caption2); }

  // A fixed size in points, with an optional weight and design.
  static AppFont points(double points, std::optional<Weight> weight = std::nullopt,
                        std::optional<Design> design = std::nullopt) {
    return AppFont{Size::ofPoints(points), weight, design, false, false};
  }

  // Copies with one field changed.
  AppFont withWeight(Weight w) const {
    AppFont copy = *this;
    copy.weight = w;
    return copy;
  }
  AppFont withDesign(Design d) const {
    AppFont copy = *this;
    copy.design = d;
    return copy;
  }
  AppFont monospaced() const { return withDesign(Design::monospaced); }
  AppFont italic() const {
    AppFont copy = *this;
    copy.isItalic = true;
    return copy;
  }
  AppFont monospacedDigits() const {
    AppFont copy = *this;
    copy.isMonospacedDigit = true;
    return copy;
  }

  // Base size of a role in points at scale 1: largeTitle 26, title 22, title2 17, title3 15, headline 13, body 13,
  // callout 12, subheadline 11, footnote 10, caption 10, caption2 10.
  static double baseSize(Role role);
  // A role's own weight: bold for headline, medium for caption2, regular otherwise.
  static Weight roleWeight(Role role);

  // Size in points (device-independent pixels) at a text scale: the fixed points or the role's base size, times scale.
  double pointSize(double scale) const;
  // The weight drawn: the set weight, else the role's own weight (regular for a fixed size).
  Weight resolvedWeight() const;
  // The system font (the fixed-pitch system font for the monospaced design) at that size and weight, with the
  // design, italic and digit settings applied.
  QFont font(double scale) const;
  // The x-height in points of the system font this resolves to at a scale (italic and digits not considered).
  double xHeight(double scale) const;
};

// The app text scale of a stored setting value: clamped to 0.75...2.0, or 1.0 when it is not a finite number above 0.
double effectiveTextScale(double stored);

// The settings key of the app text scale.
inline constexpr const char* kAppTextScaleKey = "app.textScale";

// The app text scale that applies to a widget: that of the nearest `AppTextScaleRoot` up its parent chain, 1.0 when
// there is none. Reading it inside observation tracking records the root's scale.
double appTextScale(const QWidget* widget);

// Sets the widget's font (inherited by its children that set none) from `font` at the widget's app text scale, and
// again whenever that scale changes or the widget moves under another root. `std::nullopt` stops following and
// restores the inherited font.
void setAppFont(QWidget* widget, std::optional<AppFont> font);

}  // namespace orvek
