#include "KorrinKit/Symbolicator.h"

#include <memory>
#include <string_view>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <unistd.h>

#include "Platform/SystemLibrary.h"

namespace KorrinKit {

namespace {

// libdw is loaded the first time the program's own symbol tables are read (a profile or crash report naming a frame
// the dynamic loader cannot name), not with the program: most runs never do, and loading it and libelf behind it
// took a part of start-up. The library is the one the headers belong to (elfutils' libdw, whose name has been
// libdw.so.1 since its first release), found where the system keeps it.
constexpr const char* kLibraryName = "libdw.so.1";

struct DwflLibrary {
  decltype(&dwfl_begin) begin = nullptr;
  decltype(&dwfl_end) end = nullptr;
  decltype(&dwfl_linux_proc_report) procReport = nullptr;
  decltype(&dwfl_report_end) reportEnd = nullptr;
  decltype(&dwfl_addrmodule) addrModule = nullptr;
  decltype(&dwfl_module_addrname) moduleAddrName = nullptr;
  Dwfl_Callbacks callbacks{};
};

// The library's functions, or null when it (or one of them) is not there; loaded once, from any thread.
const DwflLibrary* dwflLibrary() {
  static const std::unique_ptr<const DwflLibrary> library = []() -> std::unique_ptr<const DwflLibrary> {
    platform::SystemLibrary opened(kLibraryName);
    auto functions = std::make_unique<DwflLibrary>();
    const auto bind = [&](auto& slot, const char* name) { opened.bind(slot, name); };
    bind(functions->begin, "dwfl_begin");
    bind(functions->end, "dwfl_end");
    bind(functions->procReport, "dwfl_linux_proc_report");
    bind(functions->reportEnd, "dwfl_report_end");
    bind(functions->addrModule, "dwfl_addrmodule");
    bind(functions->moduleAddrName, "dwfl_module_addrname");
    bind(functions->callbacks.find_elf, "dwfl_linux_proc_find_elf");
    bind(functions->callbacks.find_debuginfo, "dwfl_standard_find_debuginfo");
    if (!opened.complete()) return nullptr;
    return functions;
  }();
  return library.get();
}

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
  const DwflLibrary* dw = nullptr;
  Dwfl* dwfl = nullptr;
  bool tried = false;

  ~SymbolTables() {
    if (dwfl) dw->end(dwfl);
  }

  const char* name(std::uint64_t address) {
    if (!tried) {
      tried = true;
      dw = dwflLibrary();
      dwfl = dw ? dw->begin(&dw->callbacks) : nullptr;
      if (dwfl && (dw->procReport(dwfl, ::getpid()) != 0 || dw->reportEnd(dwfl, nullptr, nullptr) != 0)) {
        dw->end(dwfl);
        dwfl = nullptr;
      }
    }
    if (!dwfl) return nullptr;
    Dwfl_Module* module = dw->addrModule(dwfl, static_cast<Dwarf_Addr>(address));
    return module ? dw->moduleAddrName(module, static_cast<GElf_Addr>(address)) : nullptr;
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
