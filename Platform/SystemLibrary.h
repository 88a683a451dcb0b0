#pragma once

// A system library this program calls only in a narrow feature (security keys, HEIF pictures, symbol tables), opened
// by its fixed file name on first use instead of being linked, so start-up never maps it. The name is a constant of
// the caller, never outside input; the library is found where the system keeps its libraries.
//
//   platform::SystemLibrary library("libheif.so.1");
//   library.bind(functions->decodeImage, "heif_decode_image");
//   if (!library.complete()) log.warning("HEIF images cannot be decoded: " + library.error());
//
// An opened library stays loaded for the rest of the run, as a linked one would: functions taken from it are kept.

#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

class SystemLibrary {
 public:
  // Opens it with every symbol resolved now and kept apart from the program's own symbols.
  explicit SystemLibrary(const char* fileName);

  // Sets `slot` to the library's function `name`, or to null; the first name missing becomes the error.
  template <class Function>
  void bind(Function& slot, const char* name) {
    static_assert(std::is_pointer_v<Function>);
    slot = reinterpret_cast<Function>(symbol(name));
  }

  // The symbol `name` (a function or a data object of type Symbol) of a library the program cannot go on without:
  // where it is missing, the program stops with the loader's reason (`what` names the library in it), as one linked
  // to the library would not have started.
  template <class Symbol>
  Symbol* require(const char* name, std::string_view what) {
    void* found = symbol(name);
    if (!found) stopWithout(what);
    return reinterpret_cast<Symbol*>(found);
  }

  bool opened() const { return handle_ != nullptr; }
  // Opened, and every function asked for so far was there.
  bool complete() const { return handle_ && error_.empty(); }
  // Why it is not complete: the loader's reason, or "<file> has no <function>"; empty when it is.
  const std::string& error() const { return error_; }

 private:
  void* symbol(const char* name);
  [[noreturn]] void stopWithout(std::string_view what) const;

  const char* fileName_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace platform

// Defines the library's function `name`, as the library's header declares it, to pass on to the library's own, found
// with the first call (on any thread) through `library` (a platform::SystemLibrary&), which the program cannot go on
// without: a caller calls it as if the library were linked. A definition that does not match the header's does not
// compile. `what` names the library where it cannot be used.
#define ORVEK_SYSTEM_LIBRARY_FORWARD(library, what, Result, name, parameters, arguments)            \
  extern "C" Result name parameters {                                                              \
    static decltype(::name)* const libraryOwn = (library).require<decltype(::name)>(#name, what); \
    return libraryOwn arguments;                                                                   \
  }
