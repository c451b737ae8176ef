// The one exception type of the library; part of the public header
// convert.h, and included on its own by every unit that throws it.
#pragma once

#include <stdexcept>

namespace convert {

// The one failure of a conversion. what() is the text shown to the operator,
// unchanged: no prefix, no step name.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace convert
