// The main thread draws its own pictures (cmake/GuiThreadDrawing.cpp, compiled into this program as into the app):
// the global pool counts the main thread as its own, every other question keeps Qt's answer, and what the main thread
// draws itself is, pixel for pixel, what Qt's drawing threads draw.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRadialGradient>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(GuiThreadDrawing, TheGlobalPoolCountsTheMainThreadAsItsOwnAndAnswersTheRestAsQtDoes) {
  QThreadPool* global = QThreadPool::globalInstance();
  QThread* main = QCoreApplication::instance()->thread();
  ASSERT_EQ(QThread::currentThread(), main);
  EXPECT_TRUE(global->contains(main));
  // Another pool, and another thread, as Qt answers.
  QThreadPool other;
  EXPECT_FALSE(other.contains(main));
  bool plainThreadCounted = true;
  std::thread plain([&] { plainThreadCounted = global->contains(QThread::currentThread()); });
  plain.join();
  EXPECT_FALSE(plainThreadCounted);
  // A thread of the pool is its own; one of the global pool is not the other pool's.
  bool inGlobal = false, inOther = true;
  QSemaphore done;
  global->start([&] {
    inGlobal = global->contains(QThread::currentThread());
    inOther = other.contains(QThread::currentThread());
    done.release();
  });
  done.acquire();
  EXPECT_TRUE(inGlobal);
  EXPECT_FALSE(inOther);
}

// Tall translucent, anti-aliased and gradient shapes, and an image scaled and converted: each is more than a hundred
// lines, so from a thread the pool does not count as its own Qt draws it in pieces on the pool's threads.
void drawTallShapes(QImage& image) {
  image.fill(QColor(246, 246, 248));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QColor stroke(28, 28, 30);
  stroke.setAlphaF(0.3F);
  p.setPen(QPen(stroke, 0.5));
  p.drawRoundedRect(QRectF(10, 10, 400, 560).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  p.fillRect(QRect(430, 0, 15, 600), QColor(40, 80, 200, 128));
  QLinearGradient across(0, 0, 0, 600);
  across.setColorAt(0, QColor(255, 255, 255, 200));
  across.setColorAt(1, QColor(0, 0, 0, 90));
  p.fillRect(QRect(460, 10, 120, 580), across);
  QRadialGradient round(QPointF(250, 300), 220);
  round.setColorAt(0, QColor(250, 120, 20, 160));
  round.setColorAt(1, QColor(20, 120, 250, 40));
  p.setBrush(round);
  p.setPen(Qt::NoPen);
  p.drawEllipse(QRectF(60, 80, 380, 440));
  QPainterPath wave;
  wave.moveTo(20, 590);
  for (int x = 20; x < 600; x += 20) wave.quadTo(x + 10, x % 40 ? 40 : 560, x + 20, 300);
  p.setPen(QPen(QColor(120, 20, 90, 180), 3.5));
  p.setBrush(Qt::NoBrush);
  p.drawPath(wave);
  QImage tile(37, 29, QImage::Format_ARGB32);
  for (int y = 0; y < tile.height(); ++y) {
    for (int x = 0; x < tile.width(); ++x) tile.setPixelColor(x, y, QColor(x * 7 % 256, y * 9 % 256, 128, 60 + x + y));
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRectF(300, 150, 290, 430), tile);
  p.end();
  image = image.convertToFormat(QImage::Format_RGB888).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

TEST(GuiThreadDrawing, TheMainThreadDrawsThePixelsQtsDrawingThreadsDraw) {
  QImage own(600, 600, QImage::Format_ARGB32_Premultiplied);
  drawTallShapes(own);
  // The same drawing from a thread of no pool: Qt cuts it into pieces for the pool's threads.
  QImage pieces(600, 600, QImage::Format_ARGB32_Premultiplied);
  std::thread other([&] { drawTallShapes(pieces); });
  other.join();
  ASSERT_FALSE(own.isNull());
  EXPECT_TRUE(own == pieces);
  // And the shapes are there (not a blank picture on both sides).
  EXPECT_NE(own.pixel(10, 300), own.pixel(200, 5));
}

}  // namespace
