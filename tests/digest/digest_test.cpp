/*
 * Tests SHA-256 over memory and over files, and the hex coding of its results. The in-memory
 * digest is first checked against known vectors; the file tests then use it as their reference,
 * comparing sha256File and feedFile with the digest of the same bytes held in memory. The file
 * tests also cover how reading ends: at the end of the file, at a byte limit, on an error, or when
 * the Context is cancelled or past its deadline.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/digest/file_digest.h"
#include "core/digest/hex.h"
#include "core/digest/sha256.h"
#include "support/temp_dir.h"

namespace taldrove::digest {
namespace {

// Bytes that differ at every offset, so a block hashed twice or skipped at a
// read boundary changes the digest.
std::string patterned(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (auto& c : s) {
    // Unsigned arithmetic wraps, so the fixed start value gives the same bytes on every run. The
    // top byte is taken because the lowest bit merely alternates: an odd factor and an odd addend
    // flip it at each step.
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

struct Vector {
  std::string input;
  const char* hex;
};

// The lengths matter to the 64-byte blocks of SHA-256. The 56-byte text leaves no room for the
// padding and length, so a second block is needed; a million bytes fill exactly 15625 blocks, and
// the padding gets one of its own.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownVectorsWholeAndInPieces) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.input.substr(0, 16));
    EXPECT_EQ(sha256Hex(v.input).value(), v.hex);
    // Uneven pieces, an empty one among them: the digest is of the bytes, not of the calls.
    Sha256 sha;
    std::string_view rest = v.input;
    // Pieces grow as 1, 4, 13, 40, 121, so they cross the 64-byte block edges at odd places. The
    // 56-byte vector is fed as 1, 4, 13 and the remaining 38. For the empty vector the loop
    // doesn't run, which tests a digest with no update at all.
    for (size_t piece = 1; !rest.empty(); piece = piece * 3 + 1) {
      size_t n = std::min(piece, rest.size());
      sha.update(rest.substr(0, n));
      sha.update({});
      rest.remove_prefix(n);
    }
    EXPECT_EQ(sha.finishHex().value(), v.hex);
  }
}

TEST(Sha256, ASpentDigestIsNeverTakenAgain) {
  Sha256 sha;
  sha.update("abc");
  ASSERT_TRUE(sha.finishHex());
  sha.update("more");
  // The misuse is reported here, by the second finishHex, and not at the late update.
  auto again = sha.finishHex();
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().message().find("already taken"), std::string::npos) << again.error().message();
}

TEST(Hex, EncodeAndDecode) {
  // The length is given because the text begins with a zero byte, where a plain C string would
  // end.
  EXPECT_EQ(hexEncode(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
  struct Case {
    const char* hex;
    // nullopt means refused, which differs from the empty string that empty input decodes to.
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"007f80ff", std::string("\x00\x7f\x80\xff", 4)},
      {"ABcd", std::string("\xab\xcd")},
      {"abc", std::nullopt},  // odd length
      {"0g", std::nullopt},
      {"  ", std::nullopt},
      // What a number parser might take, but is no pair of hex digits.
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"0x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hexDecode(c.hex), c.bytes) << c.hex;
}

TEST(Sha256File, DigestAndSizeAcrossReadBlocks) {
  testkit::TempDir dir;
  struct Case {
    const char* name;
    std::string body;
  };
  const Case cases[] = {
      {"empty", ""},
      {"one-block", patterned(1000)},
      {"exact-block", patterned(1 << 20)},
      {"blocks-and-a-tail", patterned(3 * (1 << 20) + 5)},
  };
  for (const auto& c : cases) {
    testkit::writeFile(dir / c.name, c.body);
    auto got = sha256File(dir / c.name);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->hex, sha256Hex(c.body).value()) << c.name;
    EXPECT_EQ(got->size, static_cast<int64_t>(c.body.size())) << c.name;
  }
}

TEST(Sha256File, ErrorsNameTheFile) {
  testkit::TempDir dir;
  auto missing = sha256File(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().notExist());
  EXPECT_NE(missing.error().message().find(dir / "none"), std::string::npos) << missing.error().message();

  // Linux lets a directory be opened for reading and fails the read itself, so the path has to be
  // in the message whichever step fails.
  auto folder = sha256File(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().message().find(dir.path()), std::string::npos) << folder.error().message();
}

TEST(Sha256File, ACancelOrDeadlineEndsTheRead) {
  testkit::TempDir dir;
  testkit::writeFile(dir / "f", patterned(2 * (1 << 20)));
  Context stopped = Context().withCancel();
  // Cancelled before the call, so the outcome doesn't depend on how fast the file is read.
  stopped.cancel();
  auto canceled = sha256File(dir / "f", stopped);
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(canceled.error().is(kErrCanceled)) << canceled.error().message();

  // A negative timeout puts the deadline in the past from the start.
  auto late = sha256File(dir / "f", Context().withTimeout(std::chrono::nanoseconds(-1)));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(kErrDeadlineExceeded)) << late.error().message();
}

TEST(FeedFile, StopsAtTheLimitOrTheEnd) {
  testkit::TempDir dir;
  const std::string body = patterned((1 << 20) + 300);
  testkit::writeFile(dir / "f", body);
  auto in = platform::File::open(dir / "f").value();
  // One open file serves all the limits, and each round expects the bytes from offset 0, so
  // feedFile must not continue where the previous round stopped. The body is 1048876 bytes: a
  // limit of 1048577 feeds exactly that many, while 5 << 20 feeds the whole body and reports
  // 1048876.
  for (int64_t limit : {int64_t{0}, int64_t{7}, int64_t{1 << 20}, int64_t{(1 << 20) + 1}, int64_t{5 << 20}}) {
    // A new digest for each round, as one that has been finished can't be used again.
    Sha256 sha;
    auto fed = feedFile(sha, in, Context(), limit);
    ASSERT_TRUE(fed) << fed.error().message();
    const int64_t want = std::min<int64_t>(limit, static_cast<int64_t>(body.size()));
    EXPECT_EQ(*fed, want) << limit;
    EXPECT_EQ(sha.finishHex().value(), sha256Hex(std::string_view(body).substr(0, static_cast<size_t>(want))).value())
        << limit;
  }
}

}  // namespace
}  // namespace taldrove::digest
