#pragma once

// One pasted or dropped item as the composer's intake sees it: a file on disk, or data offered in one or more MIME
// types with a loader that hands over the bytes of a type when asked.
//
//   auto providers = orvek::itemProvidersFromMimeData(*event->mimeData());   // files, else images, else any data
//   orvek::loadAttachments(std::move(providers), upload, bucket);
//
// itemProvidersFromMimeData takes what a paste or a drop carries at once (the QMimeData of a drop is gone after the
// event): local files become one provider each and are read later, off the main thread; otherwise the images (PNG
// first, TIFF never) or else all the data formats become one provider whose loader holds copies of their bytes.

#include <QtCore/QByteArray>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMimeData;

namespace orvek {

struct ItemProvider {
  // A local file: its absolute path. Nothing for a data item.
  std::optional<std::string> filePath;
  // The MIME types the item offers, in the order it registered them (empty for a file).
  std::vector<std::string> types;
  // The name the item suggests for itself, if any.
  std::optional<std::string> suggestedName;
  // The bytes of one of `types`; nothing when that type does not load.
  std::function<std::optional<QByteArray>(const std::string& type)> load;

  bool isFile() const { return filePath.has_value(); }

  static ItemProvider file(std::string path);
  static ItemProvider data(std::vector<std::string> types, std::function<std::optional<QByteArray>(const std::string&)> load,
                           std::optional<std::string> suggestedName = std::nullopt);
};

// The providers of a paste or a drop: one per local file when it carries any; else one image provider (PNG, then
// the other image types it offers, TIFF left out); else one provider of all its formats. Empty when it carries
// nothing usable.
std::vector<ItemProvider> itemProvidersFromMimeData(const QMimeData& data);

}  // namespace orvek
