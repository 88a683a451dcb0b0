/*
 * Tells binary files by name alone, without opening them. isBinaryFileName takes the lower-cased
 * last extension, looks it up in a fixed list and, failing that, has kindOf test its MIME type
 * against a table of parent types. The tables do not change once built.
 */
#include "App/Transcript/BinaryFileName.h"

#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace orvek {

namespace {

// Entries must be lower case and without a dot, the form extensionOf returns. The array's size has
// to be kept in step with the list: too small does not compile, too large leaves empty entries at
// the end.
constexpr std::array<std::string_view, 31> kBinaryExtensions = {
    "sqlite", "sqlite3", "db",  "duckdb", "parquet", "arrow", "pcap", "pcapng", "tgz", "zst", "xz",
    "bz2",    "7z",      "rar", "whl",    "deb",     "rpm",   "apk",  "bin",    "exe", "dmg", "pkg",
    "so",     "dylib",   "a",   "o",      "wasm",    "img",   "iso",  "qcow2",  "raw"};

// Kinds of the MIME database, each as the types a member inherits from, in the order they are tested.
const std::array<std::vector<QString>, 4>& kinds() {
  // Built at the first call; the language makes that initialisation happen once even when several
  // threads arrive together.
  static const std::array<std::vector<QString>, 4> table = {{
      // database
      {"application/vnd.sqlite3", "application/x-sqlite2", "application/x-sqlite3", "application/vnd.ms-access",
       "application/x-msaccess", "application/x-dbf", "application/x-parquet"},
      // archive or package
      {"application/x-archive", "application/x-tar", "application/zip", "application/gzip", "application/x-bzip",
       "application/x-bzip2", "application/x-xz", "application/x-lzma", "application/zstd", "application/x-compress",
       "application/x-7z-compressed", "application/vnd.rar", "application/x-rar", "application/x-cpio",
       "application/x-lzip", "application/x-lz4", "application/x-deb", "application/vnd.debian.binary-package",
       "application/x-rpm", "application/vnd.android.package-archive", "application/x-java-archive"},
      // executable or library
      {"application/x-executable", "application/x-sharedlib", "application/x-pie-executable",
       "application/x-object", "application/x-msdownload", "application/x-ms-dos-executable",
       "application/vnd.microsoft.portable-executable", "application/x-mach-binary", "application/wasm"},
      // disk image
      {"application/x-cd-image", "application/x-iso9660-image", "application/x-apple-diskimage",
       "application/x-raw-disk-image", "application/x-qemu-disk", "application/vnd.efi.img",
       "application/x-virtualbox-vdi", "application/x-vhd-disk", "application/x-vmdk-disk"},
  }};
  return table;
}

// "out/Archive.TAR.GZ" gives "gz". The directory part is cut off first, so "v1.2/README" gives an
// empty string and not "2/readme". A name ending in a dot gives an empty string too, and ".db"
// gives "db".
std::string extensionOf(std::string_view name) {
  const auto slash = name.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = last.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(last.substr(dot + 1));
  // The parameter is unsigned char because tolower is undefined for negative values, which the
  // bytes of non-ASCII names can be where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// The index of the first kind the extension's MIME type belongs to, or -1 (unknown types count as none).
int kindOf(const std::string& ext) {
  static const QMimeDatabase database;
  // MatchExtension looks at the name only, so a made-up "f." before the extension is enough and no
  // such file need exist.
  const QMimeType type = database.mimeTypeForFile(QStringLiteral("f.") + QString::fromStdString(ext),
                                                  QMimeDatabase::MatchExtension);
  // The default type is what the database answers for an extension it does not know.
  if (!type.isValid() || type.isDefault()) return -1;
  for (std::size_t k = 0; k < kinds().size(); ++k) {
    for (const QString& parent : kinds()[k]) {
      // inherits also follows the parents of a type, so a format declared as built on zip counts
      // as an archive without an entry of its own.
      if (type.inherits(parent)) return static_cast<int>(k);
    }
  }
  return -1;
}

}  // namespace

bool isBinaryFileName(std::string_view name) {
  const std::string ext = extensionOf(name);
  // Names such as "Makefile" end here, before any lookup.
  if (ext.empty()) return false;
  // Listed extensions get the same answer whatever the system's MIME database holds.
  if (std::find(kBinaryExtensions.begin(), kBinaryExtensions.end(), ext) != kBinaryExtensions.end()) return true;
  return kindOf(ext) >= 0;
}

}  // namespace orvek
