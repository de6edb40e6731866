/*
 * Covers what a Context carries down to the calls made under it: cancellation, a deadline and an
 * event sink, together with the Error values that report why work stopped. Contexts derived from
 * one another form a tree in which an end travels from parent to child. Events are checked as the
 * JSON text that reaches the recording sink.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/context/context.h"
#include "core/error/error.h"
#include "core/events/payloads.h"
#include "support/recording_events.h"

using namespace taldrove;
using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenNotParents) {
  Context root;
  Context child = root.withCancel();
  Context grandchild = child.withTimeout(1h);
  grandchild.cancel();
  EXPECT_TRUE(grandchild.done());
  EXPECT_FALSE(child.done());
  child.cancel();
  EXPECT_FALSE(root.done());
  // child is already cancelled, so a new child is needed to show that cancelling root reaches
  // down.
  Context other = root.withCancel();
  root.cancel();
  EXPECT_TRUE(other.err().error().is(kErrCanceled));
}

TEST(Context, DeadlineAndSleep) {
  Context c = Context().withTimeout(30ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.sleepFor(10s));  // cut short by the deadline
  // The limit sits far from both the 30 ms deadline and the 10 s sleep, so a slow machine doesn't
  // fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(c.err().error().is(kErrDeadlineExceeded));
  EXPECT_EQ(c.err().error().message(), "context deadline exceeded");
  // A child cannot outlive its parent's deadline.
  EXPECT_TRUE(c.withTimeout(1h).done());

  Context d = Context().withCancel();
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    d.cancel();
  });
  EXPECT_FALSE(d.sleepFor(10s));
  // The thread uses d by reference, so it must be joined before d goes out of scope.
  t.join();
}

TEST(Context, EventsOnlyWithSink) {
  Context none;
  none.emit(events::kStatusMessage, std::string("lost"));  // no sink: nothing, no crash
  auto sink = std::make_shared<testkit::RecordingEvents>();
  Context c = none.withEvents(sink);
  c.emit(events::kDownloadDone, events::DonePayload{});
  c.emit(events::kStatusMessage, std::string("Sync <ok>"));
  c.emit(events::kDownloadProgress, events::ProgressPayload{"a", 5, 10, 4, 50.5});
  c.emit(events::kDownloadStart, events::StartPayload{"f", -1, 1, 1});
  c.emit(events::kUpdateAvailable, events::UpdatePayload{"id", "Name", 3});
  c.emit(events::kDownloadError, events::ErrorPayload{"f", "bad"});
  auto all = sink->all();
  // Six, not seven: the message sent before there was a sink is not kept for later.
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0].payload, R"({"file":""})");
  // A plain string becomes a JSON string rather than an object, with its angle brackets escaped.
  EXPECT_EQ(all[1].payload, R"("Sync \u003cok\u003e")");
  EXPECT_EQ(all[2].payload, R"({"file":"a","downloaded":5,"total":10,"bytesPerSec":4,"overallPct":50.5})");
  EXPECT_EQ(all[3].payload, R"({"file":"f","totalSize":-1,"index":1,"ofTotal":1})");
  EXPECT_EQ(all[4].payload, R"({"serverId":"id","serverName":"Name","fileCount":3})");
  EXPECT_EQ(all[5].payload, R"({"file":"f","message":"bad"})");
}

TEST(Error, ChainKeepsSentinelAndErrno) {
  static constexpr Sentinel kThing{"not a thing"};
  Error e = Error::wrap("outer", Error::wrap("middle", Error::of(kThing)));
  EXPECT_EQ(e.message(), "outer: middle: not a thing");
  EXPECT_TRUE(e.is(kThing));
  EXPECT_FALSE(Error("not a thing").is(kThing));  // same text is not the same value
  // ENOTDIR means that a parent in the path is not a directory, so the file can't exist either;
  // the wrap must keep the errno for this to be seen.
  Error s = Error::wrap("stat x", Error::sys("open", ENOTDIR));
  EXPECT_TRUE(s.notExist());
  EXPECT_FALSE(Error::sys("rename", EXDEV).notExist());
  EXPECT_TRUE(Error::sys("rename", EXDEV).crossDevice());
  EXPECT_EQ(quote("a\"b\\\n"), R"("a\"b\\\n")");
}
