// Which OpenSSL the conversion runs on.
#pragma once

#include <string>

namespace convert::crypto {

// OpenSSL's own words for the library in use, as `openssl version` shows
// them ("OpenSSL 3.0.15 3 Sep 2024"): the shared library loaded at run
// time, which may be newer than the headers built against.
std::string libraryVersion();

}  // namespace convert::crypto
