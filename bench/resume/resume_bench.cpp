// The launcher's side of the resume benchmark:
//
//   bench_resume URL DEST_DIR SIZE SHA256
//
// Downloads URL with downloadFile and cancels once about half has arrived,
// then runs downloadFile again, which resumes from the part file. Prints
// one line: bytes missing after the first run, bytes the second run fetched,
// and the time from the second run's start to its first body byte (ms).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "../lib/args.h"
#include "core/context/context.h"
#include "core/downloader/downloader.h"
#include "core/downloader/resume.h"
#include "core/json/value.h"
#include "core/platform/fs.h"

using namespace taldrove;
using Clock = std::chrono::steady_clock;

namespace {

// Counts body bytes and notes when the first one came.
class CountingClient final : public net::Client {
 public:
  explicit CountingClient(std::shared_ptr<net::Client> inner) : inner_(std::move(inner)) {}
  Result<net::Response> fetch(const Context& ctx, const net::Request& req, size_t maxBytes) override {
    return inner_->fetch(ctx, req, maxBytes);
  }
  Result<net::Response> stream(const Context& ctx, const net::Request& req, const net::BodySink& sink) override {
    net::BodySink counted = sink;
    counted.onData = [this, &sink](std::string_view block) {
      if (bytes.fetch_add(static_cast<int64_t>(block.size())) == 0) {
        std::lock_guard g(m);
        if (!first) first = Clock::now();
      }
      return sink.onData(block);
    };
    return inner_->stream(ctx, req, counted);
  }
  std::atomic<int64_t> bytes{0};
  std::mutex m;
  std::optional<Clock::time_point> first;

 private:
  std::shared_ptr<net::Client> inner_;
};

// Cancels the transfer once its progress reports half of `size`.
class HalfWay final : public events::Events {
 public:
  HalfWay(Context ctx, int64_t size) : ctx_(std::move(ctx)), size_(size) {}
  void emit(std::string_view name, std::string payload) override {
    if (name != "download:progress") return;
    auto v = json::parse(payload);
    if (!v) return;
    auto d = json::parseInt64(v->member("downloaded")->text());
    if (d && *d * 2 >= size_) ctx_.cancel();
  }

 private:
  Context ctx_;
  int64_t size_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_resume URL DEST_DIR SIZE SHA256\n");
    return 2;
  }
  manifest::File f;
  f.url = argv[1];
  f.path = "big.bin";
  f.size = bench::numberArg<int64_t>(argv[3], "SIZE");
  f.sha256 = argv[4];
  const std::string root = argv[2];

  auto http = net::Client::create();
  if (!http) return 1;
  {
    downloader::Downloader dl(*http);
    Context ctx = Context().withCancel();
    auto sink = std::make_shared<HalfWay>(ctx, f.size);
    auto r = dl.downloadFile(ctx.withEvents(sink), root, f, 1, 1);
    if (r) {
      std::fprintf(stderr, "the first run was not stopped\n");
      return 1;
    }
  }
  auto text = platform::readFile(downloader::recordPath(root + "/big.bin"));
  auto doc = text ? json::parse(*text) : Result<json::Value>(std::unexpected(Error("no record")));
  auto rec = doc ? downloader::PartRecord::fromJson(*doc)
                 : Result<downloader::PartRecord>(std::unexpected(doc.error()));
  if (!rec) {
    std::fprintf(stderr, "no record after the first run: %s\n", rec.error().message().c_str());
    return 1;
  }
  const int64_t missing = f.size - rec->doneBytes();

  auto counting = std::make_shared<CountingClient>(*http);
  downloader::Downloader dl(counting);
  auto start = Clock::now();
  auto r = dl.downloadFile(Context(), root, f, 1, 1);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return 1;
  }
  double firstMs = counting->first ? std::chrono::duration<double, std::milli>(*counting->first - start).count() : -1;
  std::printf("%lld %lld %.1f\n", static_cast<long long>(missing), static_cast<long long>(counting->bytes.load()),
              firstMs);
  return 0;
}
