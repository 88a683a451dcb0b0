// Markdown image sources and the reader's task-list markers: no crash on any text; a data source holds at most the
// bytes its text could encode, a file source is always an agent message URL with its one "path" item, a web source is
// http or https; the markers change only the bracket characters of lines and never the line count.

#include <QtCore/QString>
#include <QtCore/QUrlQuery>

#include <string>

#include "App/Rich/MarkdownDocumentReader.h"
#include "App/Rich/MarkdownImageSource.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(orvekfuzz::text(data, size));
  const auto source = orvek::MarkdownImageSource::resolve(text, std::string("m1"), std::string("https://vm.test/"));
  if (source) {
    switch (source->kind) {
      case orvek::MarkdownImageSource::Kind::data:
        orvekfuzz::check(static_cast<std::size_t>(source->data.size()) <= text.size(), "decoded more than written");
        break;
      case orvek::MarkdownImageSource::Kind::file: {
        orvekfuzz::check(source->url.host() == QStringLiteral("vm.test"), "a file source left the agent");
        orvekfuzz::check(source->url.path().startsWith(QStringLiteral("/api/message/m1/file")), "not a message file");
        const QUrlQuery query(source->url);
        orvekfuzz::check(query.queryItems().size() == 1, "a file URL with more than the path item");
        break;
      }
      case orvek::MarkdownImageSource::Kind::remote: {
        const QString scheme = source->url.scheme().toLower();
        orvekfuzz::check(scheme == QStringLiteral("http") || scheme == QStringLiteral("https"), "a web image not on the web");
        break;
      }
    }
  }
  const QString markdown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QString rendered = orvek::MarkdownReader::renderTaskListMarkers(markdown);
  orvekfuzz::check(rendered.count(u'\n') == markdown.count(u'\n'), "the markers changed the line count");
  return 0;
}
