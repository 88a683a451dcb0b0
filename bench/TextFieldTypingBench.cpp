// Typing into a text field that already holds 10,000 right-to-left characters (Hebrew and Arabic words, which need
// shaping and fonts found by fallback): one key from the key event until the field is repainted, for a bare line
// field with the app's body font (beside the same field holding Latin text) and for the composer's editor. Goal:
// under 16 ms a key.
//
// Real time with the steady clock; the widgets are real, on the offscreen platform.

#include <benchmark/benchmark.h>

#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include <chrono>

#include "App/Composer/ComposerTextEditor.h"
#include "App/Look/AppFont.h"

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

// Types one right-to-left letter per iteration at the end of the field, then brings the length back, so every key
// meets 10,000 characters.
template <typename Field, typename Repaint>
void typeInto(benchmark::State& state, Field& field, Repaint repaint) {
  field.show();
  field.setFocus();
  QCoreApplication::processEvents();
  const QString letters = QStringLiteral("שב");
  int i = 0;
  for (auto _ : state) {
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
    QTest::keyClick(&field, Qt::Key_Backspace);
    QCoreApplication::processEvents();
  }
}

void BM_RightToLeftKeyInLineField(benchmark::State& state) {
  QLineEdit field;
  orvek::setAppFont(&field, orvek::AppFont::body());
  field.resize(420, 30);
  field.setText(rightToLeftText(10'000, state.range(0) != 0));
  field.end(false);
  typeInto(state, field, [&] { field.repaint(); });
}
BENCHMARK(BM_RightToLeftKeyInLineField)->ArgName("mixedScripts")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

// The same field with 10,000 left-to-right Latin characters, for comparison.
void BM_LeftToRightKeyInLineField(benchmark::State& state) {
  QLineEdit field;
  orvek::setAppFont(&field, orvek::AppFont::body());
  field.resize(420, 30);
  QString text;
  while (text.size() < 10'000) text += QStringLiteral("hello world ");
  text.truncate(10'000);
  field.setText(text);
  field.end(false);
  typeInto(state, field, [&] { field.repaint(); });
}
BENCHMARK(BM_LeftToRightKeyInLineField)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_RightToLeftKeyInComposer(benchmark::State& state) {
  orvek::ComposerTextEditor editor;
  editor.resize(700, 200);
  editor.setPlainText(rightToLeftText(10'000));
  editor.moveCursor(QTextCursor::End);
  typeInto(state, editor, [&] { editor.viewport()->repaint(); });
}
BENCHMARK(BM_RightToLeftKeyInComposer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
