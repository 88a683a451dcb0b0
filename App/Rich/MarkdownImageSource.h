#pragma once

// Where one Markdown image comes from: a file on the VM served by the agent, inline image bytes of a base64 data
// URL, or an http(s) image on the web (never fetched; shown as a link).
//
//   auto source = MarkdownImageSource::resolve(" sandbox:/mnt/data/chart.png", "m1", "https://vm.example/");
//   // file: https://vm.example/api/message/m1/file?path=/mnt/data/chart.png
//
// Message-file URLs: the agent URL's path without a trailing "/", then "/api/message/<id>/<endpoint>", with the one
// query item "path" (a "+" in it travels as %2B, since servers read a bare plus as a space).

#include <QtCore/QByteArray>
#include <QtCore/QUrl>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvek {

// The agent URL of a VM file for a message; none when the agent URL does not parse or the URL cannot be formed.
std::optional<QUrl> messageFileAgentURL(std::string_view drevanURL, std::string_view messageID,
                                        std::string_view endpoint, const std::string& filePath);

struct MarkdownImageSource {
  enum class Kind { file, data, remote };
  Kind kind = Kind::file;
  QUrl url;         // file and remote
  QByteArray data;  // data

  static constexpr std::size_t kMaxDataURLLength = 2'000'000;

  static MarkdownImageSource file(QUrl url) { return {Kind::file, std::move(url), {}}; }
  static MarkdownImageSource inlineData(QByteArray bytes) { return {Kind::data, {}, std::move(bytes)}; }
  static MarkdownImageSource remote(QUrl url) { return {Kind::remote, std::move(url), {}}; }

  // The source of an image as written in Markdown; none for anything that cannot be shown (an empty source, a data
  // URL that is not a base64 image or is too long, an unknown scheme, a VM path without message id or agent URL).
  static std::optional<MarkdownImageSource> resolve(std::string_view source, const std::optional<std::string>& messageID,
                                                    const std::optional<std::string>& drevanURL);

  friend bool operator==(const MarkdownImageSource& a, const MarkdownImageSource& b) {
    return a.kind == b.kind && a.url == b.url && a.data == b.data;
  }
};

}  // namespace orvek
