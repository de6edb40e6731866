// Nested documents for the JSON reader. The first byte says how many times
// the next (up to 8) bytes repeat before the rest, so a short input stands
// for a document nested far past the reader's limit: it must fail cleanly,
// and whatever it accepts must be within the limit and write back out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/value.h"
#include "core/json/write.h"

using namespace taldrove;

namespace {

size_t depthOf(const json::Value& root) {
  size_t deepest = 0;
  std::vector<std::pair<const json::Value*, size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    auto [v, d] = pending.back();
    pending.pop_back();
    if (v->isArray() || v->isObject()) deepest = std::max(deepest, d + 1);
    for (const auto& item : v->items()) pending.emplace_back(&item, d + 1);
    for (const auto& member : v->members()) pending.emplace_back(&member.second, d + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view unit = rest.substr(0, std::min<size_t>(8, rest.size()));
  rest.remove_prefix(unit.size());
  size_t times = size_t{data[0]} * 1200;  // up to 306,000
  std::string doc;
  doc.reserve(unit.size() * times + rest.size());
  for (size_t i = 0; i < times; ++i) doc.append(unit);
  doc.append(rest);
  auto v = json::parse(doc);
  if (!v) return 0;
  if (depthOf(*v) > json::kMaxDepth) std::abort();
  json::Writer w;
  w.value(*v);
  if (!json::parse(w.take())) std::abort();
  return 0;
}
