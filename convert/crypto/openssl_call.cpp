// A failed OpenSSL call, raised with OpenSSL's reason.
#include "crypto/openssl_call.h"

#include <openssl/err.h>

#include <climits>
#include <string>

#include "conversion_error.h"

namespace convert::crypto {
namespace {

// "crypto: <call> failed" and "crypto: <call> arguments out of range".
constexpr char kCryptoPrefix[] = "crypto: ";
constexpr char kFailed[] = " failed";
constexpr char kOutOfRange[] = " arguments out of range";

}  // namespace

[[noreturn]] void fail(const char* what) {
  std::string text = kCryptoPrefix + std::string(what) + kFailed;
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  throw ConversionError(text);
}

void check(int ok, const char* what) {
  if (ok != 1) {
    fail(what);
  }
}

int intLength(size_t length, const char* call) {
  if (length > INT_MAX) {
    throw ConversionError(kCryptoPrefix + std::string(call) + kOutOfRange);
  }
  return static_cast<int>(length);
}

BnCtx secureBnCtx() {
  BnCtx ctx(BN_CTX_secure_new());
  if (!ctx) {
    fail("BN_CTX_new");
  }
  return ctx;
}

}  // namespace convert::crypto
