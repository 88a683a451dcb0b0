// A keystroke into the composer beside the same keystroke into a bare text editor, in an empty field and in one that
// holds a 10,000-line paste (goal: the composer at most 1.5 times the bare editor, under 16 ms). The two take turns
// key by key in one run, each followed by the same pump (posted events, the event loop, the composer model's deferred
// work on the virtual scheduler, and the paint of every widget the key marked dirty), so neither is measured on a
// warmer cache or a lighter loop. Times are the main thread's CPU time per key (the "ratio" counter is the composer's
// mean over the bare editor's) and its wall time beside it; a run whose keys did not all land in both fields, and in
// the composer's model, fails. And the "/model " menu recomputed with 500 ready models (goal: under 1 ms).
//
// And typing a long text fast into a new chat's composer in the conversation screen beside a bare text editor, in
// turns key for key: a key's main-thread time around the 250th and the 2,500th character, beside the time to lay the
// paragraph out once (BM_TypingLongText...).
//
// The widgets are real, on the offscreen platform.
//
// A paste: real text (the first 10,000 lines of the C and C++ headers under /usr/include) pasted with Ctrl+V from
// the clipboard into the composer and into the bare editor, taking turns, each field emptied before its paste and
// pumped after it; the "ratio" counter is the composer's main-thread time over the bare editor's. And a send: 200,000
// characters of the same headers pasted into the composer and sent with Return to an agent on 127.0.0.1 that takes
// it, the main thread driven until the send has ended; "longest_step_ms" is the longest main-thread step of the paste and of the send (an event handled,
// a turn of the model's main queue, or a timer fired), goal under 16 ms.
//
// And the sent message in the transcript: the same 200,000 characters pasted and sent from the composer into an open
// conversation of 200 messages, shown in the conversation screen's transcript list beside it, the main thread driven
// until the user's bubble is painted at the followed end of the list, then the agent's copy of the message (the sync
// echo) written to the cache and read by the model, driven until the bubble that replaces the sent one is painted;
// the longest main-thread step of each (goal under 16 ms) and the real time until each bubble was painted.

#include <benchmark/benchmark.h>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtGui/QClipboard>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>

#include <time.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "App/Composer/ComposerRow.h"
#include "App/Composer/ComposerRowView.h"
#include "App/Composer/ComposerTextEditor.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ComposerDrafts.h"
#include "App/Conversation/LocalDraftStore.h"
#include "App/Conversation/Views/Screen/ChannelTranscriptList.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/SignIn/DrevanKitNotificationBridge.h"
#include "App/Transcript/MessageGroupView.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "Platform/UserDefaults.h"
#include "Platform/Widgets/AppEventMonitors.h"
#include "ConversationBenchFixture.h"
#include "RealCorpus.h"
#include "TypedWords.h"
#include "TestSupport/LoopbackHttpServer.h"

using Clock = std::chrono::steady_clock;

namespace {

QString pastedText() {
  QString text;
  for (int i = 0; i < 10'000; ++i) text += QStringLiteral("line %1 of the pasted build log: ok\n").arg(i);
  return text;
}

// The composers' drafts store, over the suite a conversation screen of its own keeps its drafts in.
std::shared_ptr<orvek::LocalDraftStore> draftStore() {
  return std::make_shared<orvek::LocalDraftStore>(platform::UserDefaults::suite(orvek::composerDraftsSuiteName()));
}

double threadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The first header lines under /usr/include, joined with line feeds, until `lines` lines or `characters` characters.
QString headerText(std::size_t lines, qsizetype characters) {
  QString text;
  const auto& all = orvek::bench::headerLines();
  for (std::size_t i = 0; i < all.size() && i < lines && text.size() < characters; ++i) {
    text += QString::fromStdString(all[i]);
    text += u'\n';
  }
  if (text.size() > characters) text.truncate(characters);
  return text;
}

// The application, timing each event it handles at the top of the event loop: the longest main-thread step seen
// while `watching` is on (steps run outside the event loop are added by `step`).
class StepTimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_ > 0 || !watching) return QApplication::notify(receiver, event);
    ++depth_;
    const double start = threadSeconds();
    const bool handled = QApplication::notify(receiver, event);
    note(threadSeconds() - start);
    --depth_;
    return handled;
  }
  // Runs `work` as one step (the event-loop steps inside it are not counted apart).
  template <typename Work>
  void step(Work&& work) {
    ++depth_;
    const double start = threadSeconds();
    work();
    note(threadSeconds() - start);
    --depth_;
  }
  void note(double seconds) {
    if (watching) longest = std::max(longest, seconds);
  }
  bool watching = false;
  double longest = 0;

 private:
  int depth_ = 0;
};

StepTimedApplication* timedApp() { return static_cast<StepTimedApplication*>(QCoreApplication::instance()); }

// What one key costs: the main thread's CPU time and the wall time from the key event until the pump is done.
struct KeyCost {
  double cpu = 0;
  double wall = 0;
  std::int64_t keys = 0;
  void add(double c, double w) {
    cpu += c;
    wall += w;
    ++keys;
  }
  double meanCpuMs() const { return keys ? cpu / static_cast<double>(keys) * 1000 : 0; }
  double meanWallMs() const { return keys ? wall / static_cast<double>(keys) * 1000 : 0; }
};

// The one pump both fields get after a key.
void pump(benchfixture::ConversationCache& bench) {
  for (int round = 0; round < 2; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    bench.vs.runUntilIdle();
  }
}

template <typename Widget>
double typeOneKey(Widget* target, benchfixture::ConversationCache& bench, KeyCost& cost) {
  const double cpu0 = threadSeconds();
  const auto wall0 = Clock::now();
  QTest::keyClick(target, Qt::Key_A);
  pump(bench);
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  cost.add(threadSeconds() - cpu0, wall);
  return wall;
}

// Arguments: 1 for a field that holds the 10,000-line paste, 0 for an empty one.
void BM_KeystrokeComposerBesideBareEditor(benchmark::State& state) {
  const bool pasted = state.range(0) != 0;
  benchfixture::ConversationCache bench;
  auto model = orvek::ChannelViewModel::make("vm", std::string("http://127.0.0.1:9"), bench.api, bench.engine,
                                             std::string("open"), false, bench.services);
  orvek::AttachmentBucket bucket;
  orvek::ComposerMenuBridge menu;
  orvek::ComposerExpansion expansion;
  orvek::ComposerRow row(
      {.model = model, .drafts = draftStore(), .bucket = &bucket, .menu = &menu, .expansion = &expansion});
  orvek::ComposerRowView card(row);
  card.resize(700, 400);
  card.show();
  auto* editor = card.editor();

  // The bare editor draws the same font at the field's width and its tallest height (twelve lines), so the two
  // paint the same glyphs.
  QPlainTextEdit bare;
  bare.setFont(editor->font());
  bare.setFrameShape(QFrame::NoFrame);
  bare.resize(editor->width(), QFontMetrics(editor->font()).lineSpacing() * 12 + 8);
  bare.show();
  pump(bench);

  const QString start = pasted ? pastedText() : QString();
  if (pasted) {
    bare.setPlainText(start);
    editor->setPlainText(start);
  }
  bare.moveCursor(QTextCursor::End);
  editor->moveCursor(QTextCursor::End);
  bare.setFocus();
  editor->setFocus();
  pump(bench);

  // A few keys into each before timing, so the first paint of each field is no one's cost.
  KeyCost warmBare;
  KeyCost warmComposer;
  for (int i = 0; i < 5; ++i) {
    typeOneKey(&bare, bench, warmBare);
    typeOneKey(editor, bench, warmComposer);
    bench.vs.advance(platform::seconds(0.05));
  }

  KeyCost bareCost;
  KeyCost composerCost;
  for (auto _ : state) {
    typeOneKey(&bare, bench, bareCost);
    state.SetIterationTime(typeOneKey(editor, bench, composerCost));
    bench.vs.advance(platform::seconds(0.05));
  }

  // Every key landed in both fields, and the composer's model has the text the field shows.
  const auto typed = static_cast<qsizetype>(warmBare.keys + bareCost.keys);
  const QString expected = start + QString(typed, u'a');
  if (bare.toPlainText() != expected || editor->toPlainText() != expected ||
      row.fieldText() != expected.toStdString()) {
    state.SkipWithError("the keys did not all land in both fields");
    return;
  }
  state.counters["bare_cpu_ms"] = bareCost.meanCpuMs();
  state.counters["composer_cpu_ms"] = composerCost.meanCpuMs();
  state.counters["bare_wall_ms"] = bareCost.meanWallMs();
  state.counters["composer_wall_ms"] = composerCost.meanWallMs();
  if (bareCost.cpu > 0) state.counters["ratio"] = composerCost.cpu / bareCost.cpu;
}
BENCHMARK(BM_KeystrokeComposerBesideBareEditor)
    ->ArgName("pasted")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

struct ComposerFields {
  explicit ComposerFields(std::string agentURL = "http://127.0.0.1:9")
      : model(orvek::ChannelViewModel::make("vm", std::move(agentURL), bench.api, bench.engine, std::string("open"),
                                            false, bench.services)) {
    card.resize(700, 400);
    card.show();
    bare.setFont(card.editor()->font());
    bare.setFrameShape(QFrame::NoFrame);
    bare.resize(card.editor()->width(), QFontMetrics(card.editor()->font()).lineSpacing() * 12 + 8);
    bare.show();
    pump(bench);
  }
  benchfixture::ConversationCache bench;
  std::shared_ptr<orvek::ChannelViewModel> model;
  orvek::AttachmentBucket bucket;
  orvek::ComposerMenuBridge menu;
  orvek::ComposerExpansion expansion;
  orvek::ComposerRow row{
      {.model = model, .drafts = draftStore(), .bucket = &bucket, .menu = &menu, .expansion = &expansion}};
  orvek::ComposerRowView card{row};
  QPlainTextEdit bare;
};

// The characters a field holds.
int fieldLength(const QPlainTextEdit* field) { return field->document()->characterCount() - 1; }
int fieldLength(const orvek::ComposerTextEditor* field) { return field->length(); }

// Empties the field (outside the measure), then pastes the clipboard into it and pumps until the field holds the
// whole paste (the composer puts a long paste in over several turns); the main thread's CPU time.
template <typename Widget>
double pasteInto(Widget* field, benchfixture::ConversationCache& bench, qsizetype characters) {
  field->clear();
  pump(bench);
  field->setFocus();
  const double cpu0 = threadSeconds();
  QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  do {
    pump(bench);
  } while (fieldLength(field) < characters && Clock::now() < deadline);
  return threadSeconds() - cpu0;
}

// Typing a long text fast into a new chat's composer in the conversation screen (the screen as the app builds it,
// with its input bar, menus and draft saving, and another conversation's transcript open, whose keys watch every key
// typed), beside a bare text editor, key for key in turns, 2 ms apart on the
// model's clock: 2,500 characters of words into one paragraph, left-to-right (English) or right-to-left (Hebrew),
// or (pasted) after a 10,000-line paste. The main thread's CPU time a key (the key's events, then the pump both
// fields get) around the 250th and around the 2,500th character typed; a keystroke's cost should not grow with the
// text typed before it ("growth": the composer's cost at 2,500 over its cost at 250, beside the bare editor's). Beside
// them the time to lay the paragraph out whole once, which every change to it costs in a field on the text layout
// ("layout_250_ms", "layout_2500_ms"), and the growth of what the composer spends on a key beyond that layout
// ("growth_beyond_layout": its own work per key, which should stay flat). And the composer's key split in two: the
// key's own events, in which the field's document lays the paragraph out again ("composer_key_event_250_ms",
// "composer_key_event_2500_ms"), and the pump after them (the paint and the row's deferred work).
//
// Arguments: 0 English, 1 Hebrew, 2 English after a 10,000-line paste.

// The main thread's time to lay out a paragraph whole, as the text layout lays it out after any change to it: shaped
// anew and broken into lines `width` wide. Each keystroke in a paragraph costs at least this much in any field built
// on the text layout, the bare editor included.
double layoutTime(const QString& text, const QFont& font, const QTextOption& option, qreal width) {
  const double cpu0 = threadSeconds();
  benchmark::DoNotOptimize(orvek::bench::wholeLayout(text, font, option, width));
  return threadSeconds() - cpu0;
}

// That time for the paragraph the composer's cursor stands in, at the width of its lines.
double paragraphLayoutTime(const orvek::ComposerTextEditor* editor) {
  const QString text = editor->paragraphText(editor->paragraphAt(editor->position()));
  const qreal width = editor->viewport()->width() - 2 * editor->documentMargin();
  if (width <= 0) return 0;
  return layoutTime(text, editor->font(), QTextDocument().defaultTextOption(), width);
}

// One key typed into `target` (the character `c`, as the keyboard sends it), then the pump; its main-thread time,
// whole and of the key's events alone.
struct TypedKey {
  double whole = 0;
  double events = 0;
};
TypedKey typeCharacter(QWidget* target, QChar c, const std::function<void()>& settle) {
  const double cpu0 = threadSeconds();
  const auto key = c.unicode() < 0x80 ? static_cast<Qt::Key>(c.toUpper().unicode()) : Qt::Key_unknown;
  QTest::sendKeyEvent(QTest::Click, target, key, QString(c), Qt::NoModifier);
  const double events = threadSeconds() - cpu0;
  settle();
  return {threadSeconds() - cpu0, events};
}

void BM_TypingLongTextIntoChatComposer(benchmark::State& state) {
  const int script = static_cast<int>(state.range(0));
  const bool pasted = script == 2;
  const QString typed = orvek::bench::typedWords(script == 1 ? 1 : 0);
  double composer250 = 0;
  double composer2500 = 0;
  double bare250 = 0;
  double bare2500 = 0;
  double layout250 = 0;
  double layout2500 = 0;
  double events250 = 0;
  double events2500 = 0;
  int runs = 0;
  for (auto _ : state) {
    benchfixture::ConversationCache bench;
    // The screen's transcript as the app makes it, with the app's transcript keys watching every key.
    platform::AppEventMonitors monitors;
    bench.services.shell.eventMonitors = &monitors;
    orvek::installTranscriptList(bench.services);
    auto model = orvek::ChannelViewModel::make("vm", std::string("http://127.0.0.1:9"), bench.api, bench.engine,
                                               std::nullopt, true, bench.services);
    orvek::ChannelViewHost host;
    host.services = &bench.services;
    host.transcriptList = bench.services.conversations.transcriptList;
    orvek::ChannelView screen(model, host);
    screen.resize(900, 700);
    screen.show();
    // Another conversation open in a window of its own: its transcript's keys watch every key from then on (a new
    // chat's transcript shows nothing yet).
    bench.store("open", 1, 20, [](std::int64_t seq) { return "message " + std::to_string(seq); });
    auto other = orvek::ChannelViewModel::make("vm", std::string("http://127.0.0.1:9"), bench.api, bench.engine,
                                               std::string("open"), false, bench.services);
    std::unique_ptr<QWidget> otherTranscript(bench.services.conversations.transcriptList(other, nullptr));
    otherTranscript->resize(600, 400);
    otherTranscript->show();
    const auto settle = [&] { pump(bench); };
    settle();
    auto* editor = screen.findChild<orvek::ComposerTextEditor*>(QStringLiteral("composer"));
    if (!editor) {
      state.SkipWithError("the screen has no composer");
      return;
    }
    QPlainTextEdit bare;
    bare.setFont(editor->font());
    bare.setFrameShape(QFrame::NoFrame);
    bare.resize(editor->width(), QFontMetrics(editor->font()).lineSpacing() * 12 + 8);
    bare.show();
    // The draft the last run left in the process's draft store goes first.
    editor->clear();
    settle();
    QString start;
    if (pasted) {
      start = pastedText();
      QGuiApplication::clipboard()->setText(start);
      pasteInto(&bare, bench, start.size());
      pasteInto(editor, bench, start.size());
      bench.vs.advance(platform::seconds(1));
      settle();
    }
    bare.setFocus();
    editor->setFocus();
    settle();
    // The typed characters around the 250th and the 2,500th.
    const auto window = [](qsizetype i, qsizetype around) { return i >= around - 50 && i < around; };
    for (qsizetype i = 0; i < typed.size(); ++i) {
      const double b = typeCharacter(&bare, typed.at(i), settle).whole;
      const TypedKey c = typeCharacter(editor, typed.at(i), settle);
      if (window(i + 1, 250)) {
        bare250 += b;
        composer250 += c.whole;
        events250 += c.events;
        layout250 += paragraphLayoutTime(editor);
      } else if (window(i + 1, 2'500)) {
        bare2500 += b;
        composer2500 += c.whole;
        events2500 += c.events;
        layout2500 += paragraphLayoutTime(editor);
      }
      bench.vs.advance(platform::seconds(0.002));
    }
    // Every key landed in both fields, and the draft the row saves is what the field shows.
    bench.vs.advance(platform::seconds(1));
    settle();
    const QString expected = start + typed;
    auto* bar = screen.findChild<orvek::ComposerRowView*>();
    if (bare.toPlainText() != expected || editor->toPlainText() != expected || !bar ||
        bar->row().fieldText() != expected.toStdString() ||
        bar->row().drafts().load(bar->row().draftKey()) != expected.toStdString()) {
      state.SkipWithError("the keys did not all land in both fields");
      return;
    }
    ++runs;
  }
  const double keys = 50.0 * runs;
  state.counters["bare_250_ms"] = bare250 / keys * 1000;
  state.counters["composer_250_ms"] = composer250 / keys * 1000;
  state.counters["bare_2500_ms"] = bare2500 / keys * 1000;
  state.counters["composer_2500_ms"] = composer2500 / keys * 1000;
  state.counters["composer_key_event_250_ms"] = events250 / keys * 1000;
  state.counters["composer_key_event_2500_ms"] = events2500 / keys * 1000;
  if (bare250 > 0) state.counters["ratio_250"] = composer250 / bare250;
  if (bare2500 > 0) state.counters["ratio_2500"] = composer2500 / bare2500;
  if (composer250 > 0) state.counters["growth"] = composer2500 / composer250;
  if (bare250 > 0) state.counters["bare_growth"] = bare2500 / bare250;
  // The paragraph's own layout, and what the composer spends on a key beyond it.
  state.counters["layout_250_ms"] = layout250 / keys * 1000;
  state.counters["layout_2500_ms"] = layout2500 / keys * 1000;
  if (composer250 > layout250) {
    state.counters["growth_beyond_layout"] = (composer2500 - layout2500) / (composer250 - layout250);
  }
}
BENCHMARK(BM_TypingLongTextIntoChatComposer)
    ->ArgName("script")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_PasteRealTextComposerBesideBareEditor(benchmark::State& state) {
  const QString text = headerText(10'000, 1'000'000'000);
  if (text.count(u'\n') < 10'000) {
    state.SkipWithError("the headers under /usr/include are missing");
    return;
  }
  ComposerFields fields;
  auto* editor = fields.card.editor();
  QGuiApplication::clipboard()->setText(text);
  double bare = 0;
  double composer = 0;
  for (auto _ : state) {
    bare += pasteInto(&fields.bare, fields.bench, text.size());
    composer += pasteInto(editor, fields.bench, text.size());
    state.SetIterationTime(composer / static_cast<double>(state.iterations() ? state.iterations() : 1));
  }
  if (fields.bare.toPlainText() != text || editor->toPlainText() != text || fields.row.fieldText() != text.toStdString()) {
    state.SkipWithError("the paste did not land whole in both fields");
    return;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["bare_cpu_ms"] = bare / n * 1000;
  state.counters["composer_cpu_ms"] = composer / n * 1000;
  if (bare > 0) state.counters["ratio"] = composer / bare;
  state.counters["lines"] = static_cast<double>(text.count(u'\n'));
}
BENCHMARK(BM_PasteRealTextComposerBesideBareEditor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_PasteAndSend200kCharacters(benchmark::State& state) {
  const QString text = headerText(1'000'000, 200'000);
  if (text.size() < 200'000) {
    state.SkipWithError("the headers under /usr/include are missing");
    return;
  }
  double longestPaste = 0;
  double longestSend = 0;
  double sendCpu = 0;
  // The agent takes the message.
  testsupport::LoopbackHttpServer agent;
  agent.route("POST", "/api/conversation/open/chat", testsupport::HttpReply::json(200, R"({"status":"ok"})"));
  for (auto _ : state) {
    ComposerFields fields(agent.baseUrl());
    auto* editor = fields.card.editor();
    QGuiApplication::clipboard()->setText(text);
    editor->setFocus();
    pump(fields.bench);
    StepTimedApplication* app = timedApp();
    app->longest = 0;
    app->watching = true;
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    // The paste's follow-up work: the editor's deferred work and the draft save 0.3 s later.
    for (int i = 0; i < 10; ++i) {
      app->step([&] { fields.bench.vs.advance(platform::seconds(0.05)); });
      QCoreApplication::processEvents();
    }
    longestPaste = std::max(longestPaste, app->longest);
    const bool pasted = fields.row.fieldText().size() >= 200'000;
    app->longest = 0;
    const double cpu0 = threadSeconds();
    QTest::keyClick(editor, Qt::Key_Return);
    // Driven until the send has ended, then a little on.
    // The clock stands while the request is on its way (its time-out runs on it), then moves on past the work that
    // follows a send (the draft's save, the model's refresh).
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline && fields.row.isSending.peek()) {
      app->step([&] { fields.bench.vs.runUntilIdle(); });
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    for (int i = 0; i < 20; ++i) {
      app->step([&] { fields.bench.vs.advance(platform::seconds(0.05)); });
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    sendCpu += threadSeconds() - cpu0;
    app->watching = false;
    longestSend = std::max(longestSend, app->longest);
    if (!pasted || fields.row.isSending.peek() || fields.row.sendError.peek() || !fields.row.fieldText().empty()) {
      state.SkipWithError("the paste did not land or the send did not go through");
      return;
    }
  }
  state.counters["longest_paste_step_ms"] = longestPaste * 1000;
  state.counters["longest_send_step_ms"] = longestSend * 1000;
  state.counters["longest_step_ms"] = std::max(longestPaste, longestSend) * 1000;
  state.counters["send_cpu_ms"] = sendCpu / static_cast<double>(state.iterations()) * 1000;
}
BENCHMARK(BM_PasteAndSend200kCharacters)->Unit(benchmark::kMillisecond)->Iterations(3);

// Notes the paints of the text pieces inside user bubbles of `list` (the sent one, then the one the sync echo
// shows) that draw lines of the sent message: the conversation's other messages are one short line each. The list
// follows the end, so what a frame paints of the long message is its last lines.
struct BubblePaints : QObject {
  QWidget* list;
  int sent = 0;    // the bubble shown while the message is on its way
  int synced = 0;  // the bubble of the message the transcript got back
  explicit BubblePaints(QWidget* l) : list(l) { QCoreApplication::instance()->installEventFilter(this); }
  ~BubblePaints() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    auto* piece = qobject_cast<orvek::SelectableTextView*>(watched);
    if (!piece || piece->text().count(u'\n') < 5 || !list->isAncestorOf(piece)) return false;
    for (QWidget* up = piece->parentWidget(); up && up != list; up = up->parentWidget()) {
      if (up->objectName() == QStringLiteral("first-send-pending")) {
        ++sent;
        break;
      }
      if (qobject_cast<orvek::UserTextBubble*>(up)) {
        ++synced;
        break;
      }
    }
    return false;
  }
};

// A stored message as the agent sends it, with any text.
std::string storedMessageJSON(const std::string& conversation, std::int64_t seq, const QString& type, const QString& text) {
  const QJsonObject message{{"message_id", QString::fromStdString(conversation + "-" + std::to_string(seq))},
                            {"conversation_id", QString::fromStdString(conversation)},
                            {"sequence_id", static_cast<qint64>(seq)},
                            {"type", type},
                            {"user_data", text},
                            {"created_at", "2026-01-02T03:04:05Z"}};
  return QJsonDocument(message).toJson(QJsonDocument::Compact).toStdString();
}

void BM_Send200kCharactersIntoTranscript(benchmark::State& state) {
  const QString text = headerText(1'000'000, 200'000);
  if (text.size() < 200'000) {
    state.SkipWithError("the headers under /usr/include are missing");
    return;
  }
  testsupport::LoopbackHttpServer agent;
  agent.route("POST", "/api/conversation/open/chat", testsupport::HttpReply::json(200, R"({"status":"ok"})"));
  double longestSend = 0;
  double longestEcho = 0;
  double shownMs = 0;
  double echoShownMs = 0;
  int runs = 0;
  for (auto _ : state) {
    ComposerFields fields(agent.baseUrl());
    auto& bench = fields.bench;
    bench.store("open", 1, 200, [](std::int64_t seq) { return "message " + std::to_string(seq) + " about the deploy"; });
    bench.vs.run(fields.model->fetchMessages(orvek::ChannelViewModel::FetchMode::initial, std::nullopt, std::nullopt,
                                             orvek::ChannelViewModel::CatchUp::whole(), 0));
    orvek::installTranscriptList(bench.services);
    std::unique_ptr<QWidget> list(bench.services.conversations.transcriptList(fields.model, nullptr));
    list->resize(760, 700);
    list->show();
    for (int i = 0; i < 20; ++i) {
      pump(bench);
      bench.vs.advance(platform::seconds(0.05));
    }
    auto* editor = fields.card.editor();
    QGuiApplication::clipboard()->setText(text);
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    const auto pasteDeadline = Clock::now() + std::chrono::seconds(30);
    while (fields.row.fieldText().size() < 200'000 && Clock::now() < pasteDeadline) {
      pump(bench);
      bench.vs.advance(platform::seconds(0.05));
    }
    if (fields.row.fieldText().size() < 200'000) {
      state.SkipWithError("the paste did not land");
      return;
    }
    BubblePaints paints(list.get());
    StepTimedApplication* app = timedApp();
    // Drives the main thread until `done`, each turn a step. The clock stands while the request is on its way (its
    // time-out runs on it) and moves 16 ms a turn (a frame's time) otherwise.
    const auto driveUntil = [&](const std::function<bool()>& done) {
      const auto deadline = Clock::now() + std::chrono::seconds(60);
      while (!done() && Clock::now() < deadline) {
        app->step([&] {
          if (fields.row.isSending.peek()) {
            bench.vs.runUntilIdle();
          } else {
            bench.vs.advance(platform::seconds(0.016));
          }
        });
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      }
      return done();
    };
    app->longest = 0;
    app->watching = true;
    const auto sent = Clock::now();
    QTest::keyClick(editor, Qt::Key_Return);
    const bool shown = driveUntil([&] { return paints.sent > 0; });
    shownMs += std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    const bool ended = driveUntil([&] { return !fields.row.isSending.peek(); });
    app->watching = false;
    longestSend = std::max(longestSend, app->longest);
    if (!shown || !ended || fields.row.sendError.peek()) {
      state.SkipWithError("the sent message was not shown in the transcript, or the send did not go through");
      return;
    }
    // The agent's copy of the message reaches the cache as the stream writes it; the cache's change goes through the
    // app's notification bridge to the model, which reads the message and the transcript shows it in place of the
    // sent bubble.
    orvek::DrevanKitNotificationBridge bridge(bench.client, {}, bench.services.platform);
    auto conversation = DrevanWire::APIWireDecoding::decode<DrevanWire::Conversation>(
        R"({"conversation_id":"open","user_initiated":true,"created_at":"2026-01-02T03:04:05Z","updated_at":"2026-01-02T03:04:05Z","archived":false})");
    auto echo = DrevanWire::APIWireDecoding::decode<DrevanWire::DrevanMessage>(storedMessageJSON("open", 201, "user", text));
    app->longest = 0;
    app->watching = true;
    const auto echoed = Clock::now();
    bench.client->store()->applyStreamFrame(conversation, {std::move(echo)}, false, "open", "vm");
    const bool synced = driveUntil([&] { return paints.synced > 0; });
    echoShownMs += std::chrono::duration<double, std::milli>(Clock::now() - echoed).count();
    // The idle rounds after it (rows measured, the sent bubble taken away).
    for (int i = 0; i < 20; ++i) {
      app->step([&] { bench.vs.advance(platform::seconds(0.016)); });
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    app->watching = false;
    longestEcho = std::max(longestEcho, app->longest);
    auto* transcript = list->findChild<orvek::VirtualTranscriptList*>();
    if (!synced || !fields.model->delivery().pendingSends.peek().empty() || !transcript ||
        transcript->scrollY() < transcript->bottomOffset() - 0.5) {
      state.SkipWithError("the synced message did not replace the sent one at the followed end");
      return;
    }
    ++runs;
  }
  state.counters["longest_send_step_ms"] = longestSend * 1000;
  state.counters["longest_echo_step_ms"] = longestEcho * 1000;
  state.counters["longest_step_ms"] = std::max(longestSend, longestEcho) * 1000;
  state.counters["sent_bubble_painted_ms"] = runs ? shownMs / runs : 0;
  state.counters["synced_bubble_painted_ms"] = runs ? echoShownMs / runs : 0;
}
BENCHMARK(BM_Send200kCharactersIntoTranscript)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ModelMenuWith500ReadyModels(benchmark::State& state) {
  benchfixture::ConversationCache bench;
  auto model = orvek::ChannelViewModel::make("vm", std::string("http://127.0.0.1:9"), bench.api, bench.engine,
                                             std::string("open"), false, bench.services);
  std::vector<DrevanWire::DrevanModelInfo> catalog(500);
  for (int i = 0; i < 500; ++i) {
    catalog[i].id = "provider-" + std::to_string(i % 7) + "/model-" + std::to_string(i) + ".1";
    catalog[i].ready = true;
  }
  model->settings().availableModels.set(std::move(catalog));
  orvek::AttachmentBucket bucket;
  orvek::ComposerMenuBridge menu;
  orvek::ComposerExpansion expansion;
  orvek::ComposerRow row(
      {.model = model, .drafts = draftStore(), .bucket = &bucket, .menu = &menu, .expansion = &expansion});
  row.editText("/model prov");
  std::size_t items = 0;
  for (auto _ : state) {
    auto current = row.currentMenu();
    items = current ? current->items.size() : 0;
    benchmark::DoNotOptimize(current);
  }
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_ModelMenuWith500ReadyModels)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  StepTimedApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
