#include "Platform/SystemLibrary.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(SystemLibrary, GivesTheFunctionsOfALibraryItFinds) {
  platform::SystemLibrary library("libc.so.6");
  decltype(&std::strlen) length = nullptr;
  library.bind(length, "strlen");
  ASSERT_TRUE(library.complete()) << library.error();
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("seven c"), 7u);
}

TEST(SystemLibrary, NamesTheFirstFunctionMissingAndKeepsTheOthers) {
  platform::SystemLibrary library("libc.so.6");
  decltype(&std::strlen) length = nullptr;
  void (*missing)() = nullptr;
  void (*alsoMissing)() = nullptr;
  library.bind(missing, "orvek_no_such_function");
  library.bind(length, "strlen");
  library.bind(alsoMissing, "orvek_nor_this_one");
  EXPECT_TRUE(library.opened());
  EXPECT_FALSE(library.complete());
  EXPECT_EQ(library.error(), "libc.so.6 has no orvek_no_such_function");
  EXPECT_EQ(missing, nullptr);
  EXPECT_NE(length, nullptr);
}

TEST(SystemLibrary, ALibraryNotThereSaysWhyAndBindsNothing) {
  platform::SystemLibrary library("liborvek-not-installed.so.9");
  decltype(&std::strlen) length = reinterpret_cast<decltype(&std::strlen)>(&std::strlen);
  library.bind(length, "strlen");
  EXPECT_FALSE(library.opened());
  EXPECT_FALSE(library.complete());
  EXPECT_NE(library.error().find("liborvek-not-installed.so.9"), std::string::npos) << library.error();
  EXPECT_EQ(length, nullptr);
}

// A library the program cannot go on without: its symbols are given as they are found; a missing one, or a library not
// there, stops the program with the library's name and the loader's reason, as a program linked to it would not have
// started.
TEST(SystemLibrary, ARequiredSymbolIsGivenOrTheProgramStopsSayingWhy) {
  platform::SystemLibrary c("libc.so.6");
  auto* const length = c.require<std::size_t(const char*)>("strlen", "The C library");
  EXPECT_EQ(length("seven c"), 7u);
  EXPECT_DEATH((void)c.require<void()>("orvek_no_such_function", "The C library"),
               "The C library cannot be used: libc.so.6 has no orvek_no_such_function");
  platform::SystemLibrary absent("liborvek-not-installed.so.9");
  EXPECT_DEATH((void)absent.require<void()>("strlen", "Absent"), "Absent cannot be used: .*liborvek-not-installed.so.9");
}

}  // namespace
