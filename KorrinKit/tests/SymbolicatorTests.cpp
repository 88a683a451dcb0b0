// Naming addresses: the loader's answer, the executable's own symbols, the fallbacks and the cache.

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>

#include "KorrinKit/Symbolicator.h"

using namespace KorrinKit;

namespace {

__attribute__((noinline)) int korrinSymbolProbe(int x) { return x * 3 + 1; }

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

  // A shared library's exported function keeps the library's file name.
  const KorrinFrame& libc = s.frame(reinterpret_cast<std::uint64_t>(&std::fputs));
  EXPECT_EQ(libc.symbol, "fputs");
  EXPECT_NE(libc.image.find(".so"), std::string::npos) << libc.image;
}

TEST(Symbolicator, NamesAndPaths) {
  EXPECT_EQ(demangledName("_ZN9KorrinKit12Symbolicator5frameEm"), "KorrinKit::Symbolicator::frame(unsigned long)");
  EXPECT_EQ(demangledName("poll"), "poll");
  EXPECT_EQ(demangledName("_Znot-a-name"), "_Znot-a-name");
  EXPECT_EQ(imageFileName("/usr/lib/x86_64-linux-gnu/libc.so.6"), "libc.so.6");
  EXPECT_EQ(imageFileName("/opt/app/bin/"), "bin");
  EXPECT_EQ(imageFileName("orvek"), "orvek");
  EXPECT_EQ(imageFileName("///"), "?");
  EXPECT_EQ(imageFileName(nullptr), "?");
}

}  // namespace
