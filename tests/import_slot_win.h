// Replacing a Windows call for a test: MinGW names the import table's slot
// of a function F __imp_F, through which every call of the process to F
// goes, the library's included. A test declares the slot,
//
//   extern "C" extern decltype(&F) importedF __asm__("__imp_F");
//
// and points it at its own fake, which passes the call on through the
// saved pointer unless a fault is armed.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace testing_support {

// Points slot at fake and keeps what it held in *saved.
template <class Function>
void replaceImport(Function& slot, Function fake, Function* saved) {
  *saved = slot;
  DWORD protection = 0;
  VirtualProtect(&slot, sizeof slot, PAGE_READWRITE, &protection);
  slot = fake;
  VirtualProtect(&slot, sizeof slot, protection, &protection);
}

}  // namespace testing_support
