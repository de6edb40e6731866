#pragma once
// gzip of a text, as an object store or nginx's gzip_static would serve it.

#include <string>
#include <string_view>

namespace taldrove::testkit {

std::string gzip(std::string_view data);

}  // namespace taldrove::testkit
