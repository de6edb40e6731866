/*
 * Writes each payload as one flat JSON object. The members go out unconditionally and in a fixed
 * order, so a reader finds zeros and empty strings rather than absent keys. Each toJson closes the
 * object it opens, leaving the writer ready for whatever the caller adds next.
 */
#include "core/events/payloads.h"

namespace taldrove::events {

void StartPayload::toJson(json::Writer& w) const {
  w.beginObject()
      .member("file", file)
      .member("totalSize", totalSize)
      .member("index", index)
      .member("ofTotal", ofTotal)
      .endObject();
}

void ProgressPayload::toJson(json::Writer& w) const {
  w.beginObject()
      .member("file", file)
      .member("downloaded", downloaded)
      .member("total", total)
      .member("bytesPerSec", bytesPerSec)
      .member("overallPct", overallPct)
      .endObject();
}

void DonePayload::toJson(json::Writer& w) const { w.beginObject().member("file", file).endObject(); }

void ErrorPayload::toJson(json::Writer& w) const {
  w.beginObject().member("file", file).member("message", message).endObject();
}

void UpdatePayload::toJson(json::Writer& w) const {
  w.beginObject()
      .member("serverId", serverId)
      .member("serverName", serverName)
      .member("fileCount", fileCount)
      .endObject();
}

void RunProgressPayload::toJson(json::Writer& w) const {
  w.beginObject();
  // The run's own keys share the object with the figures, so they must differ from the names
  // below. An id pair ("serverId", "a") comes out before doneBytes, and pairs keep their order in
  // the vector.
  for (const auto& [k, v] : ids) w.member(k, v);
  w.member("doneBytes", doneBytes)
      .member("totalBytes", totalBytes)
      .member("fileIndex", fileIndex)
      .member("fileCount", fileCount)
      .member("path", path)
      .member("bytesPerSec", bytesPerSec)
      .member("etaSeconds", etaSeconds)
      .endObject();
}

}  // namespace taldrove::events
