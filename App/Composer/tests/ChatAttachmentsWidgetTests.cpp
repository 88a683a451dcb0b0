// Attachments of the composer: texts and icons, the intake's names and precedence, uploads against a loopback agent,
// the size limit, and the chips, drop target and highlight on screen.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

#include <QtCore/QRegularExpression>

#include <memory>
#include <string>
#include <vector>

#include "App/Composer/AttachmentChips.h"
#include "App/Composer/AttachmentPicker.h"
#include "App/Composer/ChatAttachments.h"
#include "App/Composer/ItemProvider.h"
#include "App/Look/AppStyle.h"
#include "App/Look/Colors.h"
#include "App/Networking/API/APIClient.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/ScratchDefaults.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/PngBytes.h"

namespace {

using namespace orvek;
using Kind = ChatAttachment::Status::Kind;

// Follows attachments from raw input to the screen: mime data becomes providers, providers become
// items of a bucket, and an item is sent through the upload function it was added with. In the
// fixture that function goes through the API client to an agent on the loopback address, and this
// account source gives the client one account and a fixed token. Uploads advance while the virtual
// scheduler runs, so tests wait with settle() until a status or the bucket shows the end. Menu,
// chip row and drop target work on the same bucket, which is the state the tests compare.
class UploadAuth : public AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override {
    return std::string("token");
  }
  std::optional<std::string> activeID() const override { return std::string("acct"); }
  std::vector<std::string> accountIDs() const override { return {"acct"}; }
};

QByteArray pngBytes(int width, int height, QColor fill = Qt::darkCyan) {
  return testsupport::pngBytes(width, height, fill);
}

// Writes below ORVEK_BINARY_DIR, or below the working directory when that is not set. The results
// of mkpath() and save() are not looked at, so a picture that cannot be written does not fail a
// test.
void saveAttachmentPicture(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("ORVEK_BINARY_DIR", ".") + "/ui-pictures";
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + name + ".png");
}

// An agent on 127.0.0.1 that stores uploads ("/api/upload/raw") and refuses the file name "refused.txt".
class AttachmentFixture : public ::testing::Test {
 protected:
  AttachmentFixture() {
    agent.route("POST", "/api/upload/raw", [](const testsupport::RecordedRequest& r) {
      // The first "filename" parameter decides the answer, and a request without one gets a 400.
      // The name goes into the JSON unescaped, so test file names must be free of quotes and
      // backslashes.
      for (const auto& [name, value] : r.queryItems()) {
        if (name != "filename") continue;
        if (value == "refused.txt") return testsupport::HttpReply::text(413, "too big for the agent");
        return testsupport::HttpReply::json(200, R"({"path":"/uploads/)" + value + R"("})");
      }
      return testsupport::HttpReply::text(400, "no name");
    });
    api = std::make_shared<APIClient>(agent.baseUrl(), std::make_shared<UploadAuth>());
    // Holds its own share of the client and a copy of the address rather than a pointer to the
    // fixture, so a copy of the function stays usable wherever an item keeps it.
    upload = [api = api, url = agent.baseUrl()](QByteArray bytes, std::string name, std::string mime) {
      return api->uploadRaw(url, std::move(name), std::move(mime), std::move(bytes));
    };
  }

  // Callers assert the result, since the checks after it read state that exists only once the
  // condition has come true.
  bool settle(const std::function<bool()>& done) { return vs.runUntil(done); }

  // Members are destroyed from the bottom up: the upload function and the client go before the
  // agent they talk to, and the scheduler goes last.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  testsupport::LoopbackHttpServer agent;
  std::shared_ptr<APIClient> api;
  AttachmentUploadFunction upload;
};

// The order of the rules shows in "text/x-pdf-notes", which is a text type but gets the PDF icon,
// so the PDF rule is tried before the text rule. Images have no icon of their own and fall through
// to "doc", as does a missing type.
TEST(AttachmentTexts, IconsFollowTheFirstMatchingRule) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"video/mp4", "film"},          {"audio/mp4", "waveform"},    {"application/pdf", "doc.richtext"},
      {"text/x-pdf-notes", "doc.richtext"}, {"text/markdown", "doc.text"}, {"IMAGE/PNG", "doc"},
      {"image/png", "doc"},           {"application/zip", "doc"},   {"", "doc"},
  };
  for (const auto& [mime, icon] : cases) EXPECT_EQ(attachmentIconName(mime), icon) << mime;
}

TEST(AttachmentTexts, StatusTextsName) {
  using S = ChatAttachment::Status;
  EXPECT_EQ(attachmentStatusText("notes.txt", S::uploading()), "Uploading notes.txt");
  EXPECT_EQ(attachmentStatusText("notes.txt", S::uploaded("/u/notes.txt")), "Attached notes.txt");
  EXPECT_EQ(attachmentStatusText("a.bin", S::failed("Server error")), "a.bin failed: Server error");
  // Kind and text both count for equality: two failures with the text "x" are equal, a failure and
  // an upload with that text are not.
  EXPECT_EQ(S::failed("x"), S::failed("x"));
  EXPECT_NE(S::failed("x"), S::uploaded("x"));
  EXPECT_EQ(attachmentTooLargeText(kDefaultAttachmentMaxBytes), "Files over 1 GiB can’t be attached.");
}

// The chosen type need not be the first one offered: rich text wins over plain text listed before
// it, and an image wins over HTML. Between two images the earlier one is taken, so JPEG before PNG
// gives "shot.jpg". A suggested name that already has an extension is kept, as "report.final" is,
// while "README" gains ".txt".
TEST(AttachmentIntake, DataItemsAreNamedByTheirChosenType) {
  struct Case {
    std::vector<std::string> types;
    std::optional<std::string> suggested;
    // The type is kept as offered, because the data is loaded by it. The mime type is the tidied
    // form that goes with the upload: "text/plain;charset=utf-8" loses its parameter, and
    // "text/rtf" becomes "application/rtf".
    std::string type, filename, mime;
  };
  const std::vector<Case> cases = {
      {{"text/plain"}, std::nullopt, "text/plain", "pasted-ABCD1234.txt", "text/plain"},
      {{"text/plain;charset=utf-8"}, std::nullopt, "text/plain;charset=utf-8", "pasted-ABCD1234.txt", "text/plain"},
      {{"text/plain"}, "report.final", "text/plain", "report.final", "text/plain"},
      {{"text/plain"}, "README", "text/plain", "README.txt", "text/plain"},
      {{"application/x-orvek-unknown"}, std::nullopt, "application/x-orvek-unknown", "pasted-ABCD1234.bin",
       "application/octet-stream"},
      {{"text/plain", "text/rtf"}, std::nullopt, "text/rtf", "pasted-ABCD1234.rtf", "application/rtf"},
      {{"text/html", "image/jpeg", "image/png"}, "shot", "image/jpeg", "shot.jpg", "image/jpeg"},
  };
  for (const auto& c : cases) {
    // The identifier is passed in to make the generated names predictable. It shows up only in
    // rows without a suggested name.
    const auto naming = nameDataItem(ItemProvider::data(c.types, {}, c.suggested), "ABCD1234");
    ASSERT_TRUE(naming) << c.filename;
    EXPECT_EQ(naming->type, c.type) << c.filename;
    EXPECT_EQ(naming->filename, c.filename);
    EXPECT_EQ(naming->mimeType, c.mime) << c.filename;
  }
  // With no type offered there is nothing to choose, so no name comes back and callers must check
  // for that.
  EXPECT_FALSE(nameDataItem(ItemProvider::data({}, {}), "ABCD1234"));
  // The test creates neither of these files: the type is found from the ending of the name, with
  // the general binary type for an unknown ending.
  EXPECT_EQ(fileMimeType("/tmp/a.pdf"), "application/pdf");
  EXPECT_EQ(fileMimeType("/tmp/data.orvekunknown"), "application/octet-stream");
  // Photo names carry eight lowercase hex digits, while pasted names carry eight uppercase ones.
  const auto photo = photoFileName(12345, "heic");
  EXPECT_TRUE(QString::fromStdString(photo).contains(QRegularExpression("^photo-[0-9a-f]{8}\\.heic$"))) << photo;
}

TEST(AttachmentIntake, FilesWinOverImagesAndImagesOverOtherData) {
  testsupport::TempDir dir;
  const QString path = QString::fromStdString(dir.filePath("notes.md"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("# notes");
  f.close();

  QMimeData files;
  // One local file, one web address, a bitmap and text together yield a single provider, the one
  // for the file. The web address is not a local file and adds nothing.
  files.setUrls({QUrl::fromLocalFile(path), QUrl(QStringLiteral("https://example.com/x.png"))});
  files.setImageData(QImage(4, 4, QImage::Format_RGB32));
  files.setText(QStringLiteral("text"));
  auto providers = itemProvidersFromMimeData(files);
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_EQ(providers[0].filePath, path.toStdString());

  QMimeData images;
  // Set as TIFF, JPEG, PNG, but offered as PNG, JPEG: the intake has its own order of preference
  // and leaves TIFF out altogether. The bytes are not real pictures, so this also shows that
  // encoded data is handed on without being decoded.
  images.setData(QStringLiteral("image/tiff"), "TIFF");
  images.setData(QStringLiteral("image/jpeg"), "JPEG");
  images.setData(QStringLiteral("image/png"), "PNG!");
  images.setText(QStringLiteral("caption"));
  providers = itemProvidersFromMimeData(images);
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_EQ(providers[0].types, (std::vector<std::string>{"image/png", "image/jpeg"}));
  EXPECT_EQ(providers[0].load("image/png"), QByteArray("PNG!"));
  EXPECT_FALSE(providers[0].load("image/tiff"));

  QMimeData bitmap;  // a bitmap without encoded bytes is offered as PNG
  bitmap.setImageData(QImage(3, 2, QImage::Format_RGB32));
  providers = itemProvidersFromMimeData(bitmap);
  ASSERT_EQ(providers.size(), 1u);
  const auto encoded = providers[0].load("image/png");
  ASSERT_TRUE(encoded);
  EXPECT_EQ(QImage::fromData(*encoded).size(), QSize(3, 2));

  QMimeData text;
  text.setText(QStringLiteral("hello"));
  providers = itemProvidersFromMimeData(text);
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_EQ(providers[0].types, std::vector<std::string>{"text/plain"});

  EXPECT_TRUE(itemProvidersFromMimeData(QMimeData()).empty());
}

TEST_F(AttachmentFixture, UploadsEndUploadedOrFailedAndOnlyUploadingBlocks) {
  AttachmentBucket bucket;
  EXPECT_FALSE(bucket.isUploading());
  // add() starts the upload at once, so the bucket counts as uploading before the scheduler has
  // run. The same name and bytes added twice make two separate items with their own ids.
  auto good = bucket.add("notes.txt", "text/plain", "hello", upload);
  auto refused = bucket.add("refused.txt", "text/plain", "no", upload);
  auto twice = bucket.add("notes.txt", "text/plain", "hello", upload);
  EXPECT_TRUE(bucket.isUploading());
  EXPECT_NE(good->id, twice->id);
  EXPECT_FALSE(good->isImage);
  // A failed upload has ended as well, so the refused file does not keep the bucket busy.
  ASSERT_TRUE(settle([&] { return !bucket.isUploading(); }));
  EXPECT_EQ(good->status.peek(), ChatAttachment::Status::uploaded("/uploads/notes.txt"));
  EXPECT_EQ(twice->status.peek(), ChatAttachment::Status::uploaded("/uploads/notes.txt"));
  EXPECT_EQ(refused->status.peek().kind, Kind::failed);
  EXPECT_FALSE(refused->status.peek().text.empty());
  // The refused item is left out, and the path that came back twice is listed twice.
  EXPECT_EQ(bucket.uploadedPaths(), (std::vector<std::string>{"/uploads/notes.txt", "/uploads/notes.txt"}));
  const auto requests = agent.requests();
  std::string received;  // names a request that should not be here
  for (const auto& r : requests) {
    received += " " + r.method + " " + r.target + " on connection " + std::to_string(r.connection) + ";";
  }
  ASSERT_EQ(requests.size(), 3u) << received;
  EXPECT_EQ(requests[0].body, "hello");
  EXPECT_EQ(requests[0].header("Content-Type"), "text/plain");

  // Removing the middle one keeps the order; removing one still uploading lets its upload end unseen.
  bucket.remove(refused->id);
  ASSERT_EQ(bucket.items.peek().size(), 2u);
  EXPECT_EQ(bucket.items.peek()[0], good);
  EXPECT_EQ(bucket.items.peek()[1], twice);
  // The bucket stops counting the item when it is removed, though its upload goes on. The test's
  // own handle still reaches the item, which is how the end of that upload can be seen.
  auto late = bucket.add("late.txt", "text/plain", "later", upload);
  bucket.remove(late->id);
  EXPECT_FALSE(bucket.isUploading());
  ASSERT_TRUE(settle([&] { return late->status.peek().kind != Kind::uploading; }));
  EXPECT_EQ(late->status.peek(), ChatAttachment::Status::uploaded("/uploads/late.txt"));
  EXPECT_EQ(bucket.items.peek().size(), 2u);
  bucket.removeAll();
  EXPECT_TRUE(bucket.items.peek().empty());
}

TEST_F(AttachmentFixture, ImagesGetAPreviewOfAtMost256PixelsAndBrokenImagesNone) {
  AttachmentBucket bucket;
  // 1024 by 512 is scaled by a quarter to 256 by 128: the longer side meets the limit and the
  // proportions stay.
  auto image = bucket.add("wide.png", "image/png", pngBytes(1024, 512), upload);
  // Preview and upload are independent: bytes that cannot be decoded cost the item its preview,
  // but they are uploaded all the same.
  auto broken = bucket.add("broken.png", "image/png", "not an image", upload);
  // The test for an image type minds upper and lower case, so "IMAGE/PNG" is handled as an
  // ordinary file even though its bytes are a valid PNG.
  auto capitals = bucket.add("caps.png", "IMAGE/PNG", pngBytes(10, 10), upload);
  // An upload may end before the preview is ready, so both are awaited.
  ASSERT_TRUE(settle([&] { return !bucket.isUploading() && image->thumbnail.peek().has_value(); }));
  EXPECT_EQ(image->thumbnail.peek()->size(), QSize(256, 128));
  EXPECT_FALSE(broken->thumbnail.peek());
  EXPECT_EQ(broken->status.peek(), ChatAttachment::Status::uploaded("/uploads/broken.png"));
  EXPECT_FALSE(capitals->isImage);
  EXPECT_FALSE(capitals->thumbnail.peek());
}

TEST_F(AttachmentFixture, IntakeNamesPastedDataAndReadsFilesBelowTheLimit) {
  AttachmentBucket bucket;
  QMimeData text;
  text.setText(QStringLiteral("pasted words"));
  // Pasted data is in the bucket when this call returns. Files are added later, which is why the
  // drop below has to be awaited.
  loadAttachments(itemProvidersFromMimeData(text), upload, bucket);
  ASSERT_EQ(bucket.items.peek().size(), 1u);
  const auto pasted = bucket.items.peek()[0];
  EXPECT_TRUE(QString::fromStdString(pasted->filename).contains(QRegularExpression("^pasted-[0-9A-F]{8}\\.txt$")))
      << pasted->filename;
  EXPECT_EQ(pasted->mimeType, "text/plain");

  const QString small = QString::fromStdString(dir.filePath("small.orvekdata"));
  const QString big = QString::fromStdString(dir.filePath("big.iso"));
  QFile s(small);
  ASSERT_TRUE(s.open(QIODevice::WriteOnly));
  s.write("0123456789");
  s.close();
  QFile b(big);
  ASSERT_TRUE(b.open(QIODevice::WriteOnly));
  // One byte past the limit is enough to be refused.
  ASSERT_TRUE(b.resize(kDefaultAttachmentMaxBytes + 1));  // sparse: never read
  b.close();
  QMimeData dropped;
  dropped.setUrls({QUrl::fromLocalFile(small), QUrl::fromLocalFile(big),
                   QUrl::fromLocalFile(QString::fromStdString(dir.filePath("gone.txt")))});
  loadAttachments(itemProvidersFromMimeData(dropped), upload, bucket);
  // Three items, not four: the pasted text, the small file and the big one. The path "gone.txt"
  // was never created and leaves no item behind.
  ASSERT_TRUE(settle([&] { return bucket.items.peek().size() == 3 && !bucket.isUploading(); }));
  const auto items = bucket.items.peek();
  EXPECT_EQ(items[1]->filename, "small.orvekdata");
  EXPECT_EQ(items[1]->mimeType, "application/octet-stream");
  EXPECT_EQ(items[1]->status.peek(), ChatAttachment::Status::uploaded("/uploads/small.orvekdata"));
  // A file over the limit still gets an item, already failed, so that its chip can say why.
  EXPECT_EQ(items[2]->filename, "big.iso");
  EXPECT_EQ(attachmentStatusText(items[2]->filename, items[2]->status.peek()),
            "big.iso failed: Files over 1 GiB can’t be attached.");
  for (const auto& r : agent.requests()) EXPECT_EQ(r.target.find("big.iso"), std::string::npos);
  // The pasted text and the small file; the big one caused no request.
  EXPECT_EQ(agent.requests().size(), 2u);
}

TEST(AttachmentLimit, TheSettingOverridesTheDefaultOnlyWithAPositiveNumber) {
  testsupport::ScratchDefaults scratch;
  platform::UserDefaults& defaults = scratch.defaults();
  EXPECT_EQ(attachmentMaxBytes(defaults), kDefaultAttachmentMaxBytes);
  defaults.set(kAttachmentMaxBytesKey, 2048);
  EXPECT_EQ(attachmentMaxBytes(defaults), 2048);
  // A limit of zero or less would shut out every file, so a negative setting falls back to the
  // default.
  defaults.set(kAttachmentMaxBytesKey, -5);
  EXPECT_EQ(attachmentMaxBytes(defaults), kDefaultAttachmentMaxBytes);
  EXPECT_EQ(attachmentTooLargeText(2048), "Files over 2 KiB can’t be attached.");
}

TEST_F(AttachmentFixture, PlusMenuOffersItsItemsAndNamesCameraPhotos) {
  AttachmentBucket bucket;
  ComposerPlusMenuModel model(bucket, upload);
  ComposerPlusMenu plus(model);
  // The menu is filled when it is about to open. Emitting the signal by hand fills it without
  // putting a pop-up on screen.
  plus.menu()->aboutToShow();
  QStringList ids;
  for (QAction* a : plus.menu()->actions()) ids << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
  EXPECT_EQ(ids, (QStringList{"composer-files", "composer-photo-library", "-", "composer-camera"}));
  EXPECT_EQ(plus.accessibleName(), "Add");

  bool recorded = false;
  // The entry for recording appears once this callback is set, which is why the list above lacks
  // it. While a recording is busy the entry stays in the menu but is disabled.
  model.onRecordScreen = [&] { recorded = true; };
  model.screenRecordingBusy.set(true);
  plus.menu()->aboutToShow();
  QAction* record = plus.menu()->findChild<QAction*>(QStringLiteral("composer-menu-record-screen"));
  ASSERT_NE(record, nullptr);
  EXPECT_FALSE(record->isEnabled());
  model.screenRecordingBusy.set(false);
  plus.menu()->aboutToShow();
  // Looked up anew, because filling the menu again may have replaced the action found before.
  record = plus.menu()->findChild<QAction*>(QStringLiteral("composer-menu-record-screen"));
  record->trigger();
  EXPECT_TRUE(recorded);

  model.disabled.set(true);
  ASSERT_TRUE(settle([&] { return !plus.isEnabled(); }));

  int cameraAsks = 0;
  QObject::connect(&plus, &ComposerPlusMenu::cameraRequested, [&] { ++cameraAsks; });
  // The flag is turned into one signal for whoever shows the sheet. The menu is still disabled
  // here, and neither the request nor the photo that follows depends on it being enabled.
  model.showCamera.set(true);
  ASSERT_TRUE(settle([&] { return cameraAsks == 1; }));
  // Delivering a photo also clears the flag. The bytes here are PNG, yet the item is named ".jpg"
  // with type "image/jpeg": camera photos are taken to be JPEG without a look at the data.
  model.addCameraPhoto(pngBytes(8, 8));
  EXPECT_FALSE(model.showCamera.peek());
  ASSERT_EQ(bucket.items.peek().size(), 1u);
  EXPECT_TRUE(QString::fromStdString(bucket.items.peek()[0]->filename)
                  .contains(QRegularExpression("^photo-[0-9a-f]{8}\\.jpg$")));
  EXPECT_EQ(bucket.items.peek()[0]->mimeType, "image/jpeg");
  // nullopt is what a cancelled camera sheet hands over, and it adds nothing.
  model.addCameraPhoto(std::nullopt);
  EXPECT_EQ(bucket.items.peek().size(), 1u);

  // Photos: at most five, in selection order, named by their own type.
  std::vector<std::string> photos;
  for (int i = 0; i < 6; ++i) {
    const auto path = dir.filePath("p" + std::to_string(i) + ".png");
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(pngBytes(4 + i, 4));
    f.close();
    photos.push_back(path);
  }
  model.importPhotos(photos);
  // The camera photo plus five of the six files make six items. The loop below starts at 1 to skip
  // the camera photo.
  ASSERT_TRUE(settle([&] { return bucket.items.peek().size() == 6 && !bucket.isUploading(); }));
  for (std::size_t i = 1; i < 6; ++i) {
    EXPECT_EQ(bucket.items.peek()[i]->mimeType, "image/png");
    EXPECT_TRUE(QString::fromStdString(bucket.items.peek()[i]->filename).endsWith(".png"));
  }
}

TEST_F(AttachmentFixture, ChipsFollowTheBucketAndTheDropTargetTakesWhatItAccepts) {
  QApplication::setPalette(lightPalette());
  // Declared before the host, so the bucket outlives the chip row that watches it and that the
  // host destroys as its child.
  AttachmentBucket bucket;
  QWidget host;
  host.resize(420, 200);
  auto* layout = new QVBoxLayout(&host);
  auto* row = new AttachmentChipsRow(bucket, &host);
  auto* area = new QWidget(&host);
  area->setObjectName(QStringLiteral("composer-area"));
  layout->addWidget(row);
  layout->addWidget(area, 1);
  ComposerDrop drop(bucket, upload);
  drop.attach(area);
  host.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  EXPECT_EQ(row->height(), 0);

  // An upload the agent never answers keeps its spinner.
  testsupport::LoopbackHttpServer silentAgent;
  silentAgent.routeStream("POST", "/api/upload/raw");
  // The client is the same as in the fixture; the address passed with the call decides which agent
  // gets the upload.
  AttachmentUploadFunction never = [api = api, url = silentAgent.baseUrl()](QByteArray b, std::string n,
                                                                            std::string m) {
    return api->uploadRaw(url, std::move(n), std::move(m), std::move(b));
  };
  auto photo = bucket.add("photo.png", "image/png", pngBytes(300, 200, QColor(40, 120, 200)), never);
  auto notes = bucket.add("notes.txt", "text/plain", "n", never);
  auto refused = bucket.add("refused.txt", "text/plain", "x", upload);
  // The photo and the notes stay uploading, so this waits for the preview and the refusal and not
  // for the whole bucket.
  ASSERT_TRUE(settle([&] {
    return photo->thumbnail.peek().has_value() && refused->status.peek().kind == Kind::failed;
  }));
  // The row follows the bucket with a delay, and chip() gives null until the chip has been made.
  ASSERT_TRUE(settle([&] { return row->chip(refused->id) && row->height() == AttachmentChipsRow::kHeight; }));
  QApplication::processEvents();
  EXPECT_EQ(row->chip(notes->id)->accessibleName(), "Uploading notes.txt");
  EXPECT_TRUE(row->chip(refused->id)->accessibleName().startsWith("refused.txt failed: "));
  EXPECT_EQ(row->chip(photo->id)->objectName().toStdString(), "composer-attachment-" + photo->idString());
  EXPECT_EQ(row->chip(photo->id)->removeButton()->accessibleName(), "Remove photo.png");
  saveAttachmentPicture(row, "composer-chips-light");
  QApplication::setPalette(darkPalette());
  QApplication::processEvents();
  saveAttachmentPicture(row, "composer-chips-dark");
  QApplication::setPalette(lightPalette());

  // The remove button removes exactly its own chip.
  QTest::mouseClick(row->chip(notes->id)->removeButton(), Qt::LeftButton);
  ASSERT_TRUE(settle([&] { return row->chip(notes->id) == nullptr; }));
  ASSERT_EQ(bucket.items.peek().size(), 2u);
  EXPECT_EQ(bucket.items.peek()[0], photo);
  EXPECT_EQ(bucket.items.peek()[1], refused);

  // Dropping plain text onto the area adds it as a pasted text file; an empty drop is refused.
  drop.dropEntered();
  EXPECT_TRUE(drop.isTargeted.peek());
  drop.dropExited();
  EXPECT_FALSE(drop.isTargeted.peek());
  QMimeData nothing;
  EXPECT_FALSE(drop.performDrop(nothing));
  QMimeData text;
  text.setText(QStringLiteral("dragged"));
  drop.dropEntered();
  EXPECT_TRUE(drop.performDrop(text));
  EXPECT_FALSE(drop.isTargeted.peek());
  ASSERT_EQ(bucket.items.peek().size(), 3u);
  EXPECT_TRUE(QString::fromStdString(bucket.items.peek()[2]->filename).startsWith("pasted-"));
  // Taken before the bucket is emptied, since the end of this upload is awaited at the bottom of
  // the test.
  const auto dragged = bucket.items.peek()[2];

  bucket.removeAll();
  ASSERT_TRUE(settle([&] { return row->height() == 0 && row->isHidden(); }));

  // Removed chips let their uploads end unseen: the agent answers the two it held and the test waits for every
  // upload's end before the agents go.
  ASSERT_TRUE(settle([&] { return silentAgent.streamCount() == 2; }));
  for (std::size_t i = 0; i < 2; ++i) {
    const auto held = silentAgent.stream(i);
    held->sendHead(200, {{"Content-Type", "application/json"}});
    held->send(R"({"path":"/uploads/held"})");
    held->end();
  }
  ASSERT_TRUE(settle([&] {
    return photo->status.peek().kind != Kind::uploading && notes->status.peek().kind != Kind::uploading &&
           dragged->status.peek().kind != Kind::uploading;
  }));
}

TEST(AttachmentDropHighlightView, PassesEventsThroughAndDrawsInBothSchemes) {
  for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
    QApplication::setPalette(paletteFor(scheme));
    QWidget pane;
    pane.setAutoFillBackground(true);
    pane.resize(480, 260);
    auto* highlight = new AttachmentDropHighlight(&pane);
    highlight->setGeometry(pane.rect().adjusted(10, 10, -10, -10));
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    // The highlight lies over the pane, so without this attribute it would take the mouse events
    // meant for the widgets below it.
    EXPECT_TRUE(highlight->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QImage picture = highlight->grab().toImage();
    // The dashed edge is drawn in the accent colour at the top middle.
    const QColor edge = picture.pixelColor(picture.width() / 2, 1);
    const QColor accent = color(ColorRole::accent, highlight);
    EXPECT_LT(std::abs(edge.hue() - accent.hue()), 20) << edge.name().toStdString();
    saveAttachmentPicture(&pane, scheme == ColorScheme::dark ? "composer-drop-highlight-dark"
                                                             : "composer-drop-highlight-light");
  }
  // The palette belongs to the whole application, so it is put back for the tests that run after
  // this one.
  QApplication::setPalette(lightPalette());
}

}  // namespace
