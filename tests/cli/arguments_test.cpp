// taldrove-cli never needs a password on its command line, where every user
// of the machine can read it: RegisterAccount takes it from standard input.

#include "shell/cli/arguments.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

using namespace taldrove;
using namespace taldrove::testkit;

namespace {

// A FILE* reading `text`, as standard input would from a pipe.
std::FILE* input(const std::string& text) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fds[1]);
  return fdopen(fds[0], "r");
}

TEST(CliArguments, RegisterAccountWithoutAPasswordReadsItFromStandardInput) {
  int reads = 0;
  auto password = [&]() -> Result<std::string> {
    ++reads;
    return std::string("s3cret \"<&>\"");
  };
  EXPECT_EQ(*shell::commandArguments("RegisterAccount", R"(["ann","ann@example.org"])", password),
            R"(["ann","ann@example.org","s3cret \"\u003c\u0026\u003e\""])");
  EXPECT_EQ(reads, 1);
  // Given on the command line (still accepted), or another operation, or a
  // list the table will refuse anyway: nothing is read.
  for (auto [op, args] : {std::pair{"RegisterAccount", R"(["a","b","c"])"}, std::pair{"RegisterAccount", R"([1,"b"])"},
                          std::pair{"RegisterAccount", "[\"a\","}, std::pair{"GetProfile", R"(["a","b"])"},
                          std::pair{"GetServers", ""}}) {
    auto r = shell::commandArguments(op, args, password);
    ASSERT_TRUE(r) << op << args;
    EXPECT_EQ(*r, std::string(args).empty() ? "[]" : args);
  }
  EXPECT_EQ(reads, 1);
  auto none = shell::commandArguments("RegisterAccount", R"(["a","b"])", [] { return Result<std::string>(""); });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "RegisterAccount: no password on standard input");
}

TEST(CliArguments, ThePasswordIsTheFirstLineWithoutItsEnd) {
  struct Case {
    std::string in, want;
  } cases[] = {{"pa ss\r\nnext\n", "pa ss"}, {"last line", "last line"}, {"\n", ""}, {"", ""}};
  for (const auto& c : cases) {
    std::FILE* in = input(c.in);
    auto r = shell::readPassword(in, stderr);
    std::fclose(in);
    ASSERT_TRUE(r) << c.in;
    EXPECT_EQ(*r, c.want) << c.in;
  }
}

// The program's answer to a failed call: the kind the page would get, then the text.
TEST(CliArguments, TheProgramPrintsTheKindOfAFailure) {
  struct Case {
    std::string args, want;
  } cases[] = {
      // The password is asked on standard input, never taken from the command line.
      {"RegisterAccount '[\"ann\",\"ann@example.org\"]'",
       "Error (invalid-argument): RegisterAccount: no password on standard input\n"},
      {"Nope", "Error (invalid-argument): unknown operation \"Nope\"\n"},
      {"ValidateInstall '[1]'", "Error (invalid-argument): ValidateInstall: argument 1 must be a string\n"},
  };
  for (const auto& c : cases) {
    TempDir home;
    std::string cmd = "XDG_DATA_HOME=" + home.path() + " " + TALDROVE_BIN_DIR + "/taldrove-cli " + c.args +
                      " </dev/null 2>&1";
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.args;
    EXPECT_EQ(out, c.want) << c.args;
  }
}

}  // namespace
