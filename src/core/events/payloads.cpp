#include "core/events/payloads.h"

namespace taldrove::events {

void StartPayload::toJson(json::Writer& w) const {
  w.beginObject()
      .member("file", File)
      .member("totalSize", TotalSize)
      .member("index", Index)
      .member("ofTotal", OfTotal)
      .endObject();
}

void ProgressPayload::toJson(json::Writer& w) const {
  w.beginObject()
      .member("file", File)
      .member("downloaded", Downloaded)
      .member("total", Total)
      .member("bytesPerSec", BytesPerSec)
      .member("overallPct", OverallPct)
      .endObject();
}

void DonePayload::toJson(json::Writer& w) const { w.beginObject().member("file", File).endObject(); }

void ErrorPayload::toJson(json::Writer& w) const {
  w.beginObject().member("file", File).member("message", Message).endObject();
}

void UpdatePayload::toJson(json::Writer& w) const {
  w.beginObject()
      .member("serverId", ServerID)
      .member("serverName", ServerName)
      .member("fileCount", FileCount)
      .endObject();
}

void RunProgressPayload::toJson(json::Writer& w) const {
  w.beginObject();
  for (const auto& [k, v] : Ids) w.member(k, v);
  w.member("doneBytes", DoneBytes)
      .member("totalBytes", TotalBytes)
      .member("fileIndex", FileIndex)
      .member("fileCount", FileCount)
      .member("path", Path)
      .member("bytesPerSec", BytesPerSec)
      .member("etaSeconds", EtaSeconds)
      .endObject();
}

}  // namespace taldrove::events
