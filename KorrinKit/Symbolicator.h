#pragma once

// Names the code addresses of one capture: the function (demangled) and the file name of the image holding it.
// One symbolicator serves one run; every distinct address is looked up once, and every distinct name is stored
// once: the frames it gives out share their texts, so copying one copies no text. Not thread-safe: it belongs to
// the run's symbolication executor.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "KorrinKit/KorrinProfile.h"

namespace KorrinKit {

class Symbolicator {
 public:
  Symbolicator();
  ~Symbolicator();
  Symbolicator(const Symbolicator&) = delete;
  Symbolicator& operator=(const Symbolicator&) = delete;

  // Never fails: an address outside every image gives "0x<hex>" in image "?", one without a symbol
  // "<image> + 0x<offset>".
  const KorrinFrame& frame(std::uint64_t address);
  // Whether the frame lies in a loaded image: false for 0 and for addresses outside every image.
  static bool isCode(const KorrinFrame& frame) { return frame.address != 0 && frame.image.str() != "?"; }
  std::size_t cachedCount() const { return cache_.size(); }
  // How many distinct texts (function and image names) the cached frames hold.
  std::size_t nameCount() const { return names_.size(); }
  // How many times the loader was asked (cache misses other than address 0).
  std::size_t lookups() const { return lookups_; }

 private:
  KorrinFrame resolve(std::uint64_t address);

  struct SymbolTables;
  std::unique_ptr<SymbolTables> tables_;  // the images' own symbol tables, read on first need
  std::unordered_map<std::uint64_t, KorrinFrame> cache_;
  TextInterner names_;
  std::size_t lookups_ = 0;
};

// The name as it reads: C++ names ("_Z…") demangled; a PLT stub ("…$plt", "…@plt") named after its target;
// anything else, and names the demangler rejects, unchanged.
std::string demangledName(const std::string& name);
// The last non-empty component of a path; "?" when there is none.
std::string imageFileName(const char* path);

}  // namespace KorrinKit
