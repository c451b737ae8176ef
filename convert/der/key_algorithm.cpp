#include "der/key_algorithm.h"

namespace convert::der {

std::optional<ByteView> namedCurveOid(const std::optional<der::Element>& parameters) {
  if (!parameters) {
    return std::nullopt;
  }
  // The parameters are one whole element, so nothing can trail the OID.
  return der::Reader(parameters->raw).peekOid();
}

}  // namespace convert::der
