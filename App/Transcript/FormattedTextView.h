#pragma once

// FormattedText: the one view that draws message text.
//
//   auto* view = new orvek::FormattedTextView(text, cacheKey, orvek::AppFont::body(), caches);
//
// It draws fenced code, headings, paragraphs, quotes, bullet and ordered lists, tables, images and rules, with
// inline styling and links, reading every level of the parse from the Markdown caches under keys derived from the
// cache key (or the text). It never parses: a missing entry draws that part as plain text and asks the background
// repair for the whole text; when the repair lands the view draws again from the caches (inside an owner that gives
// a landing budget, as far as it goes, the rest left to the owner). A text set while another is
// drawn (a streamed reply's update) waits for its parse: the view keeps drawing what it drew, asks the repair for the
// newest text (one request at a time, so a fast stream never queues a parse per update), and draws the newest text
// whose parse has landed. Every drawn text is cut at 600 lines and 60000 characters and drawn in ten-line pieces with
// "Show all" for the rest.
//
// Links: only http, https and mailto links, the app's commit links and links to VM files ("sandbox:" and relative
// paths) are links; linkActivated reports them. A right-click or Ctrl-click on a link opens its action menu
// (ChatLink) acting through the link context; every other click passes through.

#include <QtCore/QDeadlineTimer>
#include <QtCore/QPointer>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

#include "App/Transcript/MarkdownImageView.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Look/AppFont.h"
#include "App/Markdown/MarkdownBlock.h"
#include "App/Transcript/ChatLink.h"

class QVBoxLayout;

namespace platform {
class ObservationRenderer;
}

namespace orvek {

class MarkdownCaches;
class ReevalCounters;
class SelectableTextView;
class TextLayoutsAhead;
struct MarkdownAttributedText;

// The main-thread time that the render a landing parse causes may take in the texts of an owner
// (FormattedTextView::setLandingBudget): asked as the render begins, and told what it took.
class FormattedTextLandingBudget : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  std::function<std::chrono::nanoseconds()> left;
  std::function<void(std::chrono::nanoseconds)> spent;
};

class FormattedTextView : public QWidget {
  Q_OBJECT

 public:
  // `counters`: where each render is counted (the app's ReevalCounters; none: not counted). `layoutsAhead`: where
  // the text pieces take layouts made ahead of them (a transcript's messages; none: each piece lays out its text).
  FormattedTextView(std::string text, std::optional<std::string> cacheKey, AppFont bodyFont,
                    MarkdownCaches& caches, QWidget* parent = nullptr, ReevalCounters* counters = nullptr,
                    std::shared_ptr<TextLayoutsAhead> layoutsAhead = nullptr);

  // The text drawn (a text set since, whose parse has not landed yet, is drawn once it lands).
  const std::string& text() const { return text_; }
  // Shows another text (its parses under `cacheKey`): blocks that draw the same as before are kept as they are.
  // Until the text's parse is in the caches the view keeps drawing the text it drew.
  void setText(std::string text, std::optional<std::string> cacheKey);
  // Whether a text set is waiting for its parse.
  bool awaitsParse() const { return waiting_.has_value(); }
  // Number of blocks drawn so far: built, or a grown paragraph drawn in its piece again (kept blocks are not).
  int blockBuilds() const { return blockBuilds_; }
  // Heading sizes are multiplied by it (1.0 at the standard body size).
  void setTypeScale(double scale);

  // The key of the whole text's parse: the cache key, or the text.
  std::string topKey() const;
  // Asks the background repair to parse the whole text (and, when queued, to draw again once it lands).
  void requestRepair();
  // Shows an attributed text in a piece, with what it gives a selection (and the link handling when it has links).
  void showAttributedText(SelectableTextView* piece, const MarkdownAttributedText& text, const QString& joiner);
  // One inline piece: the cached attributed text under its key, or the plain piece (and a repair request). `role`:
  // the kind of piece it is among the layouts made ahead (TextLayoutsAhead::Role). Made in `parent` (a widget is
  // cheaper to make in its parent than to move there).
  SelectableTextView* inlineText(const std::string& text, const std::string& parentKey, std::int64_t id,
                                 const QString& joiner, int role, QWidget* parent = nullptr);

  // Number of renders that drew so far (one that kept what was drawn while a parse is on its way is not counted).
  int renderCount() const { return renders_; }

  // Work ahead of need (a row built off the visible area): while one lives, a render stops making pieces once the
  // deadline has passed (it always makes the first piece it needs), and leaves empty stand-ins for the rest, so a
  // long text is built over several turns. Main thread; nested ones put the outer deadline back when they end.
  class BuildDeadline {
   public:
    explicit BuildDeadline(QDeadlineTimer deadline);
    ~BuildDeadline();
    BuildDeadline(const BuildDeadline&) = delete;
    BuildDeadline& operator=(const BuildDeadline&) = delete;

   private:
    std::optional<QDeadlineTimer> outer_;
  };
  // Pieces left as stand-ins by a render under a deadline. A stand-in draws nothing and takes no room: a text with
  // some is not to be shown or measured until they are built.
  int unbuiltPieces() const { return unbuilt_; }
  // The texts inside `owner` that something they draw from lands for (their parse, from the background repair) draw
  // it again in the render the landing causes only as far as the budget's time left goes (the first piece at least),
  // leaving stand-ins for the rest, which the owner makes over later turns (buildUnbuiltPieces), and tell the budget
  // what the render took. Elsewhere, and with a deadline of work ahead in force, that render makes the whole text.
  static void setLandingBudget(QWidget* owner, FormattedTextLandingBudget* budget);
  // Makes the pieces left as stand-ins (as many as the deadline in force lets, all without one); whether none is
  // left.
  bool buildUnbuiltPieces();
  // As the view is going away: discards its last piece, or its last group once that has none left (deleted later,
  // as a render discards them), so that a long text is taken apart over several rounds, each deleting about as many
  // widgets as it counts. The widgets discarded are returned (none once nothing is left).
  std::size_t discardLastPieces();

  // What Markdown images load with and how they open the viewer; takes effect at the next render.
  void setImageInputs(MarkdownImageInputs inputs);

  // What the link menu acts with (web host, open-URL action, tab actions).
  void setLinkContext(ChatLinkContext context) { linkContext_ = std::move(context); }
  // The link menu on screen, if any.
  QMenu* linkMenu() const { return linkMenu_; }

 Q_SIGNALS:
  // A link was clicked: an http, https or mailto URL, an "orvek-commit:" link or a VM file link.
  void linkActivated(const QString& url);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // One drawn piece of the content, top to bottom: the whole text unparsed, a code segment, a prose segment
  // unparsed, or one block of a prose segment. `complete`: built from the caches with nothing missing (a piece
  // that drew a fallback is built again on the next render).
  // Marks the last piece's widgets as static contents (and no longer the ones marked before).
  void markGrowingTail();
  std::vector<QPointer<QWidget>> tail_;

  struct Piece {
    enum class Kind { wholeText, code, proseText, block };
    Kind kind = Kind::wholeText;
    std::shared_ptr<const void> owner;  // keeps `text` or `block` alive
    const std::string* text = nullptr;
    const MarkdownBlock* block = nullptr;
    std::size_t segment = 0;
    std::int64_t index = 0;
    std::shared_ptr<const std::string> blocksKey;  // shared by the pieces of one segment
    bool complete = false;
    // An empty widget standing in for the piece until a later render makes it (FormattedTextView::BuildDeadline).
    bool standIn = false;
    // A list whose rows past the deadline are still to make (its box holds the rows before them).
    bool rowsLeft = false;
    QWidget* widget = nullptr;
    bool drawsSameAs(const Piece& other) const;
  };

  // A text with the key of its parses.
  struct Wanted {
    std::string text;
    std::optional<std::string> cacheKey;
    bool operator==(const Wanted&) const = default;
  };
  bool isParsed(const Wanted& wanted) const;
  // Asks the repair for the text's parse and makes this render depend on its landing; false when the repair refuses
  // (the parse landed moments ago and the caches dropped it since).
  bool askParse(const Wanted& wanted);
  // Takes the text as the one drawn from now on.
  void adopt(Wanted wanted);
  // While a set text waits for its parse: draws the newest text whose parse landed, keeps the request for the
  // newest one going, and answers whether the render keeps what is drawn.
  bool keepsDrawnWhileParsing();
  void render();
  // The render something the text draws from causes when it lands (not one the view asked for itself).
  void renderLanded();
  void renderFull();
  // The pieces of the text as the caches hold it now. The leading pieces that draw what the shown ones drew take
  // over their widgets (complete, in `kept`); a segment that reads as it did takes over its pieces without reading
  // its parse again, so a growing text costs the work of its changed tail.
  std::vector<Piece> planPieces(std::size_t& kept);
  // The key of a prose segment's blocks, counting its characters from the last counted line on.
  using Segments = std::shared_ptr<const FormattedTextSegments>;
  std::string segmentBlocksKey(const Segments& segments, std::size_t index);
  QWidget* buildPiece(Piece& piece, QWidget* parent);
  // Room above a piece in its column beyond the gap between pieces: a heading keeps a little more from what comes
  // before it.
  static int leadingGap(const Piece& piece);
  // A piece's link was clicked: it goes on when it is a link this text shows.
  void activatePieceLink(const QString& url);
  // The rows of a list's items from `from` on, added to its box. Under a build deadline a list that is a piece of
  // its own stops once the deadline has passed (after one row at least); the item it stopped at is returned (the
  // item count: none left).
  std::size_t addListRows(QWidget* box, const MarkdownBlock& block, const std::string& parentKey, std::int64_t index,
                          std::size_t from);
  // When `next` is the list `shown` drew with items changed or added after some that stayed: keeps those rows,
  // draws the rest into the shown box and hands it to `next`.
  bool regrowList(Piece& shown, Piece& next);
  // When only the last item of the list `shown` drew changed in `next`, and both draw it in one piece beside the same
  // marker: shows the new text in that piece (the rows are neither made nor deleted).
  bool regrowLastItem(QWidget* box, const Piece& shown, const Piece& next);
  // Shows in `piece` the grown `text` (inline piece `id` of the blocks under `blocksKey`) as parsed in the caches, and
  // lays out the shown parents at once; false, changing nothing, while its parse is not in the caches.
  bool showGrownText(SelectableTextView* piece, const std::string& blocksKey, std::int64_t id, const std::string& text);
  // When `next` is the paragraph `shown` drew in one text piece, with another text that still fits one piece: shows
  // the new text in that piece and hands it to `next` (the open tail of a streamed reply is laid out again, but its
  // widget is neither made nor deleted).
  bool regrowParagraph(Piece& shown, Piece& next);
  // When `next` is the table `shown` drew, with the same headers and rows changed or added after some that stayed:
  // keeps those rows' cells and draws the rest into the shown table (MarkdownTableView::regrow).
  bool regrowTable(Piece& shown, Piece& next);
  QWidget* plainFallback(const std::string& text, QWidget* parent);
  QWidget* codeBlock(const std::string& content, QWidget* parent);
  QWidget* block(const MarkdownBlock& block, const std::string& parentKey, std::int64_t index, QWidget* parent);
  QWidget* blockText(const std::string& text, const std::string& parentKey, std::int64_t id, const QString& joiner,
                     int role, QWidget* parent);

  std::string text_;
  std::optional<std::string> cacheKey_;
  // The newest text set, while its parse has not landed; the text whose parse was asked for and has not landed.
  std::optional<Wanted> waiting_;
  std::optional<Wanted> asked_;
  AppFont bodyFont_;
  MarkdownCaches& caches_;
  ReevalCounters* counters_;
  std::shared_ptr<TextLayoutsAhead> layoutsAhead_;
  double typeScale_ = 1.0;
  QLayout* contentLayout_ = nullptr;  // the groups of pieces
  std::vector<Piece> pieces_;
  // The segments the pieces were planned from (none: the whole text drew unparsed).
  Segments segments_;
  // The characters of a counted segment's text up to the end of its last line feed (a character never spans a line
  // feed, so the count of a text that starts with it goes on from there).
  struct CountedLines {
    Segments owner;
    const std::string* text = nullptr;
    std::size_t bytes = 0;
    std::size_t characters = 0;
  };
  CountedLines countedLines_;
  // The text was set to one that starts with the text shown before.
  bool grew_ = false;
  // A text was taken since the last render.
  bool adoptedSinceRender_ = false;
  // The column's groups of pieces, in order (piece i is in group i / the group size).
  std::vector<QWidget*> groups_;
  platform::ObservationRenderer* renderer_ = nullptr;
  // Inside render(), and whether it asked for the text's parse already.
  bool rendering_ = false;
  // While a render runs: the layouts it holds until it ends (see the .cpp), and showing a piece it added to a shown
  // parent now, as a later turn of the event queue would.
  class ShownLayoutsHold;
  ShownLayoutsHold* shownLayoutsHold_ = nullptr;
  void showAddedToShownParent(QWidget* widget, bool standIn = false);
  // Inside a render the view asked for itself (a text set).
  bool askedRender_ = false;
  bool repairAskedInRender_ = false;
  bool observedRepair_ = false;
  int renders_ = 0;
  int blockBuilds_ = 0;
  int repairRequests_ = 0;
  int unbuilt_ = 0;
  // Lists being added to (a list's rows may hold lists), and whether the last piece built was a list left with rows
  // still to make.
  int listDepth_ = 0;
  bool listRowsLeft_ = false;
  ChatLinkContext linkContext_;
  QPointer<QMenu> linkMenu_;
  MarkdownImageInputs imageInputs_;
};

// The formatted text of a card or line (compaction summary, hand-off, reasoning, messages between conversations):
// `text` in `bodyFont` at type scale 1 and the app text scale of where it is shown, its parses kept in the `caches`
// given (never another object) under `cacheKey`. A click on a link that may leave the app (http, https, mailto) goes
// to `openURL`, or without one to the desktop; other links do nothing here. The link menu opens with the same action.
FormattedTextView* makeFormattedText(std::string text, std::optional<std::string> cacheKey, MarkdownCaches& caches,
                                     AppFont bodyFont, QWidget* parent = nullptr, ReevalCounters* counters = nullptr,
                                     std::function<void(const QUrl&)> openURL = {});

// The (alt, source) of every image in the prose of a text, in order. Any thread.
std::vector<std::pair<std::string, std::string>> markdownImageReferences(const std::string& text);

}  // namespace orvek
