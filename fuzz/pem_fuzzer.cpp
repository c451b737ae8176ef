// nextPEMBlock over a whole file, block after block; then the same file as
// the conversion reads a text input: UTF-16 to UTF-8, and the text that says
// what a file without blocks holds.
#include "fuzz_support.h"
#include "input/explain.h"
#include "pem/pem.h"
#include "pem/utf16_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::expectCleanOutcome([&] {
    convert::ByteView rest(data, size);
    while (auto found = convert::pem::nextPEMBlock(rest)) {
      // The rest must lie inside the input and shrink every round.
      if (found->rest.size() >= rest.size() ||
          found->rest.data() + found->rest.size() != data + size) {
        std::abort();
      }
      rest = found->rest;
    }
  });
  fuzz_support::expectCleanOutcome([&] {
    const convert::ByteView file(data, size);
    const std::optional<convert::SecureBytes> utf8 = convert::pem::utf8FromUtf16(file, "f");
    const convert::ByteView text = utf8 ? convert::ByteView(*utf8) : file;
    // A key file without a key block is never taken, and its text is never empty.
    const convert::input::InputFile input{convert::input::Field::kPrivateKey, "f",
                                          convert::SecureBytes(text.begin(), text.end()),
                                          utf8.has_value()};
    if (convert::input::explain(input, convert::input::NoBlock{}).value_or("").empty()) {
      std::abort();
    }
  });
  return 0;
}
