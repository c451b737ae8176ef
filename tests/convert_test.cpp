// convertPEMtoP12 end to end: every failure of the pipeline as a table, and
// successful exports read back by the openssl CLI.
#include "convert.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "pem/pem.h"
#include "test_support.h"

namespace convert {
namespace {

namespace fs = std::filesystem;
using testing_support::entriesOf;
using testing_support::expectFailure;
using testing_support::readFile;
using testing_support::ResourceLimit;
using testing_support::TempDir;
using testing_support::testdata;
using testing_support::writeFile;

std::string fixture(const std::string& name) {
  const Bytes b = readFile(testdata(name));
  return std::string(b.begin(), b.end());
}

// The DER of every PEM block of text, in order.
std::vector<Bytes> blocksOf(const std::string& text) {
  std::vector<Bytes> out;
  ByteView rest = asBytes(text);
  while (const auto found = pem::nextPEMBlock(rest)) {
    out.emplace_back(found->block.bytes.begin(), found->block.bytes.end());
    rest = found->rest;
  }
  return out;
}

// One export: the four paths in a fresh folder and the password. The
// default inputs are an RSA leaf, its key and a one-certificate CA file.
struct Export {
  TempDir dir;
  std::string cert = (dir / "cert.pem").string();
  std::string key = (dir / "key.pem").string();
  std::string ca = (dir / "ca.pem").string();
  std::string out = (dir / "out.p12").string();
  std::string password = "secret";

  Export() {
    writeFile(cert, fixture("x509/leaf-rsa2048.pem"));
    writeFile(key, fixture("keys/rsa2048.pem"));
    writeFile(ca, fixture("x509/ca-rsa.pem"));
  }

  void run() const { convertPEMtoP12(cert, key, ca, out, password); }
};

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// What openssl reads from a PKCS#12 file: its certificates in order and
// the public part of its key. Fails the test when openssl cannot read it.
struct P12Contents {
  std::vector<Bytes> certificates;
  std::vector<Bytes> keyPublic;
};

P12Contents opensslRead(const std::string& p12, const std::string& password) {
  const std::string base =
      "openssl pkcs12 -legacy -in " + quoted(p12) + " -passin " + quoted("pass:" + password);
  P12Contents contents;
  std::string output;
  EXPECT_EQ(testing_support::run(base + " -nokeys", &output), 0) << output;
  contents.certificates = blocksOf(output);
  EXPECT_EQ(testing_support::run(base + " -nocerts -nodes | openssl pkey -pubout", &output), 0)
      << output;
  contents.keyPublic = blocksOf(output);
  return contents;
}

std::vector<Bytes> certificatePublicKey(const std::string& certFile) {
  std::string output;
  EXPECT_EQ(testing_support::run("openssl x509 -noout -pubkey -in " + quoted(certFile), &output),
            0);
  return blocksOf(output);
}

// --- Failures -------------------------------------------------------------

struct FailureCase {
  const char* name;
  std::function<void(Export&)> setup;
  std::function<std::string(const Export&)> expected;
};

std::string openMissing(const std::string& path) {
  return "open " + path + ": No such file or directory";
}
std::string noPemBlock(const std::string& path) { return "pem: no PEM block found in " + path; }
// The texts for DER inputs; command is the openssl command with its input
// file, to which " -out <file>.pem" is added.
std::string derInput(const std::string& path, const std::string& what, const std::string& command) {
  return noPemBlock(path) + ": it holds a binary (DER) " + what + "; convert it to PEM with " +
         command + " -out " + path + ".pem";
}
std::string derCertificate(const std::string& path) {
  return derInput(path, "certificate", "openssl x509 -inform der -in " + path);
}
std::string derKey(const std::string& path) {
  return derInput(path, "private key", "openssl pkey -inform der -in " + path);
}

// Runs openssl with args, the test's own input files made by its command line.
void openssl(const std::string& args) {
  std::string output;
  ASSERT_EQ(testing_support::run("openssl " + args, &output), 0) << args << "\n" << output;
}
std::string pathArg(const std::string& path) { return quoted(path); }
std::string testdataArg(const std::string& name) { return pathArg(testdata(name).string()); }

// ASCII text in UTF-16 without a byte-order mark, and in UTF-32 with the
// little-endian one.
std::string utf16WithoutMark(const std::string& text) {
  std::string out;
  for (const char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}
std::string utf32WithMark(const std::string& text) {
  std::string out("\xFF\xFE\0\0", 4);
  for (const char c : text) {
    out += c;
    out.append(3, '\0');
  }
  return out;
}
const char kNotAStructure[] = "asn1: structure error: tags don't match (expected 0x30, found 0x02)";
const char kNotPkcs1[] = "asn1: structure error: tags don't match (expected 0x02, found 0x30)";
const char kMismatch[] = "pkcs12: private key does not match the certificate's public key";
// What a failing block of the wrong type adds to the text.
std::string beginsWith(const std::string& path, const std::string& block, const char* need) {
  return ": " + path + " begins with " + block + " block, not " + need;
}
// The line after the last of a fixture, where a block appended to it begins.
std::string lineAfter(const std::string& name) {
  const std::string text = fixture(name);
  return std::to_string(std::count(text.begin(), text.end(), '\n') + 1);
}

const FailureCase kFailures[] = {
    // Reading the certificate file and parsing its leaf.
    {"certificate file missing", [](Export& e) { fs::remove(e.cert); },
     [](const Export& e) { return openMissing(e.cert); }},
    {"certificate path is a folder",
     [](Export& e) {
       e.cert = (e.dir / "folder").string();
       fs::create_directory(e.cert);
     },
     [](const Export& e) { return "read " + e.cert + ": Is a directory"; }},
    {"certificate file empty", [](Export& e) { writeFile(e.cert, std::string_view()); },
     [](const Export& e) { return noPemBlock(e.cert) + ": the file is empty"; }},
    {"certificate file in DER",
     [](Export& e) {
       writeFile(e.cert, blocksOf(fixture("x509/leaf-rsa2048.pem"))[0]);
       fs::remove(e.key);
     },
     [](const Export& e) { return derCertificate(e.cert); }},
    {"certificate file in DER at a path with a blank: quoted in the command",
     [](Export& e) {
       e.cert = (e.dir / "my cert.cer").string();
       writeFile(e.cert, blocksOf(fixture("x509/ec-p256.pem"))[0]);
     },
     [](const Export& e) {
       return noPemBlock(e.cert) +
              ": it holds a binary (DER) certificate; convert it to PEM with "
              "openssl x509 -inform der -in " +
              quoted(e.cert) + " -out " + quoted(e.cert + ".pem");
     }},
    {"certificate file in DER, of something else (a certificate request)",
     [](Export& e) {
       openssl("req -new -key " + testdataArg("keys/rsa2048.pem") +
               " -subj /CN=request -outform der -out " + pathArg(e.cert));
     },
     [](const Export& e) {
       return noPemBlock(e.cert) + ": it holds binary (DER) data, not PEM text";
     }},
    {"certificate file is a PKCS#12 file",
     [](Export& e) {
       openssl("pkcs12 -export -in " + testdataArg("x509/leaf-rsa2048.pem") + " -inkey " +
               testdataArg("keys/rsa2048.pem") + " -passout pass:x -out " + pathArg(e.cert));
       fs::remove(e.key);
     },
     [](const Export& e) { return noPemBlock(e.cert) + ": it is a PKCS#12 file, not PEM text"; }},
    {"certificate file in invalid UTF-16, before the key file is opened",
     [](Export& e) {
       writeFile(e.cert, std::string_view("\xFF\xFE-\0-\0\0\xD8", 8));
       fs::remove(e.key);
     },
     [](const Export& e) {
       return "pem: " + e.cert + " is not valid UTF-16 text: unpaired surrogate at byte 6";
     }},
    {"certificate file holding a key, before the key file is opened",
     [](Export& e) {
       writeFile(e.cert, fixture("keys/rsa2048.pem"));
       fs::remove(e.key);
     },
     [](const Export& e) {
       return kNotAStructure + beginsWith(e.cert, "an RSA PRIVATE KEY", "a certificate");
     }},
    // A key and its certificate in one file, the key first, as several
    // servers keep them: the certificate field reads the key.
    {"one file with PKCS#8 key and certificate as both inputs",
     [](Export& e) {
       writeFile(e.cert, fixture("keys/rsa2048-pkcs8.pem") + fixture("x509/leaf-rsa2048.pem"));
       e.key = e.cert;
     },
     [](const Export& e) {
       return kNotAStructure + beginsWith(e.cert, "a PRIVATE KEY", "a certificate");
     }},
    {"certificate file holding an EC key",
     [](Export& e) { writeFile(e.cert, fixture("keys/ec-p256.pem")); },
     [](const Export& e) {
       return "asn1: structure error: tags don't match (expected 0x30, found 0x06)" +
              beginsWith(e.cert, "an EC PARAMETERS", "a certificate");
     }},
    {"certificate on secp256k1",
     [](Export& e) { writeFile(e.cert, fixture("x509/ec-secp256k1.pem")); },
     [](const Export&) { return "x509: unsupported elliptic curve"; }},

    // Reading the key file and its key.
    {"key file missing", [](Export& e) { fs::remove(e.key); },
     [](const Export& e) { return openMissing(e.key); }},
    {"key file without a PEM block", [](Export& e) { writeFile(e.key, std::string_view("key\n")); },
     [](const Export& e) { return noPemBlock(e.key); }},
    {"key file in DER, PKCS#8, before the CA file is opened",
     [](Export& e) {
       openssl("pkey -in " + testdataArg("keys/rsa2048.pem") + " -outform der -out " +
               pathArg(e.key));
       fs::remove(e.ca);
     },
     [](const Export& e) { return derKey(e.key); }},
    {"key file in DER, PKCS#1",
     [](Export& e) { writeFile(e.key, blocksOf(fixture("keys/rsa2048.pem"))[0]); },
     [](const Export& e) { return derKey(e.key); }},
    {"key file in DER, SEC 1",
     [](Export& e) {
       openssl("ec -in " + testdataArg("keys/ec-p256.pem") + " -outform der -out " +
               pathArg(e.key));
     },
     [](const Export& e) { return derKey(e.key); }},
    {"key file in DER, encrypted PKCS#8: it stays encrypted",
     [](Export& e) {
       writeFile(e.key, blocksOf(fixture("encrypted/rsa-pkcs8-aes128-sha1.pem"))[0]);
     },
     [](const Export& e) {
       return derInput(e.key, "encrypted private key",
                       "openssl pkey -inform der -in " + e.key + " -aes256");
     }},
    {"key file is a PKCS#12 file of the legacy profile",
     [](Export& e) {
       openssl("pkcs12 -export -legacy -in " + testdataArg("x509/leaf-rsa2048.pem") + " -inkey " +
               testdataArg("keys/rsa2048.pem") + " -passout pass:x -out " + pathArg(e.key));
     },
     [](const Export& e) { return noPemBlock(e.key) + ": it is a PKCS#12 file, not PEM text"; }},
    {"key file in UTF-16 with a byte-order mark but no block",
     [](Export& e) { writeFile(e.key, std::string_view("\xFF\xFEh\0i\0\r\0\n\0", 10)); },
     [](const Export& e) { return noPemBlock(e.key) + ": it holds UTF-16 text without one"; }},
    {"key file in UTF-16 without a byte-order mark",
     [](Export& e) { writeFile(e.key, utf16WithoutMark(fixture("keys/rsa2048.pem"))); },
     [](const Export& e) {
       return noPemBlock(e.key) +
              ": it looks like UTF-16 text without a byte-order mark; save it as UTF-8";
     }},
    {"key file with EC PARAMETERS only",
     [](Export& e) {
       const std::string ec = fixture("keys/ec-p256.pem");
       writeFile(e.key, ec.substr(0, ec.find("-----BEGIN EC PRIVATE KEY")));
     },
     [](const Export& e) {
       return "pem: no private key found in " + e.key +
              ": its only PEM blocks are EC PARAMETERS (a curve, not a key)";
     }},
    {"key on secp256k1", [](Export& e) { writeFile(e.key, fixture("keys/ec-secp256k1.pem")); },
     [](const Export&) { return "x509: unknown elliptic curve"; }},
    {"one file with certificate and RSA key as both inputs",
     [](Export& e) {
       writeFile(e.cert, fixture("x509/leaf-rsa2048.pem") + fixture("keys/rsa2048.pem"));
       e.key = e.cert;
     },
     [](const Export& e) {
       return kNotPkcs1 + beginsWith(e.key, "a CERTIFICATE", "a private key");
     }},
    {"wrong key password, reported before the CA file is opened",
     [](Export& e) {
       writeFile(e.cert, fixture("encrypted/rsa-cert.pem"));
       writeFile(e.key, fixture("encrypted/rsa-pkcs8-aes128-sha1.pem"));
       e.password = "wrong";
       fs::remove(e.ca);
     },
     [](const Export&) { return "pkcs8: incorrect password"; }},

    // Reading the CA file and its certificates.
    {"CA file missing", [](Export& e) { fs::remove(e.ca); },
     [](const Export& e) { return openMissing(e.ca); }},
    // A CA file without a block that is no text file would lose the chain.
    {"CA file in DER, a certificate",
     [](Export& e) { writeFile(e.ca, blocksOf(fixture("x509/ca-rsa.pem"))[0]); },
     [](const Export& e) { return derCertificate(e.ca); }},
    {"CA file in DER, a version 1 certificate",
     [](Export& e) { writeFile(e.ca, blocksOf(fixture("x509/leaf-rsa2048-v1.pem"))[0]); },
     [](const Export& e) { return noPemBlock(e.ca) + ": it holds binary (DER) data, not PEM text"; }},
    {"CA file in DER, a PKCS#7 chain",
     [](Export& e) {
       openssl("crl2pkcs7 -nocrl -certfile " + testdataArg("x509/ca-rsa.pem") +
               " -outform der -out " + pathArg(e.ca));
     },
     [](const Export& e) { return noPemBlock(e.ca) + ": it holds binary (DER) data, not PEM text"; }},
    {"CA file is a PKCS#12 file",
     [](Export& e) {
       openssl("pkcs12 -export -legacy -nokeys -in " + testdataArg("x509/ca-rsa.pem") +
               " -passout pass:x -out " + pathArg(e.ca));
     },
     [](const Export& e) { return noPemBlock(e.ca) + ": it is a PKCS#12 file, not PEM text"; }},
    {"CA file in UTF-16 without a byte-order mark",
     [](Export& e) { writeFile(e.ca, utf16WithoutMark(fixture("x509/ca-rsa.pem"))); },
     [](const Export& e) {
       return noPemBlock(e.ca) +
              ": it looks like UTF-16 text without a byte-order mark; save it as UTF-8";
     }},
    {"CA file in UTF-32 with a byte-order mark",
     [](Export& e) { writeFile(e.ca, utf32WithMark(fixture("x509/ca-rsa.pem"))); },
     [](const Export& e) { return noPemBlock(e.ca) + ": it looks like UTF-32 text; save it as UTF-8"; }},
    {"CA file holding a key block",
     [](Export& e) { writeFile(e.ca, fixture("x509/ca-rsa.pem") + fixture("keys/rsa2048.pem")); },
     [](const Export& e) {
       return kNotAStructure + (": " + e.ca + " holds an RSA PRIVATE KEY block at line " +
                                lineAfter("x509/ca-rsa.pem") + ", not a certificate");
     }},
    // A CA certificate that does not read is named by its file and line.
    {"CA certificate without a SubjectPublicKeyInfo after a good one",
     [](Export& e) {
       writeFile(e.ca, fixture("x509/ca-rsa.pem") + fixture("x509/ca-keys/spki-octet-string.pem"));
     },
     [](const Export& e) {
       return "asn1: structure error: tags don't match (expected 0x03, found 0x04): the CA "
              "certificate at line " +
              lineAfter("x509/ca-rsa.pem") + " of " + e.ca;
     }},
    {"CA certificate cut short, after comments",
     [](Export& e) {
       writeFile(e.ca, std::string_view("# the root\n\n"));
       // The first 300 of the root's 420 bytes, as PEM.
       const std::string pem = "{ echo '-----BEGIN CERTIFICATE-----' && head -c 300 " +
                               testdataArg("pkcs12/root.der") +
                               " | openssl base64 && echo '-----END CERTIFICATE-----'; }";
       ASSERT_EQ(testing_support::run(pem + " >> " + pathArg(e.ca)), 0);
     },
     [](const Export& e) {
       return "asn1: syntax error: data truncated: the CA certificate at line 3 of " + e.ca;
     }},
    {"CA failure after a successful key decryption",
     [](Export& e) {
       writeFile(e.cert, fixture("encrypted/rsa-cert.pem"));
       writeFile(e.key, fixture("encrypted/rsa-pkcs8-aes128-sha1.pem"));
       e.password = "pfxpack-test";
       writeFile(e.ca, fixture("keys/rsa2048.pem"));
     },
     [](const Export& e) {
       return kNotAStructure + beginsWith(e.ca, "an RSA PRIVATE KEY", "a certificate");
     }},

    // The key must belong to the leaf.
    {"key of another certificate", [](Export& e) { writeFile(e.key, fixture("keys/ca-rsa.pem")); },
     [](const Export&) { return kMismatch; }},
    {"EC key for an RSA certificate",
     [](Export& e) { writeFile(e.key, fixture("keys/ec-p256.pem")); },
     [](const Export&) { return kMismatch; }},
    {"EC key of another curve",
     [](Export& e) {
       writeFile(e.cert, fixture("x509/ec-p384.pem"));
       writeFile(e.key, fixture("keys/ec-p256.pem"));
     },
     [](const Export&) { return kMismatch; }},
    {"leaf with an Ed25519 key", [](Export& e) { writeFile(e.cert, fixture("x509/ed25519.pem")); },
     [](const Export&) { return kMismatch; }},

    // Encoding the PKCS#12 file.
    {"password outside the Basic Multilingual Plane",
     [](Export& e) { e.password = "key \xF0\x9F\x94\x91"; },
     [](const Export&) {
       return "pkcs12: string contains characters that cannot be encoded in UCS-2";
     }},

    // Writing the output file.
    {"output path is a folder",
     [](Export& e) {
       e.out = (e.dir / "folder").string();
       fs::create_directory(e.out);
     },
     [](const Export& e) { return "open " + e.out + ": is a directory"; }},
    {"output folder missing", [](Export& e) { e.out = (e.dir / "missing" / "out.p12").string(); },
     [](const Export& e) { return openMissing(e.out); }},
};

// Each failure is tried with no output file and with an earlier one; the
// output path and its folder must be as they were.
TEST(ConvertPEMtoP12, FailureTable) {
  for (const FailureCase& c : kFailures) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (earlier ? ", earlier output" : ", no output"));
      Export e;
      c.setup(e);
      const fs::path out(e.out);
      const bool outIsFile = !fs::is_directory(out) && fs::is_directory(out.parent_path());
      if (earlier && outIsFile) {
        writeFile(out, std::string_view("earlier export"));
      }
      const std::set<std::string> before = fs::is_directory(out.parent_path())
                                               ? entriesOf(out.parent_path())
                                               : std::set<std::string>{};

      expectFailure([&] { e.run(); }, c.expected(e));

      if (fs::is_directory(out.parent_path())) {
        EXPECT_EQ(entriesOf(out.parent_path()), before);
      } else {
        EXPECT_FALSE(fs::exists(out.parent_path()));
      }
      if (earlier && outIsFile) {
        EXPECT_EQ(readFile(out),
                  Bytes(asBytes("earlier export").begin(), asBytes("earlier export").end()));
      }
    }
  }
}

// The command a DER input's text names, run as it stands, makes the PEM
// file that the export then reads.
TEST(ConvertPEMtoP12, DerAdviceMakesAReadableFile) {
  struct Advice {
    const char* name;
    std::function<void(Export&)> setup;
    std::string Export::*path;
    const char* holds;  // what the text says the file holds
    const char* tool;   // the openssl command it names
  };
  const Advice cases[] = {
      {"certificate",
       [](Export& e) {
         e.cert = (e.dir / "my cert.cer").string();
         writeFile(e.cert, blocksOf(fixture("x509/leaf-rsa2048.pem"))[0]);
       },
       &Export::cert, "a binary (DER) certificate", "openssl x509"},
      {"key", [](Export& e) { writeFile(e.key, blocksOf(fixture("keys/rsa2048-pkcs8.pem"))[0]); },
       &Export::key, "a binary (DER) private key", "openssl pkey"},
  };
  for (const Advice& c : cases) {
    SCOPED_TRACE(c.name);
    Export e;
    c.setup(e);
    const std::string path = e.*c.path;
    // A path with a blank stands in single quotes, ".pem" inside them.
    const auto word = [](const std::string& p) {
      return p.find(' ') == std::string::npos ? p : quoted(p);
    };
    const std::string command =
        std::string(c.tool) + " -inform der -in " + word(path) + " -out " + word(path + ".pem");
    expectFailure([&] { e.run(); }, "pem: no PEM block found in " + path + ": it holds " + c.holds +
                                        "; convert it to PEM with " + command);
    std::string output;
    ASSERT_EQ(testing_support::run(command, &output), 0) << output;
    e.*c.path += ".pem";
    EXPECT_NO_THROW(e.run());
  }
}

TEST(ConvertPEMtoP12, FailedWriteKeepsTheEarlierFile) {
  Export e;
  writeFile(e.out, std::string_view("earlier export"));
  expectFailure(
      [&] {
        const ResourceLimit limit(RLIMIT_FSIZE, 512);
        e.run();
      },
      "write " + e.out + ": File too large");
  EXPECT_EQ(readFile(e.out).size(), std::string_view("earlier export").size());
  EXPECT_EQ(entriesOf(e.dir.path()),
            (std::set<std::string>{"ca.pem", "cert.pem", "key.pem", "out.p12"}));
}

// ASan refuses allocations this large outright instead of failing them.
#if defined(__SANITIZE_ADDRESS__)
#define PFXPACK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PFXPACK_ASAN 1
#endif
#endif

TEST(ConvertPEMtoP12, InputTooLargeForMemory) {
#ifdef PFXPACK_ASAN
  GTEST_SKIP() << "AddressSanitizer aborts on a 1 TiB allocation";
#endif
  Export e;
  // A sparse file of 1 TiB: no disk space, but no memory holds it either.
  fs::resize_file(e.key, uint64_t{1} << 40);
  // Whatever the host's overcommit policy, 1 TiB does not fit in 64 GiB.
  expectFailure(
      [&] {
        const ResourceLimit limit(RLIMIT_AS, rlim_t{64} << 30);
        e.run();
      },
      "read " + e.key + ": file too large to hold in memory");
  EXPECT_FALSE(fs::exists(e.out));
  EXPECT_EQ(entriesOf(e.dir.path()), (std::set<std::string>{"ca.pem", "cert.pem", "key.pem"}));
}

// --- Successful exports -----------------------------------------------------

TEST(ConvertPEMtoP12, WritesLeafChainAndKeyForItsOwnerOnly) {
  Export e;
  writeFile(e.ca, fixture("x509/ca-rsa.pem") + fixture("x509/leaf-rsa2048-v1.pem"));
  ASSERT_NO_THROW(e.run());

  struct stat st {};
  ASSERT_EQ(::stat(e.out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entriesOf(e.dir.path()),
            (std::set<std::string>{"ca.pem", "cert.pem", "key.pem", "out.p12"}));

  const P12Contents p12 = opensslRead(e.out, e.password);
  const std::vector<Bytes> expected = {blocksOf(fixture("x509/leaf-rsa2048.pem"))[0],
                                       blocksOf(fixture("x509/ca-rsa.pem"))[0],
                                       blocksOf(fixture("x509/leaf-rsa2048-v1.pem"))[0]};
  EXPECT_EQ(p12.certificates, expected);
  EXPECT_EQ(p12.keyPublic, certificatePublicKey(e.cert));
}

TEST(ConvertPEMtoP12, EveryKeyForm) {
  struct Case {
    const char* cert;
    const char* key;
    const char* password;
  };
  const Case cases[] = {
      {"x509/leaf-rsa2048.pem", "keys/rsa2048-pkcs8.pem", ""},
      {"x509/rsa3prime.pem", "keys/rsa3prime.pem", "secret"},
      {"x509/rsa3prime.pem", "keys/rsa3prime-pkcs8.pem", "secret"},
      {"x509/ec-p224.pem", "keys/ec-p224.pem", "secret"},
      {"x509/ec-p256.pem", "keys/ec-p256.pem", "secret"},
      {"x509/ec-p256.pem", "keys/ec-p256-pkcs8.pem", "secret"},
      {"x509/ec-p384.pem", "keys/ec-p384.pem", "secret"},
      {"x509/ec-p521.pem", "keys/ec-p521.pem", "secret"},
      {"encrypted/rsa-cert.pem", "encrypted/rsa-aes128.pem", "pfxpack-test"},
      {"encrypted/ec-cert.pem", "encrypted/ec-pkcs8-aes256-nonascii.pem", "p\xC3\xA4ssw\xC3\xB6rd"},
  };
  // The export refuses a key that does not match its certificate, so an
  // export that succeeds read the form to the certificate's key. openssl reading the
  // file back is checked per key kind in pkcs12/pkcs12_interop_test.cpp and
  // in the interop matrix.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Export e;
    writeFile(e.cert, fixture(c.cert));
    writeFile(e.key, fixture(c.key));
    writeFile(e.ca, std::string_view());
    e.password = c.password;
    ASSERT_NO_THROW(e.run());
  }
}

TEST(ConvertPEMtoP12, CaFileEdgeCases) {
  const std::string leaf = fixture("x509/leaf-rsa2048.pem");
  const std::string ca = fixture("x509/ca-rsa.pem");
  const std::string v1 = fixture("x509/leaf-rsa2048-v1.pem");
  struct Case {
    const char* name;
    std::string certFile;
    std::string caFile;
    std::string expectedCerts;  // the certificates openssl reads, as PEM
  };
  const Case cases[] = {
      {"empty CA file", leaf, "", leaf},
      {"CA file with text but no block", leaf, "no certificates here\n", leaf},
      {"CA file in UTF-16 with a byte-order mark but no block", leaf,
       std::string("\xFF\xFEh\0i\0\r\0\n\0", 10), leaf},
      {"CA file holding the leaf too", leaf, ca + leaf, leaf + ca + leaf},
      {"CA file of blanks and line ends", leaf, " \t\r\n\n\r", leaf},
      {"certificate file with its chain: the leaf alone", leaf + ca + v1, "", leaf},
      {"CA file in CR LF with a byte-order mark", leaf,
       "\xEF\xBB\xBF" + std::regex_replace(ca, std::regex("\n"), "\r\n"), leaf + ca},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Export e;
    writeFile(e.cert, c.certFile);
    writeFile(e.ca, c.caFile);
    ASSERT_NO_THROW(e.run());
    EXPECT_EQ(opensslRead(e.out, e.password).certificates, blocksOf(c.expectedCerts));
  }
}

// The shapes in which a CA file of two certificates (an intermediate and its
// root, as the openssl command line writes them) used to lose some or all
// of them in silence: each is read whole or refused with the place named.
TEST(ConvertPEMtoP12, CaFileLosesNoCertificateInSilence) {
  std::string output;
  ASSERT_EQ(testing_support::run("openssl x509 -inform der -in " +
                                     testdataArg("pkcs12/intermediate.der"),
                                 &output),
            0);
  const std::string a = output;
  ASSERT_EQ(testing_support::run("openssl x509 -inform der -in " + testdataArg("pkcs12/root.der"),
                                 &output),
            0);
  const std::string b = output;
  const Bytes aDer = readFile(testdata("pkcs12/intermediate.der"));
  const Bytes bDer = readFile(testdata("pkcs12/root.der"));
  ASSERT_EQ(blocksOf(a), std::vector<Bytes>{aDer});
  ASSERT_EQ(blocksOf(b), std::vector<Bytes>{bDer});
  const std::string aText(aDer.begin(), aDer.end());
  const std::string bText(bDer.begin(), bDer.end());
  // The BEGIN line of b when it follows a.
  const std::string bLine = std::to_string(std::count(a.begin(), a.end(), '\n') + 1);
  const auto lineEnds = [](std::string text, const std::string& end) {
    return std::regex_replace(text, std::regex("\n"), end);
  };
  // A .p7b chain in BER, its outer SEQUENCE of indefinite length, and
  // the PEM text compressed.
  const TempDir work;
  const std::string both = pathArg((work / "both.pem").string());
  writeFile(work / "both.pem", a + b);
  openssl("crl2pkcs7 -nocrl -certfile " + both + " -outform der -out " +
          pathArg((work / "chain.p7b").string()));
  const Bytes p7b = readFile(work / "chain.p7b");
  ASSERT_EQ(testing_support::toHex(ByteView(p7b).first(2)), "3082");
  const std::string ber =
      "\x30\x80" + std::string(p7b.begin() + 4, p7b.end()) + std::string(2, '\0');
  ASSERT_EQ(testing_support::run("gzip -c " + both + " > " + pathArg((work / "both.gz").string())),
            0);
  const Bytes gzipped = readFile(work / "both.gz");
  const std::string gzip(gzipped.begin(), gzipped.end());
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // b as a hand or a word processor left it: its BEGIN line lost or
  // mistyped, so that its END line closes no block.
  const std::string bBody = b.substr(b.find('\n') + 1);
  const size_t bEndLine = std::stoul(bLine) + std::count(bBody.begin(), bBody.end(), '\n');
  const auto endWithoutBegin = [](size_t line) {
    return "line " + std::to_string(line) + ": no BEGIN line for this END line";
  };
  const std::string withoutBegin = endWithoutBegin(bEndLine);
  const std::string enDashes = "\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93\xE2\x80\x93";
  const std::string mixedCase = std::regex_replace(
      std::regex_replace(b, std::regex("BEGIN CERTIFICATE"), "Begin Certificate"),
      std::regex("END CERTIFICATE"), "End Certificate");

  struct Case {
    const char* name;
    std::string caFile;
    std::string expected;  // "2" CA certificates read back, or the failure after "pem: <path>, "
  };
  const Case cases[] = {
      // Read, as certtool reads them and, but for CR-only, openssl.
      {"two files joined by cat, the first without its last line end",
       a.substr(0, a.size() - 1) + b, "2"},
      {"CR-only line ends", lineEnds(a + b, "\r"), "2"},
      {"CR CR LF line ends", lineEnds(a + b, "\r\r\n"), "2"},
      {"comments and openssl's subject lines between blocks",
       "# chain\nsubject=CN = pfxpack test intermediate\n" + a + "\n \t\nissuer=x\n" + b + "end\n",
       "2"},
      // A BEGIN line that begins no block.
      {"second BEGIN line indented by a blank", a + " " + b,
       "line " + bLine + ": -----BEGIN does not start the line"},
      {"second BEGIN line indented by a tab", a + "\t" + b,
       "line " + bLine + ": -----BEGIN does not start the line"},
      {"second BEGIN line indented by a no-break space", a + "\xC2\xA0" + b,
       "line " + bLine + ": -----BEGIN does not start the line"},
      {"a block without its END line", a + b.substr(0, b.find("-----END")),
       "line " + bLine + ": no END line for this BEGIN line"},
      {"a block without its END line before another", b.substr(0, b.find("-----END")) + a,
       "line 1: no END line for this BEGIN line"},
      {"joined with a blank between", a.substr(0, a.size() - 1) + " " + b,
       "line " + std::to_string(std::stoul(bLine) - 1) + ": text after the END line"},
      // An END line that closes no block.
      {"second file without its first line", a + bBody, endWithoutBegin(bEndLine - 1)},
      {"BEGIN line with four dashes", a + "-" + b.substr(2), withoutBegin},
      {"BEGIN line with typographic dashes", a + enDashes + b.substr(5), withoutBegin},
      {"BEGIN line in mixed case", a + "-----Begin Certificate-----\n" + bBody, withoutBegin},
      {"both lines in mixed case", a + mixedCase, withoutBegin},
      {"an END line twice", a + a.substr(a.find("-----END")) + b,
       endWithoutBegin(std::stoul(bLine))},
      // A DOS end-of-file mark, as Windows' copy /a leaves it, ends the text.
      {"Ctrl-Z at the end", a + b + "\x1A", "2"},
      {"Ctrl-Z right after the last END line", a + b.substr(0, b.size() - 1) + "\x1A", "2"},
      {"Ctrl-Z between the files", a + "\x1A" + b, "line " + bLine + ": binary data, not PEM text"},
      // Bytes that are no text.
      {"DER and a line feed", aText + "\n", "line 1: binary data, not PEM text"},
      {"DER and CR LF", aText + "\r\n", "line 1: binary data, not PEM text"},
      {"two DER certificates", aText + bText, "line 1: binary data, not PEM text"},
      {"DER, then PEM", aText + b, "line 1: binary data, not PEM text"},
      {"PEM, then DER", a + bText, "line " + bLine + ": binary data, not PEM text"},
      {"a BER .p7b chain of indefinite length", ber, "line 1: binary data, not PEM text"},
      {"a gzip file", gzip, "line 1: binary data, not PEM text"},
      {"a PNG image, its CR LF in the fifth byte", png, "line 2: binary data, not PEM text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Export e;
    writeFile(e.ca, c.caFile);
    if (c.expected != "2") {
      expectFailure([&] { e.run(); }, "pem: " + e.ca + ", " + c.expected);
      continue;
    }
    ASSERT_NO_THROW(e.run());
    const std::vector<Bytes> expected = {blocksOf(fixture("x509/leaf-rsa2048.pem"))[0], aDer, bDer};
    EXPECT_EQ(opensslRead(e.out, e.password).certificates, expected);
  }
}

// A certificate file with its chain (fullchain.pem) whose leaf block does
// not read: the search would take the intermediate for the leaf, and the
// export would fail later with a key mismatch or, with a matching key,
// name the wrong certificate. The damaged block is named instead.
TEST(ConvertPEMtoP12, CertificateFileWithADamagedLeaf) {
  std::string intermediate;
  ASSERT_EQ(testing_support::run("openssl x509 -inform der -in " +
                                     testdataArg("pkcs12/intermediate.der"),
                                 &intermediate),
            0);
  const std::string leaf = fixture("x509/leaf-rsa2048.pem");
  const std::string leafLines = std::to_string(std::count(leaf.begin(), leaf.end(), '\n'));
  std::string damaged = leaf;
  damaged[damaged.find('\n') + 10] = '?';
  const std::string withoutEnd = leaf.substr(0, leaf.find("-----END"));
  const std::string withoutBegin = leaf.substr(leaf.find('\n') + 1);
  const struct {
    const char* name;
    std::string certFile;
    std::string expected;  // after "pem: <path>, "
  } cases[] = {
      {"one damaged character", damaged + intermediate,
       "line 1: the Base64 text of this block is damaged"},
      {"leaf without its END line", withoutEnd + intermediate,
       "line 1: no END line for this BEGIN line"},
      {"leaf without its BEGIN line", withoutBegin + intermediate,
       "line " + std::to_string(std::stoul(leafLines) - 1) + ": no BEGIN line for this END line"},
      {"leaf indented", " " + leaf + intermediate, "line 1: -----BEGIN does not start the line"},
      {"leaf in DER before the chain",
       [] {
         const Bytes der = readFile(testdata("pkcs12/root.der"));
         return std::string(der.begin(), der.end());
       }() + "\n" + intermediate,
       "line 1: binary data, not PEM text"},
      // Alone, the damaged block is named rather than the file said to hold none.
      {"a damaged leaf alone", damaged, "line 1: the Base64 text of this block is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Export e;
    writeFile(e.cert, c.certFile);
    expectFailure([&] { e.run(); }, "pem: " + e.cert + ", " + c.expected);
  }
  // Text before the leaf is still read past, and a Ctrl-Z after the chain.
  Export e;
  writeFile(e.cert, "subject=CN = leaf\n" + leaf + intermediate + "\x1A");
  ASSERT_NO_THROW(e.run());
}

TEST(ConvertPEMtoP12, ReplacesAnEarlierExport) {
  Export e;
  ASSERT_NO_THROW(e.run());
  const Bytes first = readFile(e.out);
  e.password = "another";
  ASSERT_NO_THROW(e.run());
  EXPECT_NE(readFile(e.out), first);
  EXPECT_EQ(opensslRead(e.out, "another").keyPublic, certificatePublicKey(e.cert));

  // A read-only file at the path is replaced too.
  ASSERT_EQ(::chmod(e.out.c_str(), 0400), 0);
  e.password = "third";
  ASSERT_NO_THROW(e.run());
  EXPECT_EQ(opensslRead(e.out, "third").keyPublic, certificatePublicKey(e.cert));
  EXPECT_EQ(entriesOf(e.dir.path()),
            (std::set<std::string>{"ca.pem", "cert.pem", "key.pem", "out.p12"}));
}

// An output path that leads to one of the inputs is refused before
// anything is written. Before, the input (the key, most harmfully) was
// replaced by the PKCS#12 file.
TEST(ConvertPEMtoP12, OutputPathThatLeadsToAnInputIsRefused) {
  Export e;
  std::filesystem::create_symlink("key.pem", e.dir / "key-link");
  for (const std::string& input : {e.cert, e.key, e.ca, (e.dir / "key-link").string()}) {
    SCOPED_TRACE(input);
    e.out = input;
    expectFailure([&] { e.run(); }, "open " + input + ": is also an input file");
  }
  EXPECT_EQ(readFile(e.key), readFile(testdata("keys/rsa2048.pem")));
  EXPECT_EQ(readFile(e.cert), readFile(testdata("x509/leaf-rsa2048.pem")));
  EXPECT_EQ(readFile(e.ca), readFile(testdata("x509/ca-rsa.pem")));
}

}  // namespace
}  // namespace convert
