/*
 * Turns symbol names into coloured SVG text, pixmaps, icons and label pictures. A name is looked
 * up in a sorted table for its file, the file's raw text comes from a process-wide store, and
 * svg() writes the colour into a copy, from which pixmaps are drawn through Qt's pixmap cache on
 * the GUI thread. Icons made with a colour keep it, while those made without one, and labels given
 * to showSymbol(), follow the application palette. The store is used under its mutex, which
 * directory() takes itself, so that must be called with the mutex free.
 */
#include "App/Look/Icons.h"

#include "Platform/Logging.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtCore/QSet>
#include <QtCore/QThread>
#include <QtGui/QColor>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QIconEngine>
#include <QtGui/QPainter>
#include <QtGui/QPalette>
#include <QtGui/QPixmap>
#include <QtGui/QPixmapCache>
#include <QtSvg/QSvgRenderer>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <array>
#include <memory>

#ifndef ORVEK_LUCIDE_SOURCE_DIR
#define ORVEK_LUCIDE_SOURCE_DIR ""
#endif

namespace orvek::Icons {

namespace {

// Sorted by symbol name (a test checks the order and that every file exists).
constexpr std::array kTable = {
    Entry{"antenna.radiowaves.left.and.right", "radio-tower", false},
    Entry{"apple.terminal", "square-terminal", false},
    Entry{"archivebox", "archive", false},
    Entry{"archivebox.fill", "archive", false},
    Entry{"arrow.clockwise", "rotate-cw", false},
    Entry{"arrow.counterclockwise", "rotate-ccw", false},
    Entry{"arrow.down.circle", "circle-arrow-down", false},
    Entry{"arrow.down.left", "arrow-down-left", false},
    Entry{"arrow.down.right.and.arrow.up.left", "minimize-2", false},
    Entry{"arrow.right", "arrow-right", false},
    Entry{"arrow.right.circle.fill", "circle-arrow-right", false},
    Entry{"arrow.triangle.2.circlepath", "refresh-cw", false},
    Entry{"arrow.triangle.branch", "git-branch", false},
    Entry{"arrow.triangle.merge", "git-merge", false},
    Entry{"arrow.turn.down.right", "corner-down-right", false},
    Entry{"arrow.up", "arrow-up", false},
    Entry{"arrow.up.and.down", "arrow-up-down", false},
    Entry{"arrow.up.and.down.text.horizontal", "arrow-up-down", false},
    Entry{"arrow.up.circle", "circle-arrow-up", false},
    Entry{"arrow.up.circle.fill", "circle-arrow-up", false},
    Entry{"arrow.up.forward.app", "square-arrow-out-up-right", false},
    Entry{"arrow.up.forward.square", "square-arrow-out-up-right", false},
    Entry{"arrow.up.left.and.arrow.down.right", "maximize-2", false},
    Entry{"arrow.up.right.square", "square-arrow-out-up-right", false},
    Entry{"arrow.up.to.line", "arrow-up-to-line", false},
    Entry{"arrow.uturn.backward", "undo-2", false},
    Entry{"arrowtriangle.down.fill", "chevron-down", false},
    Entry{"bell", "bell", false},
    Entry{"bell.slash", "bell-off", false},
    Entry{"bolt", "zap", false},
    Entry{"bolt.circle", "zap", false},
    Entry{"bolt.circle.fill", "zap", true},
    Entry{"bolt.fill", "zap", true},
    Entry{"bolt.horizontal.circle", "activity", false},
    Entry{"brain", "brain", false},
    Entry{"bubble.left", "message-square", false},
    Entry{"bubble.left.and.bubble.right", "messages-square", false},
    Entry{"bubble.left.and.bubble.right.fill", "messages-square", false},
    Entry{"bubble.left.and.text.bubble.right", "messages-square", false},
    Entry{"bubble.left.slash", "message-square-off", false},
    Entry{"calendar", "calendar", false},
    Entry{"camera", "camera", false},
    Entry{"checkmark", "check", false},
    Entry{"checkmark.circle", "circle-check", false},
    Entry{"checkmark.circle.fill", "circle-check", false},
    Entry{"checkmark.seal", "badge-check", false},
    Entry{"checkmark.shield.fill", "shield-check", false},
    Entry{"checkmark.square", "square-check", false},
    Entry{"checkmark.square.fill", "square-check", false},
    Entry{"chevron.backward", "chevron-left", false},
    Entry{"chevron.down", "chevron-down", false},
    Entry{"chevron.down.2", "chevrons-down", false},
    Entry{"chevron.left", "chevron-left", false},
    Entry{"chevron.right", "chevron-right", false},
    Entry{"chevron.right.2", "chevrons-right", false},
    Entry{"chevron.up", "chevron-up", false},
    Entry{"chevron.up.2", "chevrons-up", false},
    Entry{"chevron.up.chevron.down", "chevrons-up-down", false},
    Entry{"circle", "circle", false},
    Entry{"circle.dashed", "circle-dashed", false},
    Entry{"circle.dotted", "circle-dashed", false},
    Entry{"circle.fill", "circle", true},
    Entry{"circle.inset.filled", "circle-dot", false},
    Entry{"clock", "clock", false},
    Entry{"clock.arrow.circlepath", "history", false},
    Entry{"cpu", "cpu", false},
    Entry{"creditcard", "credit-card", false},
    Entry{"cube", "box", false},
    Entry{"custom.git.graph", "git-graph", false},
    Entry{"desktopcomputer", "monitor", false},
    Entry{"doc", "file", false},
    Entry{"doc.on.doc", "copy", false},
    Entry{"doc.richtext", "file-text", false},
    Entry{"doc.text", "file-text", false},
    Entry{"dot.radiowaves.left.and.right", "radio", false},
    Entry{"ellipsis.circle", "circle-ellipsis", false},
    Entry{"envelope", "mail", false},
    Entry{"envelope.badge", "mail-dot", false},
    Entry{"equal.circle", "circle-equal", false},
    Entry{"exclamationmark.arrow.circlepath", "refresh-ccw-dot", false},
    Entry{"exclamationmark.bubble", "message-circle-warning", false},
    Entry{"exclamationmark.circle.fill", "circle-alert", false},
    Entry{"exclamationmark.shield.fill", "shield-alert", false},
    Entry{"exclamationmark.triangle", "triangle-alert", false},
    Entry{"exclamationmark.triangle.fill", "triangle-alert", false},
    Entry{"externaldrive", "hard-drive", false},
    Entry{"eye", "eye", false},
    Entry{"film", "film", false},
    Entry{"flame", "flame", false},
    Entry{"flame.fill", "flame", true},
    Entry{"folder", "folder", false},
    Entry{"folder.badge.plus", "folder-plus", false},
    Entry{"folder.badge.questionmark", "folder-search", false},
    Entry{"gauge.medium", "gauge", false},
    Entry{"gearshape", "settings", false},
    Entry{"gearshape.2.fill", "cog", false},
    Entry{"gearshape.fill", "settings", false},
    Entry{"globe", "globe", false},
    Entry{"hand.raised", "hand", false},
    Entry{"hourglass", "hourglass", false},
    Entry{"house", "house", false},
    Entry{"info.circle", "info", false},
    Entry{"internaldrive", "hard-drive", false},
    Entry{"ladybug", "bug", false},
    Entry{"line.3.horizontal", "menu", false},
    Entry{"line.3.horizontal.decrease", "list-filter", false},
    Entry{"link", "link", false},
    Entry{"list.bullet", "list", false},
    Entry{"list.bullet.indent", "list-indent-increase", false},
    Entry{"lock.shield", "shield-check", false},
    Entry{"lock.shield.fill", "shield-lock", false},
    Entry{"macwindow", "app-window-mac", false},
    Entry{"macwindow.badge.plus", "app-window-plus", false},
    Entry{"magnifyingglass", "search", false},
    Entry{"mic", "mic", false},
    Entry{"mic.fill", "mic", false},
    Entry{"mic.slash.fill", "mic-off", false},
    Entry{"minus.circle.fill", "circle-minus", false},
    Entry{"minus.magnifyingglass", "zoom-out", false},
    Entry{"moon.zzz", "moon", false},
    Entry{"network", "network", false},
    Entry{"number", "hash", false},
    Entry{"paperclip", "paperclip", false},
    Entry{"paperplane.fill", "send", false},
    Entry{"pause.circle", "circle-pause", false},
    Entry{"pause.circle.fill", "circle-pause", false},
    Entry{"pause.fill", "pause", true},
    Entry{"pencil", "pencil", false},
    Entry{"pencil.circle.fill", "pencil", false},
    Entry{"person.2", "users", false},
    Entry{"person.2.circle", "users", false},
    Entry{"person.2.fill", "users", false},
    Entry{"person.badge.key.fill", "user-key", false},
    Entry{"person.badge.plus", "user-plus", false},
    Entry{"person.circle", "circle-user", false},
    Entry{"person.crop.circle", "circle-user-round", false},
    Entry{"person.crop.circle.badge.exclamationmark", "user-exclamation-point", false},
    Entry{"person.crop.circle.badge.questionmark", "circle-user", false},
    Entry{"person.fill", "user", false},
    Entry{"phone", "phone", false},
    Entry{"phone.down.fill", "phone-off", false},
    Entry{"phone.fill", "phone", false},
    Entry{"photo", "image", false},
    Entry{"photo.badge.exclamationmark", "image-off", false},
    Entry{"photo.on.rectangle", "images", false},
    Entry{"pin", "pin", false},
    Entry{"pin.fill", "pin", false},
    Entry{"pin.slash", "pin-off", false},
    Entry{"play.circle", "circle-play", false},
    Entry{"play.circle.fill", "circle-play", false},
    Entry{"play.fill", "play", true},
    Entry{"plus", "plus", false},
    Entry{"plus.bubble", "message-square-plus", false},
    Entry{"plus.circle", "circle-plus", false},
    Entry{"plus.circle.fill", "circle-plus", false},
    Entry{"plus.forwardslash.minus", "diff", false},
    Entry{"plus.magnifyingglass", "zoom-in", false},
    Entry{"plus.square.on.square", "copy-plus", false},
    Entry{"point.3.connected.trianglepath.dotted", "waypoints", false},
    Entry{"puzzlepiece.extension", "puzzle", false},
    Entry{"questionmark.circle", "circle-question-mark", false},
    Entry{"record.circle", "circle-dot", false},
    Entry{"rectangle", "rectangle-horizontal", false},
    Entry{"rectangle.compress.vertical", "fold-vertical", false},
    Entry{"rectangle.expand.vertical", "unfold-vertical", false},
    Entry{"rectangle.grid.1x2", "rows-2", false},
    Entry{"rectangle.portrait", "rectangle-vertical", false},
    Entry{"rectangle.portrait.and.arrow.right", "log-out", false},
    Entry{"rectangle.portrait.on.rectangle.portrait", "copy", false},
    Entry{"rectangle.split.1x2", "rows-2", false},
    Entry{"rectangle.split.2x1", "columns-2", false},
    Entry{"return", "corner-down-left", false},
    Entry{"safari", "compass", false},
    Entry{"selection.pin.in.out", "pin", false},
    Entry{"server.rack", "server", false},
    Entry{"shuffle", "shuffle", false},
    Entry{"sidebar.left", "panel-left", false},
    Entry{"slash.circle", "circle-slash", false},
    Entry{"sparkles", "sparkles", false},
    Entry{"speaker.wave.3.fill", "volume-2", false},
    Entry{"square", "square", false},
    Entry{"square.and.arrow.down", "download", false},
    Entry{"square.and.arrow.up", "share", false},
    Entry{"square.and.pencil", "square-pen", false},
    Entry{"square.on.square", "copy", false},
    Entry{"square.stack.3d.down.right", "layers", false},
    Entry{"square.stack.3d.up", "layers", false},
    Entry{"star.fill", "star", true},
    Entry{"stop.circle", "circle-stop", false},
    Entry{"stop.fill", "square", true},
    Entry{"tag", "tag", false},
    Entry{"tag.fill", "tag", false},
    Entry{"terminal", "terminal", false},
    Entry{"text.alignleft", "text-align-start", false},
    Entry{"text.append", "list-plus", false},
    Entry{"text.bubble", "message-square-text", false},
    Entry{"text.bubble.fill", "message-square-text", false},
    Entry{"text.magnifyingglass", "text-search", false},
    Entry{"textformat", "type", false},
    Entry{"textformat.size", "a-large-small", false},
    Entry{"textformat.size.larger", "a-arrow-up", false},
    Entry{"textformat.size.smaller", "a-arrow-down", false},
    Entry{"trash", "trash-2", false},
    Entry{"tray.2", "inbox", false},
    Entry{"tray.and.arrow.up", "upload", false},
    Entry{"video", "video", false},
    Entry{"wand.and.stars", "wand-sparkles", false},
    Entry{"waveform", "audio-waveform", false},
    Entry{"waveform.circle", "audio-waveform", false},
    Entry{"waveform.path.ecg", "activity", false},
    Entry{"wifi.exclamationmark", "wifi-off", false},
    Entry{"wrench.and.screwdriver", "wrench", false},
    Entry{"xmark", "x", false},
    Entry{"xmark.circle", "circle-x", false},
    Entry{"xmark.circle.fill", "circle-x", false},
    Entry{"xmark.shield.fill", "shield-x", false},
};

// Tries the places in order and takes the first that exists: the folder beside the installed
// program, the one in the source tree named by ORVEK_SOURCE_DIR, then the one set at build time.
// Returns an empty string when none does, which callers read as having no icons.
QString findDirectory() {
  const QByteArray env = qgetenv("ORVEK_ICONS_DIR");
  // Taken as given, with no check that it exists and no falling back: a wrong path here leaves the
  // icons missing instead of quietly using another set.
  if (!env.isEmpty()) return QString::fromLocal8Bit(env);
  QStringList candidates;
  // The program's folder is known only through an application object, so before one exists this
  // place is left out.
  if (QCoreApplication::instance()) {
    const QString exe = QCoreApplication::applicationDirPath();
    candidates << exe + QStringLiteral("/../share/orvek/icons");
  }
  const QByteArray source = qgetenv("ORVEK_SOURCE_DIR");
  if (!source.isEmpty()) {
    candidates << QString::fromLocal8Bit(source) + QStringLiteral("/App/Resources/node_modules/lucide-static/icons");
  }
  candidates << QStringLiteral(ORVEK_LUCIDE_SOURCE_DIR);
  for (const QString& c : candidates) {
    // QDir takes an empty path as the current folder, which exists, so an empty candidate has to
    // be skipped first. The canonical path has no links or dots left, which gives the stored texts
    // one spelling of the folder.
    if (!c.isEmpty() && QDir(c).exists()) return QDir(c).canonicalPath();
  }
  return {};
}

const platform::Logger& iconLog() {
  static const platform::Logger log("icons");
  return log;
}

// Where the icons' files are and what was read of them, the same for every app of the process (any thread, under
// the mutex): the raw SVG text by file path (an empty string records a missing file), the symbols already warned
// about, and the icons folder last looked up with what the lookup depended on.
struct IconFolderLookup {
  QByteArray icons;
  QByteArray source;
  bool application = false;
  QString folder;
};
struct IconFiles {
  QMutex mutex;
  QHash<QString, QByteArray> texts;
  QSet<QString> warned;
  // Empty until the first lookup; a lookup that found no folder is kept too, with an empty path.
  std::optional<IconFolderLookup> lastLookup;
};
IconFiles& iconFiles() {
  static IconFiles files;
  return files;
}

QString iconPath(const QString& dir, const QString& file) {
  return dir + QLatin1Char('/') + file + QStringLiteral(".svg");
}

// The whole file, or nothing when it cannot be read.
QByteArray readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives an icon's raw text by file name without its ending, read from disk on the first request
// for a path and from the store after that. A missing or empty file is recorded as an empty text,
// so it is read and warned about once per path.
std::optional<QByteArray> readFile(const QString& file) {
  // Must come before the lock below: directory() takes the same mutex, which is not recursive, and
  // would block for ever.
  const QString dir = directory();
  const QString path = iconPath(dir, file);
  IconFiles& files = iconFiles();
  QMutexLocker lock(&files.mutex);
  auto& cache = files.texts;
  auto it = cache.find(path);
  if (it == cache.end()) {
    // With no folder the path would start at the root of the file system, so nothing is read, only
    // recorded. The path includes the folder, so once another folder is found its files are looked
    // for afresh.
    const QByteArray text = dir.isEmpty() ? QByteArray() : readText(path);
    if (text.isEmpty()) iconLog().warning("icon file missing: " + file.toStdString());
    it = cache.insert(path, text);
  }
  if (it->isEmpty()) return std::nullopt;
  // A QByteArray shares its data until written to, so this copy is cheap and stays valid after the
  // lock is released.
  return *it;
}

void warnUnknown(std::string_view symbol) {
  IconFiles& files = iconFiles();
  QMutexLocker lock(&files.mutex);
  const QString name = QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size()));
  if (files.warned.contains(name)) return;
  files.warned.insert(name);
  iconLog().warning("no icon for symbol " + std::string(symbol));
}

// Draws into size times dpr real pixels while the painter goes on counting in logical ones: 16 by
// 16 at a ratio of 2 makes a 32 by 32 pixmap, and a rectangle of 16 by 16 still covers it all.
QPixmap render(const QByteArray& svgText, QSize size, qreal dpr) {
  QPixmap pm(size * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QSvgRenderer renderer(svgText);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
  return pm;
}

// Drawn pixmaps, shared by every icon: a tool button asks its icon for a pixmap on each paint, and cards make their
// icons again whenever they show another conversation, while drawing an SVG costs far more than a lookup. The key is
// the SVG text itself, which carries the colour (so a palette or tint change never finds a pixmap of the old one),
// with the size and scale; the pixmap cache bounds the total. Pixmaps belong to the GUI thread, the cache too.
QString pixmapKey(const QByteArray& svgText) { return QStringLiteral("orvek-icon:") + QString::fromUtf8(svgText); }

QPixmap cachedRender(const QString& key, const QByteArray& svgText, QSize size, qreal dpr) {
  const auto* app = QCoreApplication::instance();
  // Away from the GUI thread, or with no application, the shared cache must not be touched, so the
  // drawing is made anew each time.
  if (!app || QThread::currentThread() != app->thread()) return render(svgText, size, dpr);
  // Size and ratio go in front of the SVG's key, for example 16x16@2/orvek-icon: and then the
  // text. The same symbol in another colour, size or ratio therefore has an entry of its own.
  const QString sized =
      QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height()) + QLatin1Char('@') +
      QString::number(dpr, 'g', 6) + QLatin1Char('/') + key;
  QPixmap pm;
  if (QPixmapCache::find(sized, &pm)) return pm;
  pm = render(svgText, size, dpr);
  QPixmapCache::insert(sized, pm);
  return pm;
}

// Draws the SVG once per size and scale (see the cache above); disabled icons are drawn at reduced opacity. The
// other modes and the states share the normal drawing.
class SvgIconEngine : public QIconEngine {
 public:
  // Takes two finished SVG texts with their colours already in them, and builds the cache keys
  // once here so that a paint does not convert the whole text again.
  SvgIconEngine(QByteArray normal, QByteArray disabled)
      : normal_(std::move(normal)), disabled_(std::move(disabled)), normalKey_(pixmapKey(normal_)),
        disabledKey_(pixmapKey(disabled_)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    QSvgRenderer renderer(mode == QIcon::Disabled ? disabled_ : normal_);
    renderer.render(painter, rect);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
    if (mode == QIcon::Disabled) return cachedRender(disabledKey_, disabled_, size, scale);
    return cachedRender(normalKey_, normal_, size, scale);
  }

  QIconEngine* clone() const override { return new SvgIconEngine(normal_, disabled_); }
  QString key() const override { return QStringLiteral("orvek-svg"); }

 private:
  // Members are initialised in this order, and the keys are made from the texts after these have
  // been moved in, so the texts must stay declared before the keys.
  QByteArray normal_;
  QByteArray disabled_;
  QString normalKey_;
  QString disabledKey_;
};

QColor defaultColor() {
  // Read from the application, not from a widget, so icons and labels agree on one colour; without
  // a GUI application there is no palette and black stands in.
  if (QGuiApplication::instance()) return QGuiApplication::palette().color(QPalette::WindowText);
  return QColor(Qt::black);
}

// A symbol in the application palette's text colour as it is when the icon is drawn, so an icon made before the
// appearance changed follows it (one made in the light palette stayed dark on dark).
class PaletteSvgIconEngine : public QIconEngine {
 public:
  explicit PaletteSvgIconEngine(std::string symbol) : symbol_(std::move(symbol)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    if (!follow()) return;
    engine_->paint(painter, rect, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    if (!follow()) return {};
    return engine_->scaledPixmap(size, mode, state, scale);
  }
  // The copy starts without a drawing engine and takes the palette's colour at its own first draw.
  QIconEngine* clone() const override { return new PaletteSvgIconEngine(symbol_); }
  QString key() const override { return QStringLiteral("orvek-svg-palette"); }

 private:
  // Makes the drawing engine again when the palette's text colour changed; false for an unknown symbol.
  bool follow() {
    const QColor now = defaultColor();
    // The usual case costs one colour comparison; the SVG texts are made again only for a new
    // colour.
    if (engine_ && now == color_) return true;
    auto normal = svg(symbol_, now);
    if (!normal) return false;
    QColor faded = now;
    // Scales the colour's own opacity: an opaque colour fades to 0.4, one at 0.5 to 0.2.
    faded.setAlphaF(now.alphaF() * 0.4f);
    auto disabled = svg(symbol_, faded);
    engine_ = std::make_unique<SvgIconEngine>(QByteArray::fromStdString(*normal),
                                              QByteArray::fromStdString(disabled.value_or(*normal)));
    color_ = now;
    return true;
  }

  std::string symbol_;
  QColor color_;
  std::unique_ptr<SvgIconEngine> engine_;
};

}  // namespace

std::span<const Entry> table() { return {kTable.data(), kTable.size()}; }

// Finds a symbol by binary search, so the name must match exactly, and a row put out of order in
// the table could be missed.
std::optional<Entry> entry(std::string_view symbol) {
  auto it = std::lower_bound(kTable.begin(), kTable.end(), symbol,
                             [](const Entry& e, std::string_view s) { return std::string_view(e.symbol) < s; });
  // The search gives the first row not below the name, which need not be the name itself: bell.x
  // lands on bolt and is refused here. A name after the last row lands on the end.
  if (it == kTable.end() || std::string_view(it->symbol) != symbol) return std::nullopt;
  return *it;
}

QString directory() {
  // Looked up again whenever what it depends on changed (tests point ORVEK_ICONS_DIR elsewhere), else taken from the
  // last lookup: each lookup's stat and realpath calls came with every icon drawn.
  IconFiles& files = iconFiles();
  // Taken before the lookup, so the folder is stored with the settings it was asked for under. The
  // application flag keeps a lookup made before the application object existed from being reused
  // afterwards.
  IconFolderLookup now{qgetenv("ORVEK_ICONS_DIR"), qgetenv("ORVEK_SOURCE_DIR"),
                       QCoreApplication::instance() != nullptr, {}};
  {
    QMutexLocker lock(&files.mutex);
    const auto& last = files.lastLookup;
    if (last && last->icons == now.icons && last->source == now.source && last->application == now.application) {
      return last->folder;
    }
  }
  // Done without the lock, as it goes to the disk. Two threads may look at the same time; each
  // returns its own result and the one stored later is kept.
  now.folder = findDirectory();
  QMutexLocker lock(&files.mutex);
  files.lastLookup = now;
  return now.folder;
}

// Fills the text store for the whole table in advance, so later icons find their files already
// read. The mutex is taken only briefly, for each check and each insert, so other threads can draw
// icons meanwhile.
void readFilesAhead() {
  const QString dir = directory();
  if (dir.isEmpty()) return;
  IconFiles& files = iconFiles();
  for (const Entry& e : table()) {
    const QString path = iconPath(dir, QString::fromLatin1(e.file));
    {
      QMutexLocker lock(&files.mutex);
      // Several symbols share a file, as doc.on.doc and square.on.square share copy; it is read
      // for the first and skipped for the others.
      if (files.texts.contains(path)) continue;
    }
    // Read outside the lock: a thread drawing an icon meanwhile reads its own file if it is not here yet.
    const QByteArray text = readText(path);
    // A missing file is recorded (and warned about) where an icon asks for it.
    if (text.isEmpty()) continue;
    QMutexLocker lock(&files.mutex);
    // Checked again because a drawing thread may have stored the same file between the two locks;
    // its entry stays.
    if (!files.texts.contains(path)) files.texts.insert(path, text);
  }
}

QString licenseText() {
  const QString dir = directory();
  if (dir.isEmpty()) return {};
  // The licence lies beside the icons folder, not in it: for lucide-static/icons this is
  // lucide-static/LICENSE. It is read from disk at each call.
  QFile f(dir + QStringLiteral("/../LICENSE"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// Writes a colour into a symbol's SVG text. Gives nothing both for a name the table lacks and for
// a file that cannot be read, each with a warning the first time.
std::optional<std::string> svg(std::string_view symbol, const QColor& color) {
  const auto e = entry(symbol);
  if (!e) {
    warnUnknown(symbol);
    return std::nullopt;
  }
  auto text = readFile(QString::fromLatin1(e->file));
  if (!text) return std::nullopt;
  // The colour's name leaves out its opacity, which goes into an attribute of its own. Opaque red
  // becomes stroke="#ff0000" stroke-opacity="1", and the same red faded for a disabled icon has
  // stroke-opacity="0.4".
  const QByteArray rgb = color.name(QColor::HexRgb).toLatin1();
  const QByteArray alpha = QByteArray::number(color.alphaF(), 'g', 3);
  // Shares the stored text until the first replacement, which makes a copy of its own, so the
  // store keeps the uncoloured original.
  QByteArray out = *text;
  // Matches this exact spelling wherever it stands in the text; a file that writes its colour
  // otherwise would keep it.
  out.replace("stroke=\"currentColor\"", "stroke=\"" + rgb + "\" stroke-opacity=\"" + alpha + "\"");
  // The symbols flame and flame.fill both use the file flame, and only the second has its shapes
  // filled here.
  if (e->filled) out.replace("fill=\"none\"", "fill=\"" + rgb + "\" fill-opacity=\"" + alpha + "\"");
  return out.toStdString();
}

// The size is in logical pixels and the picture is square; an unknown symbol gives a null pixmap.
QPixmap pixmap(std::string_view symbol, int size, const QColor& color) {
  auto text = svg(symbol, color);
  if (!text) return {};
  const qreal dpr = QGuiApplication::instance() ? qApp->devicePixelRatio() : 1.0;
  const QByteArray svgText = QByteArray::fromStdString(*text);
  return cachedRender(pixmapKey(svgText), svgText, QSize(size, size), dpr);
}

QIcon icon(std::string_view symbol, const QColor& color) {
  auto normal = svg(symbol, color);
  if (!normal) return {};
  QColor faded = color;
  faded.setAlphaF(color.alphaF() * 0.4f);
  auto disabled = svg(symbol, faded);
  return QIcon(new SvgIconEngine(QByteArray::fromStdString(*normal), QByteArray::fromStdString(*disabled)));
}

QIcon icon(std::string_view symbol) {
  // Only a test: an unknown symbol or missing file gives a null icon, which callers can see,
  // instead of an engine that draws nothing. The raw file is in the store afterwards.
  if (!svg(symbol, defaultColor())) return {};
  return QIcon(new PaletteSvgIconEngine(std::string(symbol)));
}

namespace {

// Draws a label's symbol again once its palette changed (deferred: the parents take a new palette in the same pass,
// in no fixed order, and the application's is the one read).
class SymbolKeeper : public QObject {
 public:
  // The label becomes the parent and deletes the keeper with itself, so label_ needs no check and
  // nobody else has to hold the keeper.
  SymbolKeeper(QLabel* label, std::string symbol, int size)
      : QObject(label), label_(label), symbol_(std::move(symbol)), size_(size) {
    label->installEventFilter(this);
    // Drawn at once, so the label has its picture, and the size that comes with it, before any
    // event arrives.
    draw();
  }

  // Only watches: it returns false in every case, so the label handles its events as usual. One
  // change of palette may bring several of these events, each queueing a draw; the first draws and
  // the rest end at the colour comparison.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (watched == label_ &&
        (type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange || type == QEvent::Show)) {
      // With the keeper as its context, a queued call is dropped if the keeper is deleted before
      // it runs.
      QMetaObject::invokeMethod(this, [this] { draw(); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  void draw() {
    const QColor now = defaultColor();
    if (drawn_ && now == color_) return;
    drawn_ = true;
    color_ = now;
    // An unknown symbol leaves the label with a null pixmap, and is not tried again until the
    // colour changes.
    label_->setPixmap(pixmap(symbol_, size_, now));
  }

  QLabel* label_;
  std::string symbol_;
  int size_;
  bool drawn_ = false;
  QColor color_;
};

}  // namespace

// Meant to be called once for a label: a second call adds another keeper, and the first goes on
// setting its own symbol whenever the colour changes.
void showSymbol(QLabel* label, std::string symbol, int size) { new SymbolKeeper(label, std::move(symbol), size); }

}  // namespace orvek::Icons
