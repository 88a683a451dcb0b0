// Markdown images in rendered text against an agent on 127.0.0.1: a VM file fetched with the token, inline data,
// a failed load with its text, web images as links, sources that show only their text, and the click that opens
// the viewer.
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include <string>
#include <vector>

#include "App/Networking/ClientIdentity.h"
#include "App/Networking/Net.h"
#include "App/Networking/NetInspector.h"
#include "App/Transcript/MarkdownImageView.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/Pump.h"

using namespace orvek;

namespace {

// Encodes a one-colour image in memory, giving the tests real PNG data whose decoded size they can
// check: 64 by 32 in must come back as QSize(64, 32).
std::string pngBytes(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(QColor(20, 160, 90));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Two kinds of waiting meet here: the view's scheduled work runs on the virtual scheduler, while
// requests go through real sockets to the loopback server. A load finishes only if both are
// turned, which is what show does.
class MarkdownImageViewTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  Net::ServicesPtr net = Net::makeServices({}, std::make_shared<NetInspector>(), ClientIdentity::current());
  std::vector<ImageViewerItem> opened;

  // Passing nullopt gives a view that belongs to no message. The click handler captures the
  // fixture and records the item in opened, so a view made from these inputs must not outlive the
  // test.
  MarkdownImageInputs inputs(std::optional<std::string> message = std::string("m1")) {
    MarkdownImageInputs in;
    in.messageID = std::move(message);
    in.drevanURL = server.baseUrl();
    in.authToken = "secret";
    in.net = net;
    in.openImage = [this](const ImageViewerItem& item, const QWidget*) { opened.push_back(item); };
    return in;
  }
  // Returns the pointer it was given and takes no ownership; the callers wrap it in a unique_ptr.
  MarkdownImageView* show(MarkdownImageView* view) {
    view->resize(480, 320);
    view->show();
    // The condition itself runs the virtual scheduler on each check. The wait's result is dropped,
    // so a load that never ends shows up in the caller's check of the state.
    testsupport::pumpUntil([&] {
      vs.runUntilIdle();
      return view->state() != MarkdownImageView::State::loading;
    });
    return view;
  }
};

TEST_F(MarkdownImageViewTest, AVMFileLoadsWithTheTokenAndOpensTheViewer) {
  // The route has to exist before the view is made and shown, or the request could arrive first
  // and find no reply.
  server.route("GET", "/api/message/m1/file", testsupport::HttpReply::text(200, pngBytes(64, 32), "image/png"));
  auto view = std::unique_ptr<MarkdownImageView>(show(new MarkdownImageView("Chart", "sandbox:/mnt/data/chart.png", std::nullopt, inputs())));
  ASSERT_EQ(view->state(), MarkdownImageView::State::loaded);
  EXPECT_EQ(view->image().size(), QSize(64, 32));
  const auto request = server.lastRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header("Authorization"), std::optional<std::string>("Bearer secret"));
  // The "sandbox:" prefix is gone from the path that is sent, and its slashes are left unescaped.
  EXPECT_NE(request->target.find("path=/mnt/data/chart.png"), std::string::npos) << request->target;
  EXPECT_EQ(view->findChild<QLabel*>("markdown-image-caption")->text(), "Chart");
  // The picture is written for people to look at and is compared with nothing. The folder is made
  // first because saving an image does not create it.
  const QDir dir(qEnvironmentVariable("ORVEK_BINARY_DIR", ".") + "/ui-pictures");
  QDir().mkpath(dir.path());
  view->grab().save(dir.filePath("markdown-image-loaded.png"));

  auto* box = view->findChild<QWidget*>("markdown-image-box");
  // The click is sent to the box and not to the view around it, at the box's centre.
  QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].name, "Chart");
  EXPECT_EQ(opened[0].url.path(), "/api/message/m1/file");
}

TEST_F(MarkdownImageViewTest, AFailedLoadSaysSoAndAClickDoesNothing) {
  server.route("GET", "/api/message/m1/file", testsupport::HttpReply::text(500, "no"));
  auto view = std::unique_ptr<MarkdownImageView>(show(new MarkdownImageView("Chart", "chart.png", std::nullopt, inputs())));
  ASSERT_EQ(view->state(), MarkdownImageView::State::failed);
  EXPECT_EQ(view->unavailableText(), "Chart (unavailable)");
  EXPECT_TRUE(view->findChild<QLabel*>("markdown-image-caption")->isVisible());
  const QDir dir(qEnvironmentVariable("ORVEK_BINARY_DIR", ".") + "/ui-pictures");
  view->grab().save(dir.filePath("markdown-image-failed.png"));
  auto* box = view->findChild<QWidget*>("markdown-image-box");
  QTest::mouseClick(box, Qt::LeftButton, {}, box->rect().center());
  EXPECT_TRUE(opened.empty());
  // With no alt text there is nothing to put before "(unavailable)", so a fixed sentence is used.
  // The text can be read without showing or loading the view.
  MarkdownImageView nameless("", "x.png", std::nullopt, inputs());
  EXPECT_EQ(nameless.unavailableText(), "Image unavailable");
}

TEST_F(MarkdownImageViewTest, DataWebAndUnresolvableSources) {
  const std::string png = pngBytes(8, 8);
  // The image travels inside the source itself, so no route is set up for it.
  const std::string data = "data:image/png;base64," + QByteArray::fromStdString(png).toBase64().toStdString();
  auto inline_ = std::unique_ptr<MarkdownImageView>(show(new MarkdownImageView("", data, std::nullopt, inputs())));
  ASSERT_EQ(inline_->state(), MarkdownImageView::State::loaded);
  // An empty alt text gives the viewer the name "Image", and the empty address below fits an image
  // that came from no URL.
  EXPECT_EQ(inline_->viewerItem()->name, "Image");
  EXPECT_TRUE(inline_->viewerItem()->url.isEmpty());

  // This view is neither shown nor pumped, so its state must already be settled by the
  // constructor.
  MarkdownImageView web("Logo", "https://example.com/logo.png", std::nullopt, inputs());
  EXPECT_EQ(web.state(), MarkdownImageView::State::remote);
  EXPECT_TRUE(web.findChild<QLabel*>("markdown-image-text")->text().contains("https://example.com/logo.png"));
  // isVisible would be false for every child of a view that was never shown; isVisibleTo asks
  // whether the box would appear if the view did.
  EXPECT_FALSE(web.findChild<QWidget*>("markdown-image-box")->isVisibleTo(&web));

  // Without a message id a relative image shows only its text; nothing is fetched.
  MarkdownImageView orphan("Plot", "plot.png", std::nullopt, inputs(std::nullopt));
  EXPECT_EQ(orphan.state(), MarkdownImageView::State::none);
  EXPECT_EQ(orphan.findChild<QLabel*>("markdown-image-text")->text(), "Plot");
  // The server has served the whole test, so this also shows that the inline image was loaded
  // without asking it.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
