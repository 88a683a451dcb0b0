// Own files: a regular file of this user is read; a link in its place, a FIFO, a folder and another user's file are
// refused without reading them (and without waiting on the FIFO), and so is a hard link where the caller asks for a
// file of one name; a missing file is missing, not refused; the length limit holds.

#include "Platform/OwnFile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "TestSupport/PlantedFiles.h"
#include "TestSupport/TempDir.h"

namespace fs = std::filesystem;
using platform::OwnFile;
using testsupport::Planted;

TEST(OwnFile, ReadsOnlyARegularFileOfThisUser) {
  testsupport::TempDir dir;
  const fs::path folder = dir.path();
  const fs::path secret = dir.writeFile("elsewhere/secret", "private key");
  dir.writeFile("own", "own bytes");

  OwnFile own(folder / "own");
  ASSERT_TRUE(own);
  EXPECT_FALSE(own.refused());
  EXPECT_EQ(own.size(), 9u);
  EXPECT_EQ(own.readAll(), "own bytes");
  EXPECT_EQ(platform::readOwnFile(folder / "own"), "own bytes");

  struct Case {
    Planted kind;
    OwnFile::Problem problem;
    const char* text;
  };
  for (const auto& c : {Case{Planted::link, OwnFile::Problem::link, "is a symbolic link"},
                        Case{Planted::fifo, OwnFile::Problem::notRegular, "is not a regular file"},
                        Case{Planted::foreignFile, OwnFile::Problem::otherUser, "belongs to another user"}}) {
    SCOPED_TRACE(testsupport::plantedName(c.kind));
    const fs::path at = folder / "planted";
    if (!testsupport::plant(c.kind, at, secret, "planted bytes")) {
      ASSERT_NE(::geteuid(), 0u);  // only giving a file away needs root
      continue;
    }
    OwnFile file(at);
    EXPECT_FALSE(file);
    EXPECT_TRUE(file.refused());
    EXPECT_EQ(file.problem(), c.problem);
    EXPECT_EQ(file.problemText(), c.text);
    EXPECT_EQ(platform::readOwnFile(at), std::nullopt);
  }

  OwnFile folderItself(folder / "elsewhere");
  EXPECT_EQ(folderItself.problem(), OwnFile::Problem::notRegular);

  OwnFile missing(folder / "gone");
  EXPECT_FALSE(missing);
  EXPECT_FALSE(missing.refused());
  EXPECT_EQ(missing.problem(), OwnFile::Problem::missing);
  EXPECT_EQ(OwnFile(folder / "own" / "below").problem(), OwnFile::Problem::missing);
}

// A second name for another of this user's files is still this user's regular file: a reader that keeps the bytes
// to itself may take it, one that sends or copies them out may not.
TEST(OwnFile, AFileOfOneNameRefusesAHardLinkToAnotherFile) {
  testsupport::TempDir dir;
  const fs::path folder = dir.path();
  const fs::path secret = dir.writeFile("elsewhere/id_ed25519", "PRIVATE KEY");
  ASSERT_TRUE(testsupport::plantHardLink(folder / "staged", secret));

  OwnFile linked(folder / "staged", OwnFile::Names::one);
  EXPECT_FALSE(linked);
  EXPECT_TRUE(linked.refused());
  EXPECT_EQ(linked.problem(), OwnFile::Problem::hardLinked);
  EXPECT_EQ(linked.problemText(), "has another name (a hard link)");
  EXPECT_EQ(platform::readOwnFile(folder / "staged", 1 << 20, OwnFile::Names::one), std::nullopt);
  EXPECT_EQ(platform::readOwnFile(folder / "staged"), "PRIVATE KEY");

  // Once the other name is gone the file has one name again.
  fs::remove(secret);
  OwnFile alone(folder / "staged", OwnFile::Names::one);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone.readAll(), "PRIVATE KEY");
}

TEST(OwnFile, ReadsUpToTheLimitAndHandsItsDescriptorOn) {
  testsupport::TempDir dir;
  const std::string big(200'000, 'x');
  const fs::path path = dir.writeFile("big", big);
  EXPECT_EQ(platform::readOwnFile(path, big.size()), big);
  EXPECT_EQ(platform::readOwnFile(path, big.size() - 1), std::nullopt);
  EXPECT_EQ(platform::readOwnFile(dir.writeFile("empty", ""), 0), "");

  OwnFile file(path);
  const int fd = file.release();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(file);
  char first = 0;
  EXPECT_EQ(::read(fd, &first, 1), 1);  // still open, and blocking reads work on it
  EXPECT_EQ(first, 'x');
  ::close(fd);
}
