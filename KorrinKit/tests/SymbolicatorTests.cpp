// Naming addresses: the loader's answer, the executable's own symbols, the fallbacks and the cache.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include "KorrinKit/Symbolicator.h"

using namespace KorrinKit;

namespace {

[[gnu::noinline]]
int korrinSymbolProbe(int x) { return x * 3 + 1; }

TEST(Symbolicator, FallbacksAndCache) {
  Symbolicator s;
  EXPECT_EQ(s.frame(0), (KorrinFrame{"0x0", "?", 0}));
  EXPECT_EQ(s.lookups(), 0u);  // address 0 is never looked up
  EXPECT_EQ(s.frame(0x10), (KorrinFrame{"0x10", "?", 0x10}));  // outside every image

  const auto probe = reinterpret_cast<std::uint64_t>(&korrinSymbolProbe) + 4;
  const KorrinFrame& named = s.frame(probe);
  EXPECT_NE(named.symbol.find("korrinSymbolProbe(int)"), std::string::npos) << named.symbol;
  EXPECT_EQ(named.image, "KorrinKitTests");
  EXPECT_EQ(named.address, probe);  // the address asked for, not the symbol's start
  const auto lookups = s.lookups();
  EXPECT_EQ(&s.frame(probe), &named);
  EXPECT_EQ(s.lookups(), lookups);  // the second time comes from the cache

  // A shared library's exported function keeps the library's file name. The address is the library's own: a
  // program may define the function itself in front of the library's (the address sanitizer's runtime does), and
  // &fputs would then name the program's.
  void* const libcHandle = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(libcHandle, nullptr) << ::dlerror();
  void* const libcFputs = ::dlsym(libcHandle, "fputs");
  ::dlclose(libcHandle);
  ASSERT_NE(libcFputs, nullptr) << ::dlerror();
  const KorrinFrame& libc = s.frame(reinterpret_cast<std::uint64_t>(libcFputs));
  EXPECT_EQ(libc.symbol, "fputs");
  EXPECT_NE(libc.image.find(".so"), std::string::npos) << libc.image;
}

// Each name is stored once per run: addresses in one function share its name, functions of one image its file
// name, and a copied frame copies no text.
TEST(Symbolicator, FramesShareTheirNames) {
  Symbolicator s;
  const auto probe = reinterpret_cast<std::uint64_t>(&korrinSymbolProbe);
  const KorrinFrame& a = s.frame(probe + 1);
  const KorrinFrame& b = s.frame(probe + 2);
  EXPECT_EQ(a.symbol.storage(), b.symbol.storage());
  EXPECT_EQ(a.image.storage(), b.image.storage());
  const KorrinFrame& other = s.frame(reinterpret_cast<std::uint64_t>(&demangledName));
  EXPECT_NE(other.symbol, a.symbol);
  EXPECT_EQ(other.image.storage(), a.image.storage());
  EXPECT_EQ(s.frame(0x10).image.storage(), s.frame(0x20).image.storage());  // "?" too
  EXPECT_EQ(s.cachedCount(), 5u);
  EXPECT_EQ(s.nameCount(), 6u);  // two functions, the image, "0x10", "0x20" and "?"

  const KorrinFrame copy = a;
  EXPECT_EQ(copy.symbol.storage(), a.symbol.storage());
  EXPECT_EQ(copy, a);
  EXPECT_EQ(copy, (KorrinFrame{a.symbol.str(), a.image.str(), a.address})) << "equal texts compare equal however stored";
}

TEST(Symbolicator, NamesAndPaths) {
  EXPECT_EQ(demangledName("_ZN9KorrinKit12Symbolicator5frameEm"), "KorrinKit::Symbolicator::frame(unsigned long)");
  EXPECT_EQ(demangledName("poll"), "poll");
  EXPECT_EQ(demangledName("_Znot-a-name"), "_Znot-a-name");
  // A PLT stub is named after the function it jumps to.
  EXPECT_EQ(demangledName("_ZN9KorrinKit12Symbolicator5frameEm$plt"), "KorrinKit::Symbolicator::frame(unsigned long)");
  EXPECT_EQ(demangledName("_ZN7QObject5eventEP6QEvent@plt"), "QObject::event(QEvent*)");
  EXPECT_EQ(demangledName("poll@plt"), "poll");
  EXPECT_EQ(demangledName("$plt"), "$plt");
  EXPECT_EQ(imageFileName("/usr/lib/x86_64-linux-gnu/libc.so.6"), "libc.so.6");
  EXPECT_EQ(imageFileName("/opt/app/bin/"), "bin");
  EXPECT_EQ(imageFileName("orvek"), "orvek");
  EXPECT_EQ(imageFileName("///"), "?");
  EXPECT_EQ(imageFileName(nullptr), "?");
}

}  // namespace
