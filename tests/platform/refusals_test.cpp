// Calls a foreign file system's driver refuses (FAT through FUSE: ftruncate;
// many drivers: rename flags), made refused here the same way.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/platform/file.h"
#include "core/platform/folder_swap.h"
#include "core/platform/fs.h"
#include "core/platform/refusals.h"
#include "support/temp_dir.h"

using namespace taldrove;
using namespace taldrove::testkit;
namespace fs = std::filesystem;

namespace {

// Makes one platform call fail with the given errno for the length of a scope; the destructor
// passes 0 to end it. Copying is deleted because the copy's destructor would end the refusal
// early.
struct Refused {
  platform::Call call;
  Refused(platform::Call c, int e) : call(c) { platform::refuseForTesting(c, e); }
  ~Refused() { platform::refuseForTesting(call, 0); }
  Refused(const Refused&) = delete;
  Refused& operator=(const Refused&) = delete;
};

}  // namespace

TEST(Refusals, SetLengthGrowsByWritingWhereTruncateIsRefused) {
  // These three errno values count as "not supported here" and lead to the fallback; the EIO case
  // below does not.
  for (int e : {EPERM, EOPNOTSUPP, ENOSYS}) {
    SCOPED_TRACE(std::strerror(e));
    TempDir dir;
    writeFile(dir / "part", "head");
    auto f = platform::File::openPart(dir / "part");
    ASSERT_TRUE(f);
    Refused refused(platform::Call::ftruncate, e);
    // That is 3145733 bytes, so the growth does not end on a whole mebibyte and a short last write
    // is covered too.
    const int64_t grown = 3 * 1024 * 1024 + 5;  // more than one block of zeros
    ASSERT_TRUE(f->setLength(grown));
    ASSERT_TRUE(f->setLength(grown));           // already that long
    std::string bytes = readFile(dir / "part");
    ASSERT_EQ(static_cast<int64_t>(bytes.size()), grown);
    EXPECT_EQ(bytes.substr(0, 4), "head");
    // Everything after the four bytes of "head" must be zero, as a real ftruncate would leave it.
    EXPECT_EQ(bytes.find_first_not_of('\0', 4), std::string::npos);
    // Shortening cannot be done by writing: a sentence that says so.
    auto cut = f->setLength(2);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message(),
              "truncate " + dir / "part" + ": the file system cannot shorten a file: " + std::strerror(e));
    EXPECT_EQ(cut.error().errnum(), e);
  }
  // Any other failure is no refusal and is reported as it is.
  TempDir dir;
  writeFile(dir / "part", "head");
  auto f = platform::File::openPart(dir / "part");
  Refused refused(platform::Call::ftruncate, EIO);
  auto r = f->setLength(100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "truncate " + dir / "part" + ": Input/output error");
}

// The fallbacks must keep what the flags guarantee: a taken name is never overwritten, and an
// exchange leaves both folders present with their contents swapped.
TEST(Refusals, RenamesWithoutFlagsKeepTheirPromise) {
  for (int e : {EINVAL, ENOSYS, EOPNOTSUPP}) {
    SCOPED_TRACE(std::strerror(e));
    TempDir dir;
    writeFile(dir / "new", "new");
    writeFile(dir / "taken", "taken");
    {
      Refused refused(platform::Call::renameNoReplace, e);
      auto onto = platform::renameNoReplace(dir / "new", dir / "taken");
      ASSERT_FALSE(onto);
      // The caller sees EEXIST, as from the real call, and not the errno of the refusal.
      EXPECT_EQ(onto.error().errnum(), EEXIST);
      EXPECT_EQ(readFile(dir / "taken"), "taken");
      // The failed attempt above must have left "new" in place, or there would be nothing to move
      // here.
      ASSERT_TRUE(platform::renameNoReplace(dir / "new", dir / "free"));
      EXPECT_EQ(readFile(dir / "free"), "new");
    }
    {
      writeFile(dir / "a/x", "a");
      writeFile(dir / "b/y", "b");
      Refused refused(platform::Call::renameExchange, e);
      ASSERT_TRUE(platform::exchange(dir / "a", dir / "b"));
      EXPECT_EQ(readFile(dir / "a/y"), "b");
      EXPECT_EQ(readFile(dir / "b/x"), "a");
      // The fallback must not leave this extra name behind beside the swapped folders.
      EXPECT_FALSE(fs::exists(dir / "a.exchange"));
    }
  }
  TempDir dir;
  writeFile(dir / "new", "new");
  // EACCES is a real failure, not a missing feature, so it must reach the caller with no fallback
  // tried and no target made.
  Refused refused(platform::Call::renameNoReplace, EACCES);
  auto r = platform::renameNoReplace(dir / "new", dir / "free");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().errnum(), EACCES);
  EXPECT_FALSE(fs::exists(dir / "free"));
}
