// Markdown image sources: data URLs, VM files through the agent, web images; and the agent's message-file URLs.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "App/Rich/MarkdownImageSource.h"

using namespace orvek;

namespace {

const std::optional<std::string> kMessage = std::string("m1");
const std::optional<std::string> kAgent = std::string("https://vm.example/");

TEST(MarkdownImageSource, DataURLs) {
  const QByteArray signature = QByteArray::fromHex("89504e470d0a1a0a");
  EXPECT_EQ(MarkdownImageSource::resolve("  data:image/png;base64,iVBORw0KGgo=\t", kMessage, kAgent),
            MarkdownImageSource::inlineData(signature));
  EXPECT_EQ(MarkdownImageSource::resolve("DATA:IMAGE/PNG;base64,iVBORw0KGgo=", std::nullopt, std::nullopt),
            MarkdownImageSource::inlineData(signature));
  const char* refused[] = {
      "data:image/png;BASE64,iVBORw0KGgo=",   // the ";base64" test is case-sensitive
      "data:text/plain;base64,aGVsbG8=",      // not an image
      "data:image/png;base64,iVBO Rw0KGgo=",  // a character outside the alphabet
      "data:image/png;base64,iVBORw0K\nGgo=", // a line break
      "data:image/png,iVBORw0KGgo=",          // not base64
      "data:image/png;base64",                // no comma
  };
  for (const char* source : refused) EXPECT_EQ(MarkdownImageSource::resolve(source, kMessage, kAgent), std::nullopt) << source;

  // The limit counts the whole trimmed text: exactly 2,000,000 characters decode, one block more does not.
  const std::string head = "data:image/gif;a;base64,";  // 24 characters, so the payload is whole blocks
  const std::string atLimit = head + std::string(MarkdownImageSource::kMaxDataURLLength - head.size(), 'A');
  ASSERT_EQ(atLimit.size(), MarkdownImageSource::kMaxDataURLLength);
  EXPECT_NE(MarkdownImageSource::resolve(atLimit, kMessage, kAgent), std::nullopt);
  EXPECT_NE(MarkdownImageSource::resolve("  " + atLimit + " ", kMessage, kAgent), std::nullopt);
  EXPECT_EQ(MarkdownImageSource::resolve(atLimit + "AAAA", kMessage, kAgent), std::nullopt);
}

TEST(MarkdownImageSource, VMFilesAndWebImages) {
  const auto chart = MarkdownImageSource::resolve("sandbox:/mnt/data/chart.png", kMessage, kAgent);
  ASSERT_TRUE(chart);
  EXPECT_EQ(chart->kind, MarkdownImageSource::Kind::file);
  EXPECT_EQ(chart->url.toString(QUrl::FullyEncoded), "https://vm.example/api/message/m1/file?path=/mnt/data/chart.png");

  const auto plus = MarkdownImageSource::resolve("charts/a+b.png", kMessage, std::string("https://vm.example/base/"));
  ASSERT_TRUE(plus);
  EXPECT_EQ(plus->url.toString(QUrl::FullyEncoded), "https://vm.example/base/api/message/m1/file?path=charts/a%2Bb.png");

  const auto web = MarkdownImageSource::resolve("HTTPS://example.com/x.png", kMessage, kAgent);
  ASSERT_TRUE(web);
  EXPECT_EQ(web->kind, MarkdownImageSource::Kind::remote);

  const struct {
    const char* source;
    std::optional<std::string> message;
    std::optional<std::string> agent;
  } none[] = {
      {"", kMessage, kAgent},
      {"   ", kMessage, kAgent},
      {"//host/x.png", kMessage, kAgent},
      {"ftp://host/x.png", kMessage, kAgent},
      {"mailto:me@example.com", kMessage, kAgent},
      {"file:///etc/passwd", kMessage, kAgent},
      {"chart.png", std::nullopt, kAgent},
      {"chart.png", kMessage, std::nullopt},
      {"chart.png", kMessage, std::string("not a url")},
      {"sandbox:", kMessage, kAgent},
  };
  for (const auto& c : none) EXPECT_EQ(MarkdownImageSource::resolve(c.source, c.message, c.agent), std::nullopt) << c.source;
  // A path beginning with "#" or "?" counts as a path.
  EXPECT_NE(MarkdownImageSource::resolve("#frag.png", kMessage, kAgent), std::nullopt);
}

}  // namespace
