// The key derivations, all three in one place: PBKDF2 for encrypted PKCS#8,
// the PKCS#12 derivation for the file this program writes, and the MD5
// chain of legacy PEM encryption. PBKDF2 and the PKCS#12 derivation run on
// raw SHA compressions where the linked OpenSSL offers them
// (sha_compress.h), and through OpenSSL's EVP interface otherwise.
#pragma once

#include <cstdint>

#include "bytes.h"
#include "crypto/digest.h"

namespace convert::crypto {

// PBKDF2 (RFC 8018, 5.2) with HMAC over prf. An iteration count of 1 or less
// (0 and negative values included) computes only U1 of each block.
// HMAC-SHA-1 and HMAC-SHA-256 take the raw route with no bound on the
// count; every other digest (SHA-224, SHA-384, SHA-512, SHA-512/224,
// SHA-512/256, MD5), and these two where the raw route does not serve, goes
// through PKCS5_PBKDF2_HMAC and throws "crypto: PBKDF2 arguments out of
// range" for a count, password, salt or length beyond INT_MAX.
SecureBytes pbkdf2(Digest prf, ByteView password, ByteView salt, int64_t iterations, size_t outLen);

// The raw route of pbkdf2 on its own: the HMAC inner and outer states
// (RFC 2104) are computed once from the password, and every round then
// costs exactly two compressions. prf must be Digest::Sha1 or
// Digest::Sha256, else it throws "crypto: PBKDF2 supports only HMAC-SHA-1
// and HMAC-SHA-256 here"; rawCompressionServes(prf) must hold. A count of 1
// or less (0 included) computes only U1 of each block. outLen may be at most
// (2^32 - 1) blocks of the digest's size.
SecureBytes pbkdf2HmacSha(Digest prf, ByteView password, ByteView salt, uint64_t iterations,
                          size_t outLen);

// The PKCS#12 key derivation (RFC 7292, Appendix B.2) with SHA-1.
// Purpose bytes of the derivation.
inline constexpr uint8_t kPkcs12KeyId = 1;
inline constexpr uint8_t kPkcs12IvId = 2;
inline constexpr uint8_t kPkcs12MacId = 3;

// Derives outLen bytes for purpose id from bmpPassword (the BMPString form
// with its two-byte terminator, never empty), salt and iterations (>= 1).
SecureBytes pkcs12DeriveKey(uint8_t id, ByteView bmpPassword, ByteView salt, uint32_t iterations,
                            size_t outLen);

// The key (ID 1) and IV (ID 2) of one password-based encryption (RFC 7292
// Appendix C) from the same password, salt and count: the same bytes as two
// pkcs12DeriveKey calls, in about two thirds of the time, because the two
// derivations' rounds run side by side.
struct Pkcs12KeyAndIv {
  SecureBytes key;
  SecureBytes iv;
};
Pkcs12KeyAndIv pkcs12DeriveKeyAndIv(ByteView bmpPassword, ByteView salt, uint32_t iterations,
                                    size_t keyLen, size_t ivLen);

// The key of legacy PEM encryption (RFC 1423 1.1, widened to longer keys as
// OpenSSL's EVP_BytesToKey with MD5 and one round does it): D1 = MD5(P || S),
// Di = MD5(D(i-1) || P || S), joined and cut to keySize bytes. salt is the
// first 8 bytes of the IV.
SecureBytes deriveLegacyKey(ByteView passwordBytes, ByteView salt, size_t keySize);

}  // namespace convert::crypto
