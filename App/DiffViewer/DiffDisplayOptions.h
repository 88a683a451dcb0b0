#pragma once

// The diff viewer's display settings and the two controls that edit them: the Options menu's section and the compact
// bar of the viewer's header. Both read and write the settings store, follow changes made anywhere, and keep no
// state of their own. Also the diff font size the controls edit: the stored raw value ("tolverDiff.fontSize", 0 or less when no
// size was chosen), the effective size, and the Smaller, Bigger and Default steps, which read the stored value when
// pressed and never leave 9 … 22 points. Main thread only.

#include <QtWidgets/QWidget>

#include <cstdint>
#include <optional>

#include "Platform/NotificationCenter.h"

namespace platform {
class UserDefaults;
}

class QMenu;
class QToolButton;

namespace orvek::DiffFontSize {

inline constexpr const char* storageKey = "tolverDiff.fontSize";
inline constexpr double minimum = 9;
inline constexpr double maximum = 22;
inline constexpr double standard = 12;

// A raw value above 0 limited to 9 … 22; 12 otherwise.
double effective(double raw);
// The sizes the steps store for a raw value.
double smallerThan(double raw);
double biggerThan(double raw);
// Writes the size limited to 9 … 22.
void set(platform::UserDefaults& store, double points);
void smaller(platform::UserDefaults& store);
void bigger(platform::UserDefaults& store);
void reset(platform::UserDefaults& store);

}  // namespace orvek::DiffFontSize

namespace orvek {

namespace DiffDisplaySettings {
inline constexpr const char* pageModeKey = "TolverDiffViewer.pageMode";
inline constexpr const char* collapseUnchangedKey = "TolverDiffViewer.collapseUnchanged";
// Page per file unless false is stored.
bool pageMode(const platform::UserDefaults& store);
bool collapseUnchanged(const platform::UserDefaults& store);
}  // namespace DiffDisplaySettings

// Fills the Options menu's display section: layout (when offered), render mode, collapse and viewed toggles, and
// the font-size buttons under "Font Size — N pt".
void fillDiffDisplayOptionsMenu(QMenu* menu, platform::UserDefaults& store, bool splitFits, bool offersLayout);

class DiffDisplayOptionsBar : public QWidget {
  Q_OBJECT
 public:
  explicit DiffDisplayOptionsBar(platform::UserDefaults& store, QWidget* parent = nullptr);
  ~DiffDisplayOptionsBar() override;

 private:
  void sync();

  platform::UserDefaults& store_;
  std::optional<platform::ObserverToken> observer_;
  QToolButton* split_ = nullptr;
  QToolButton* unified_ = nullptr;
  QToolButton* page_ = nullptr;
  QToolButton* scroll_ = nullptr;
  QToolButton* collapse_ = nullptr;
  QToolButton* viewed_ = nullptr;
  QToolButton* smaller_ = nullptr;
  QToolButton* bigger_ = nullptr;
};

}  // namespace orvek
