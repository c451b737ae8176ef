// The encodings a key block's bytes can hold, as key_dispatch finds them
// and hands them to the reader that takes them.
#pragma once

namespace convert::keys {

enum class KeyForm {
  Pkcs1,           // RSAPrivateKey (RFC 8017 A.1.2): readPKCS1Key
  Sec1,            // ECPrivateKey (RFC 5915): readECKey
  Pkcs8,           // PrivateKeyInfo (RFC 5208): readPKCS8Key
  EncryptedPkcs8,  // EncryptedPrivateKeyInfo (RFC 5958): readEncryptedPKCS8Key
};

}  // namespace convert::keys
