// Helper of platform_win_test and of the window tests under Wine: holds
// one file open the way a viewer, a virus scanner or a sync client does
// (others may read it, nobody may write, rename or delete it). Prints
// "ready" once the file is open, then keeps it open until its standard
// input reaches its end, or for the given number of milliseconds, and
// then "released <milliseconds since 1970>".
// Usage: hold_open <path> [milliseconds]
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: hold_open <path> [milliseconds]\n", stderr);
    return 2;
  }
  const HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_open: cannot open %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  std::puts("ready");
  std::fflush(stdout);
  if (argc == 3) {
    Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
  } else {
    while (std::getchar() != EOF) {
    }
  }
  CloseHandle(file);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // 100 ns steps since 1601.
  const unsigned long long ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  std::printf("released %llu\n", ticks / 10000 - 11644473600000ull);
  return 0;
}
