// Image comments: boxes from drags, pixel regions, references, display-data facts, labels and chat texts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppCore/Git/ImageRegionComments.h"

using namespace orvek;

TEST(ImageCommentBoxes, FromDrag) {
  auto forward = ImageCommentBox::fromDrag(10, 20, 110, 70, 200, 100, 4);
  auto backward = ImageCommentBox::fromDrag(110, 70, 10, 20, 200, 100, 4);
  ASSERT_TRUE(forward);
  EXPECT_EQ(forward, backward);
  EXPECT_DOUBLE_EQ(forward->left, 0.05);
  EXPECT_DOUBLE_EQ(forward->top, 0.2);
  EXPECT_DOUBLE_EQ(forward->right, 0.55);
  EXPECT_DOUBLE_EQ(forward->bottom, 0.7);

  auto cut = ImageCommentBox::fromDrag(-50, 10, 30, 60, 200, 100, 4);
  ASSERT_TRUE(cut);
  EXPECT_DOUBLE_EQ(cut->left, 0);
  EXPECT_DOUBLE_EQ(cut->right, 0.15);
  auto beyond = ImageCommentBox::fromDrag(150, -20, 400, 300, 200, 100, 4);
  ASSERT_TRUE(beyond);
  EXPECT_EQ(*beyond, (ImageCommentBox{0.75, 0, 1, 1}));

  struct Case {
    double x1, y1, x2, y2, w, h;
    bool box;
  };
  const Case cases[] = {
      {10, 10, 13, 50, 200, 100, false},  // 3 points wide
      {10, 10, 14, 14, 200, 100, true},   // exactly 4 by 4
      {10, 10, 50, 13, 200, 100, false},  // 3 points high
      {0, 0, 50, 50, 0, 100, false},      // no width shown
      {0, 0, 50, 50, 100, -1, false},
      {-50, 10, -10, 60, 200, 100, false},  // wholly left of the image: cut to nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImageCommentBox::fromDrag(c.x1, c.y1, c.x2, c.y2, c.w, c.h, 4).has_value(), c.box)
        << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2 << " on " << c.w << "x" << c.h;
  }
}

TEST(ImageCommentBoxes, RegionsInPixels) {
  struct Case {
    ImageCommentBox box;
    ImageCommentSize size;
    ImageCommentRegion region;
  };
  const Case cases[] = {
      {{0.05, 0.2, 0.55, 0.7}, {1200, 800}, {60, 160, 600, 400}},
      {{0.5, 0.5, 1, 1}, {101, 101}, {51, 51, 50, 50}},  // 50.5 rounds away from zero
      {{0.9, 0.9, 1, 1}, {10, 10}, {9, 9, 1, 1}},
      {{1, 1, 1, 1}, {640, 480}, {639, 479, 1, 1}},
      {{0, 0, 0, 0}, {640, 480}, {0, 0, 1, 1}},
      {{0, 0, 1, 1}, {0, 0}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.box.region(c.size), c.region) << c.region.geometry();
    const auto r = c.box.region(c.size);
    EXPECT_LE(r.x + r.width, std::max<std::int64_t>(c.size.width, 0));
    EXPECT_LE(r.y + r.height, std::max<std::int64_t>(c.size.height, 0));
  }
}

TEST(ImageCommentTexts, ReferencesTable) {
  const std::string agent = "https://vm1.example.test:8443/drevan/";
  struct Case {
    const char* what;
    std::optional<std::string> url;
    std::optional<std::string> path;
    std::optional<std::string> agentURL;
    std::string reference;
  };
  const std::vector<Case> cases = {
      {"path wins", "https://x.test/a.png", "/home/u/a.png", agent, "/home/u/a.png"},
      {"empty path ignored", std::nullopt, "", agent, "(inline image)"},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, "(inline image)"},
      {"agent file route", "https://vm1.example.test:8443/drevan/api/file?path=%2Fhome%2Fu%2Fshot%20one.png&x=1",
       std::nullopt, agent, "/home/u/shot one.png"},
      {"agent route, base without slash", "https://vm1.example.test:8443/drevan/api/file?path=/a.png", std::nullopt,
       std::string("https://vm1.example.test:8443/drevan"), "/a.png"},
      {"other port", "https://vm1.example.test:9000/drevan/api/file?path=/a.png", std::nullopt, agent,
       "https://vm1.example.test:9000/drevan/api/file?path=/a.png"},
      {"other host", "https://evil.test:8443/drevan/api/file?path=/a.png", std::nullopt, agent,
       "https://evil.test:8443/drevan/api/file?path=/a.png"},
      {"outside /api/", "https://vm1.example.test:8443/drevan/files?path=/a.png", std::nullopt, agent,
       "https://vm1.example.test:8443/drevan/files?path=/a.png"},
      {"empty path item", "https://vm1.example.test:8443/drevan/api/file?path=", std::nullopt, agent,
       "https://vm1.example.test:8443/drevan/api/file?path="},
      {"no agent given", "https://vm1.example.test:8443/drevan/api/file?path=/a.png", std::nullopt, std::nullopt,
       "https://vm1.example.test:8443/drevan/api/file?path=/a.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(ImageCommentText::reference(c.url, c.path, c.agentURL), c.reference) << c.what;
}

TEST(ImageCommentTexts, SourcesFromDisplayData) {
  struct Case {
    const char* what;
    std::optional<std::string> data;
    ImageCommentSource source;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, {}},
      {"no display word", R"([{"path":"/a.png"}])", {}},
      {"malformed", R"([{"display": )", {}},
      {"top-level object", R"({"display":{"path":"/a.png"}})", {}},
      {"non-object element", R"([{"display":{"path":"/a.png"}}, 3])", {}},
      {"full", R"([{"display":{"path":"/a.png","source_width":1200,"source_height":800.9,"source_orientation":6}}])",
       {"/a.png", ImageCommentSize{1200, 800}, true}},
      {"zero width", R"([{"display":{"source_width":0,"source_height":10,"source_orientation":1}}])", {}},
      {"width as text", R"([{"display":{"path":"/p","source_width":"10","source_height":10}}])", {"/p", std::nullopt, false}},
      {"first with a path or size wins", R"([{"display":{"source_orientation":6}},{"display":{"path":"/b.png"}}])",
       {"/b.png", std::nullopt, false}},
      {"no element ends the scan", R"([{"display":{"source_orientation":6}},{"other":1},{"display":"x"}])",
       {std::nullopt, std::nullopt, true}},
      {"huge numbers", R"([{"display":{"source_width":1e300,"source_height":5}}])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ImageCommentSource::fromDisplayData(c.data), c.source) << c.what;
}

TEST(ImageCommentTexts, LabelsAndMessages) {
  EXPECT_EQ((ImageCommentRegion{60, 160, 600, 400}).geometry(), "600x400+60+160");
  EXPECT_EQ((ImageCommentRegion{-1, 0, 2, 3}).geometry(), "2x3+-1+0");
  auto subject = ImageCommentSubject::make(std::nullopt, ImageCommentSource{"/s.png", std::nullopt, false},
                                           ImageCommentSize{1200, 800}, std::nullopt);
  auto box = ImageCommentBox::fromDrag(10, 20, 110, 70, 200, 100, 4);
  EXPECT_EQ(subject.label(box), "image /s.png [region 600x400+60+160 of 1200x800]");
  EXPECT_EQ(subject.message(box, "  too dark \n"), "> image /s.png [region 600x400+60+160 of 1200x800]\ntoo dark");
  EXPECT_EQ(subject.message(std::nullopt, " \n \n"), "> image /s.png [whole image, 1200x800]\n");

  auto rotated = ImageCommentSubject::make("https://x.test/i.png", ImageCommentSource{std::nullopt, ImageCommentSize{30, 40}, true},
                                           ImageCommentSize{1, 1}, std::nullopt);
  EXPECT_EQ(rotated.size, (ImageCommentSize{30, 40}));
  EXPECT_EQ(rotated.label(std::nullopt), "image https://x.test/i.png [whole image, 30x40, auto-orient first]");
  EXPECT_EQ(ImageCommentText::regionText({1, 2, 3, 4}, {10, 20}), "region 3x4+1+2 of 10x20");
}
