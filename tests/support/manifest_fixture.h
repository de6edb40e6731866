/*
 * Builds a small manifest and wraps it in a signed envelope. The seed is constant, so the key and
 * its public hex are the same in every run.
 */
#pragma once
// Signed manifest documents for tests: a fixed key and a small manifest.

#include <string>

#include "core/digest/hex.h"
#include "core/manifest/ed25519.h"
#include "core/manifest/manifest.h"

namespace taldrove::manifest::testing {

inline SigningKey fixtureKey() { return *SigningKey::fromSeed(std::string(32, '\x2a')); }
inline std::string fixturePubHex() { return digest::hexEncode(fixtureKey().publicKey()); }

inline Manifest fixtureManifest(std::string realmlist = "logon.example") {
  Manifest m;
  m.schemaVersion = 1;
  m.serverId = "r1";
  m.clientVersion = "3.3.5a";
  m.realmlist = std::move(realmlist);
  m.locale = "enUS";
  m.minLauncherVersion = "1.0.0";
  // The digests are one letter repeated 64 times, not computed from any content.
  m.files.push_back(File{"Data/patch-T.MPQ", "https://cdn.example/patch-T.MPQ", 3, std::string(64, 'a'), true, ""});
  m.files.push_back(
      File{"Data/enUS/patch-enUS-T.MPQ", "https://cdn.example/l.MPQ", 5, std::string(64, 'b'), false, "HD"});
  return m;
}

// The envelope document, compact or indented (same content, other layout).
inline std::string signedDocument(const Manifest& m, bool indented = false, const SigningKey& key = fixtureKey()) {
  Signed s;
  s.manifest = m;
  // The signature covers the canonical form of the manifest, not the envelope text, which is why
  // indenting leaves it valid.
  s.signatureHex = digest::hexEncode(*key.sign(*canonicalForm(m)));
  // Taken from the same key that signed: a document made with another key is consistent in itself
  // but does not match fixturePubHex().
  s.pubkeyHex = digest::hexEncode(key.publicKey());
  return json::encode(s, indented);
}

}  // namespace taldrove::manifest::testing
