// Typing into a text field that already holds 10,000 right-to-left characters (Hebrew and Arabic words, which need
// shaping and fonts found by fallback): one key from the key event until the field is repainted, for the app's own
// line field and the toolkit's line edit side by side (each with the app's body font, with the key typed at the end
// and in the middle, beside the same fields holding Latin text) and for the composer's editor. Every key is checked
// to have landed. Goal: under 16 ms a key for the app's line field.
//
// Main-thread time with the steady clock (all of a key's work runs there); the widgets are real, on the offscreen
// platform.

#include <benchmark/benchmark.h>

#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include <chrono>

#include "App/Composer/ComposerTextEditor.h"
#include "App/Look/AppFont.h"
#include "App/Look/LineField.h"

using Clock = std::chrono::steady_clock;

namespace {

// Hebrew words, or Hebrew and Arabic words in turn (a script change at every word).
QString rightToLeftText(int length, bool mixed = true) {
  const QString words[] = {QStringLiteral("שלום "), mixed ? QStringLiteral("مرحبا ") : QStringLiteral("חבר "),
                           QStringLiteral("עולם "), mixed ? QStringLiteral("بالعالم ") : QStringLiteral("ומשפחה ")};
  QString text;
  for (int i = 0; text.size() < length; ++i) text += words[i % 4];
  text.truncate(length);
  return text;
}

QString fieldText(const QLineEdit& field) { return field.text(); }
QString fieldText(const orvek::LineField& field) { return field.text(); }
QString fieldText(const orvek::ComposerTextEditor& editor) { return editor.toPlainText(); }

// Types one right-to-left letter per iteration at the field's cursor, then brings the length back, so every key
// meets 10,000 characters. A key that did not land (the text is not one letter longer, with the letter at the
// cursor) fails the run.
template <typename Field, typename Repaint, typename CursorAt>
void typeInto(benchmark::State& state, Field& field, Repaint repaint, CursorAt cursorAt) {
  field.show();
  field.setFocus();
  QCoreApplication::processEvents();
  const QString letters = QStringLiteral("שב");
  const QString before = fieldText(field);
  int i = 0;
  for (auto _ : state) {
    const int at = cursorAt();
    const auto start = Clock::now();
    // A letter with no key code of its own, as an input method or keyboard layout delivers it.
    const QString letter = letters.mid(i++ % 2, 1);
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, letter);
    QApplication::sendEvent(&field, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, letter);
    QApplication::sendEvent(&field, &release);
    QCoreApplication::processEvents();
    repaint();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    const QString after = fieldText(field);
    if (after.size() != before.size() + 1 || after.mid(at, 1) != letter) {
      state.SkipWithError("the key did not land");
      break;
    }
    QTest::keyClick(&field, Qt::Key_Backspace);
    QCoreApplication::processEvents();
  }
}

QString latinText(int length) {
  QString text;
  while (text.size() < length) text += QStringLiteral("hello world ");
  text.truncate(length);
  return text;
}

// Arguments: whether the text mixes scripts, and whether the key goes in the middle (else at the end).
template <typename Field>
void rightToLeftKeyIn(benchmark::State& state) {
  Field field;
  orvek::setAppFont(&field, orvek::AppFont::body());
  field.resize(420, 30);
  field.setText(rightToLeftText(10'000, state.range(0) != 0));
  const int at = state.range(1) != 0 ? 5'000 : 10'000;
  typeInto(
      state, field, [&] { field.repaint(); },
      [&] {
        if (field.cursorPosition() != at) field.setCursorPosition(at);
        return field.cursorPosition();
      });
}

template <typename Field>
void leftToRightKeyIn(benchmark::State& state) {
  Field field;
  orvek::setAppFont(&field, orvek::AppFont::body());
  field.resize(420, 30);
  field.setText(latinText(10'000));
  typeInto(
      state, field, [&] { field.repaint(); },
      [&] {
        field.end(false);
        return field.cursorPosition();
      });
}

// The app's line field.
void BM_RightToLeftKeyInAppLineField(benchmark::State& state) { rightToLeftKeyIn<orvek::LineField>(state); }
BENCHMARK(BM_RightToLeftKeyInAppLineField)
    ->ArgNames({"mixedScripts", "middle"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

void BM_LeftToRightKeyInAppLineField(benchmark::State& state) { leftToRightKeyIn<orvek::LineField>(state); }
BENCHMARK(BM_LeftToRightKeyInAppLineField)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// The toolkit's line edit, for comparison: it lays out its whole line at every key.
void BM_RightToLeftKeyInLineField(benchmark::State& state) { rightToLeftKeyIn<QLineEdit>(state); }
BENCHMARK(BM_RightToLeftKeyInLineField)
    ->ArgNames({"mixedScripts", "middle"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);

void BM_LeftToRightKeyInLineField(benchmark::State& state) { leftToRightKeyIn<QLineEdit>(state); }
BENCHMARK(BM_LeftToRightKeyInLineField)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_RightToLeftKeyInComposer(benchmark::State& state) {
  orvek::ComposerTextEditor editor;
  editor.resize(700, 200);
  editor.setPlainText(rightToLeftText(10'000));
  editor.moveCursor(QTextCursor::End);
  typeInto(
      state, editor, [&] { editor.viewport()->repaint(); }, [&] { return editor.position(); });
}
BENCHMARK(BM_RightToLeftKeyInComposer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
