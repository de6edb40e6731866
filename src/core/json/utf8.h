#pragma once
// UTF-8 helpers shared by the JSON reader and writer.

#include <cstddef>
#include <string>
#include <string_view>

namespace taldrove::json {

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when the bytes
// there are not valid UTF-8 (overlong forms, surrogates and values above
// U+10FFFF are invalid).
size_t validSequenceLength(std::string_view s, size_t i);

// Rewrites a JSON document so that nlohmann's strict reader accepts what we
// read leniently: every byte run that is not valid UTF-8 becomes U+FFFD, and
// inside strings every \u escape of an unpaired surrogate becomes \ufffd.
std::string sanitizeDocument(std::string_view doc);

}  // namespace taldrove::json
