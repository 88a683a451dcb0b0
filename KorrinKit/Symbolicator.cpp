#include "KorrinKit/Symbolicator.h"

#include <string_view>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

namespace KorrinKit {

namespace {

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::string demangledName(const std::string& name) {
  for (std::string_view stub : {std::string_view("$plt"), std::string_view("@plt")}) {
    if (name.size() > stub.size() && name.ends_with(stub)) return demangledName(name.substr(0, name.size() - stub.size()));
  }
  if (name.rfind("_Z", 0) != 0) return name;
  int status = 0;
  char* out = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (!out) return name;
  std::string text(out);
  std::free(out);
  return status == 0 ? text : name;
}

std::string imageFileName(const char* path) {
  if (!path) return "?";
  std::string_view rest(path);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  const auto slash = rest.rfind('/');
  if (slash != std::string_view::npos) rest = rest.substr(slash + 1);
  return rest.empty() ? std::string("?") : std::string(rest);
}

// The app's own modules are static libraries linked into the executable, whose symbols the dynamic loader does
// not export: the executable's symbol table names them.
struct Symbolicator::SymbolTables {
  Dwfl* dwfl = nullptr;
  bool tried = false;

  ~SymbolTables() {
    if (dwfl) dwfl_end(dwfl);
  }

  const char* name(std::uint64_t address) {
    if (!tried) {
      tried = true;
      static const Dwfl_Callbacks callbacks = {
          dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, nullptr};
      dwfl = dwfl_begin(&callbacks);
      if (dwfl && (dwfl_linux_proc_report(dwfl, ::getpid()) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0)) {
        dwfl_end(dwfl);
        dwfl = nullptr;
      }
    }
    if (!dwfl) return nullptr;
    Dwfl_Module* module = dwfl_addrmodule(dwfl, static_cast<Dwarf_Addr>(address));
    return module ? dwfl_module_addrname(module, static_cast<GElf_Addr>(address)) : nullptr;
  }
};

Symbolicator::Symbolicator() : tables_(std::make_unique<SymbolTables>()) {}
Symbolicator::~Symbolicator() = default;

const KorrinFrame& Symbolicator::frame(std::uint64_t address) {
  auto found = cache_.find(address);
  if (found != cache_.end()) return found->second;
  return cache_.emplace(address, resolve(address)).first->second;
}

KorrinFrame Symbolicator::resolve(std::uint64_t address) {
  if (address == 0) return {names_("0x0"), names_("?"), 0};
  ++lookups_;
  Dl_info info;
  std::memset(&info, 0, sizeof info);
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0) return {names_("0x" + hex(address)), names_("?"), address};
  const std::string image = info.dli_fname && *info.dli_fname ? imageFileName(info.dli_fname) : std::string("?");
  const char* symbol = info.dli_sname;
  if (!symbol) symbol = tables_->name(address);
  if (symbol) return {names_(demangledName(symbol)), names_(image), address};
  const auto base = reinterpret_cast<std::uint64_t>(info.dli_fbase);
  return {names_(image + " + 0x" + hex(address - base)), names_(image), address};
}

}  // namespace KorrinKit
