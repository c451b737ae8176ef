// Device names on Windows: the names of the DOS devices, which Windows
// maps to the device in every folder whatever follows them.
#include "platform/platform_win_device_name.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace convert::platform {

std::string reservedDeviceName(const std::string& path) {
  // The last component; "C:nul" names "nul" in the current folder of C:.
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  if (name.size() == path.size() && name.size() >= 2 && name[1] == ':') {
    name.erase(0, 2);
  }
  // Windows drops trailing dots and blanks, and maps the part before an
  // extension or a stream (':'), blanks before them ignored.
  name.erase(name.find_last_not_of(". ") + 1);
  name.erase(std::min(name.find_first_of(".:"), name.size()));
  name.erase(name.find_last_not_of(' ') + 1);
  std::transform(name.begin(), name.end(), name.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL") {
    return name;
  }
  // COM and LPT with a digit from 1 to 9, or with a superscript 1, 2 or 3
  // (in UTF-8), which Windows counts as digits too.
  if (name.starts_with("COM") || name.starts_with("LPT")) {
    const std::string_view number = std::string_view(name).substr(3);
    if ((number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\u00b9" ||
        number == "\u00b2" || number == "\u00b3") {
      return name;
    }
  }
  return {};
}

}  // namespace convert::platform
