// What every wrapper in crypto/ uses to call OpenSSL: an owning pointer
// for each OpenSSL object, with that type's free function, and a failed
// call raised as a ConversionError with OpenSSL's own reason. For crypto/'s
// own sources; nothing outside crypto/ includes it.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstddef>
#include <memory>

namespace convert::crypto {

template <class T, void (*F)(T*)>
struct OpenSslFree {
  void operator()(T* p) const noexcept { F(p); }
};
template <class T, void (*F)(T*)>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree<T, F>>;

using MdCtx = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using CipherCtx = OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using CipherPtr = OpenSslPtr<EVP_CIPHER, EVP_CIPHER_free>;
using BnPtr = OpenSslPtr<BIGNUM, BN_clear_free>;
using BnCtx = OpenSslPtr<BN_CTX, BN_CTX_free>;
using EcGroup = OpenSslPtr<EC_GROUP, EC_GROUP_free>;
using EcPoint = OpenSslPtr<EC_POINT, EC_POINT_free>;

// Throws "crypto: <what> failed", with OpenSSL's reason if it left one.
// Each wrapper clears the error queue before its first call, so the reason
// is that of the failing call and not one left over from earlier work.
[[noreturn]] void fail(const char* what);

// fail(what) unless ok is 1, OpenSSL's success.
void check(int ok, const char* what);

// OpenSSL takes most lengths as int; a longer span would wrap around to a
// negative or a short length. Throws "crypto: <call> arguments out of
// range" above INT_MAX.
int intLength(size_t length, const char* call);

// A BN_CTX in secure memory, for the big-number and curve arithmetic.
BnCtx secureBnCtx();

}  // namespace convert::crypto
