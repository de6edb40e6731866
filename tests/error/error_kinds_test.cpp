// The kind of a failure, as the page and the CLI get it, for each condition
// produced by the code that really meets it: a cancelled transfer, an idle
// server, a refused connection, a full or read-only disk, a bad digest, a
// forged manifest. The kind must come from what happened, never from the
// words of the message.

#include "core/error/kind.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include "app/operations.h"
#include "core/downloader/downloader.h"
#include "core/manifest/signature.h"
#include "core/platform/fs.h"
#include "support/fault_server.h"
#include "support/manifest_fixture.h"
#include "support/site.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace taldrove {
namespace {

using namespace std::chrono_literals;
using testkit::FaultServer;
using testkit::patterned;
using testkit::RawConn;
using testkit::RawRequest;
using testkit::sha256Hex;

using testkit::SmallDisk;

// A loopback port nobody listens on.
int closedPort() {
  // The zeroed address leaves sin_port at 0, so bind lets the kernel pick a free port. getsockname
  // then reads back which one, and closing the socket leaves the number without a listener, so a
  // connect to it is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The kernel fills in the port in network byte order; the URL built from it needs the host's.
  return ntohs(a.sin_port);
}

// Member order matters: the server's handler uses site and stop through this, so both are declared
// before server and outlive it on destruction.
struct Rig {
  testkit::Site site;
  // Atomic because the test's thread sets it while a handler may be polling it in its loop.
  std::atomic<bool> stop{false};
  // "/hang" answers and sends a few bytes, then nothing until the test ends.
  FaultServer server{[this](const RawRequest& r, RawConn& c) {
    if (r.target == "/missing") {
      c.send(testkit::replyHead(404, {"Content-Length: 0"}));
    } else if (r.target == "/hang") {
      // The head promises the full 204800 bytes but only the 7 of "partial" follow, so the client
      // has to go on waiting for the rest.
      c.send(testkit::replyHead(200, {"Content-Length: " + std::to_string(site.body.size())}));
      // A HEAD reply carries no body, so it ends here; only a GET gets stuck in the loop below.
      if (r.method == "HEAD") return;
      c.send("partial");
      while (!stop) std::this_thread::sleep_for(20ms);
      c.close();
    } else {
      site.handle(r, c);
    }
  }};
  testkit::TempDir dir;
  std::unique_ptr<downloader::Downloader> dl;

  // The stall limit is kept short so the idle case ends soon, yet it must stay well above the 100
  // ms after which the cancel case cancels. The body is filled in last, before a test can make its
  // first request.
  Rig() {
    net::ClientOptions o;
    o.stallTimeout = 300ms;
    o.connectTimeout = 2s;
    dl = std::make_unique<downloader::Downloader>(net::Client::create(o).value());
    site.body = patterned(200 * 1024);
  }
  // Runs before any member is destroyed, so a handler still waiting in "/hang" leaves its loop
  // within about 20 ms instead of holding on while the server is torn down.
  ~Rig() { stop = true; }

  // Size and digest are taken from the body the site holds, so an entry is right by default and a
  // case spoils only the one thing it is about.
  manifest::File file(std::string path, std::string url) const {
    return manifest::File{std::move(path),      std::move(url), static_cast<int64_t>(site.body.size()),
                          sha256Hex(site.body), true,           ""};
  }
  Result<void> fetch(const Context& ctx, const std::string& root, const manifest::File& f) const {
    return dl->downloadFile(ctx, root, f, 1, 1);
  }
};

// Drops the value and keeps the error, so calls with different result types fit the one signature
// of Case::run.
template <typename T>
Result<void> outcome(Result<T> r) {
  if (!r) return std::unexpected(std::move(r).error());
  return {};
}

TEST(ErrorKinds, EachConditionIsNamedByWhatHappened) {
  Rig rig;
  const std::string root = rig.dir / "profile";
  struct Case {
    const char* what;
    std::function<Result<void>()> run;
    ErrorKind want;
  };
  const std::vector<Case> cases = {
      {"cancel while the transfer runs",
       [&]() -> Result<void> {
         Context ctx = Context().withCancel();
         // Cancels at 100 ms, before the 300 ms stall limit can end the same "/hang" transfer.
         // Without that margin the case could report stalled instead of cancelled.
         std::thread canceller([&] {
           std::this_thread::sleep_for(100ms);
           ctx.cancel();
         });
         auto r = rig.fetch(ctx, root, rig.file("Data/a.MPQ", rig.server.url("/hang")));
         // The thread holds ctx by reference, so it must end before ctx goes out of scope;
         // destroying a joinable std::thread would also terminate the process.
         canceller.join();
         return r;
       },
       ErrorKind::cancelled},
      {"idle server", [&] { return rig.fetch(Context(), root, rig.file("Data/b.MPQ", rig.server.url("/hang"))); },
       ErrorKind::stalled},
      {"404", [&] { return rig.fetch(Context(), root, rig.file("Data/c.MPQ", rig.server.url("/missing"))); },
       ErrorKind::httpStatus},
      {"connection refused",
       [&] {
         std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/f";
         return rig.fetch(Context(), root, rig.file("Data/d.MPQ", url));
       },
       ErrorKind::network},
      // The word in the path must not turn a digest failure into a cancel.
      {"digest mismatch in a folder named cancelled",
       [&] {
         auto f = rig.file("Data/cancelled/context canceled.MPQ", rig.server.url("/f"));
         // Replaced after file() has set the true one: the size still agrees with the body, which
         // leaves the digest as the only thing wrong.
         f.sha256 = std::string(64, '0');
         return rig.fetch(Context(), root, f);
       },
       ErrorKind::digest},
      {"forged manifest",
       [] {
         manifest::Signed s;
         s.manifest = manifest::testing::fixtureManifest();
         s.signatureHex = std::string(128, '0');
         s.pubkeyHex = manifest::testing::fixturePubHex();
         // The manifest's own key is passed as the expected one, so the keys agree and the failure
         // has to come from the signature.
         return manifest::verifySignature(s, s.pubkeyHex);
       },
       ErrorKind::signature},
      {"manifest signed by another key",
       [] {
         auto other = *manifest::SigningKey::fromSeed(std::string(32, '\x07'));
         manifest::Signed s;
         s.manifest = manifest::testing::fixtureManifest();
         // A real signature over the canonical form, with the matching public key stored beside
         // it. The manifest agrees with itself and fails only against the fixture key passed below
         // as the expected one.
         s.signatureHex = digest::hexEncode(*other.sign(*manifest::canonicalForm(s.manifest)));
         s.pubkeyHex = digest::hexEncode(other.publicKey());
         return manifest::verifySignature(s, manifest::testing::fixturePubHex());
       },
       ErrorKind::signature},
      {"missing file", [&] { return outcome(platform::readFile(rig.dir / "nothing/here")); }, ErrorKind::notFound},
      {"call with a wrong argument",
       [] {
         app::App app;
         app::OperationTable ops(app);
         return outcome(ops.call("ValidateInstall", "[1]"));
       },
       ErrorKind::invalidArgument},
      {"call of no operation",
       [] {
         app::App app;
         app::OperationTable ops(app);
         return outcome(ops.call("Nope", "[]"));
       },
       ErrorKind::invalidArgument},
  };
  for (const auto& c : cases) {
    auto r = c.run();
    // Fatal, since r.error() may not be read from a result that succeeded.
    ASSERT_FALSE(r) << c.what;
    // Names are compared rather than enum values so that a mismatch prints readable kinds,
    // followed by the message of the actual error.
    EXPECT_EQ(kindName(kindOf(r.error())), kindName(c.want)) << c.what << ": " << r.error().message();
  }
}

TEST(ErrorKinds, AFullOrReadOnlyDiskIsNamedAsSuch) {
  Rig rig;
  struct Case {
    const char* what;
    bool readOnly;
    ErrorKind want;
  } cases[] = {
      {"full", false, ErrorKind::diskFull},
      {"read-only", true, ErrorKind::permission},
  };
  for (const auto& c : cases) {
    // Mounted on the very folder the download uses as its root, so the writes meet this disk and
    // not the one below it. Each round has its own folder and its own disk, which goes out of
    // scope before the next.
    SmallDisk disk(rig.dir / c.what, c.readOnly);
    // Mounting usually needs privileges a test run may lack. The skip returns from the whole test,
    // so later cases are not tried either.
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
    // 200 KiB into a 64 KiB disk.
    auto r = rig.fetch(Context(), rig.dir / c.what, rig.file("Data/patch-4.MPQ", rig.server.url("/f")));
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(kindName(kindOf(r.error())), kindName(c.want)) << c.what << ": " << r.error().message();
  }
}

// Errors are built by hand and given straight to kindOf, with no server or disk involved. EDQUOT,
// for instance, is found through a wrapping error and gives diskFull, while ENOTTY matches no kind
// and falls back to internal, as does a message that merely speaks of cancelling.
TEST(ErrorKinds, SentinelsAnywhereInTheChainAndErrnoDecideNotWords) {
  struct Case {
    const char* what;
    Error e;
    ErrorKind want;
  };
  const std::vector<Case> cases = {
      {"words alone", Error("sync cancelled: context canceled"), ErrorKind::internal},
      {"a sentinel deep in the chain", Error::wrap("sync", Error::wrap("file", Error::of(kNeedsRepair))),
       ErrorKind::needsRepair},
      {"quota", Error::wrap("write", Error::sys("write", EDQUOT)), ErrorKind::diskFull},
      {"permission", Error::sys("open", EACCES), ErrorKind::permission},
      {"not a folder", Error::sys("open", ENOTDIR), ErrorKind::notFound},
      {"an errno of no kind", Error::sys("ioctl", ENOTTY), ErrorKind::internal},
  };
  for (const auto& c : cases) EXPECT_EQ(kindName(kindOf(c.e)), kindName(c.want)) << c.what;
}

}  // namespace
}  // namespace taldrove
