// What Explorer shows of pfxpack.exe, read the way Explorer reads it: the
// version information through GetFileVersionInfoW/VerQueryValueW and the
// icon through ExtractIconExW. The program sits beside this test.
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>
#include <openssl/opensslv.h>
#include <QtCore/qconfig.h>

#include <string>
#include <vector>

#include "revision.h"

namespace {

std::wstring widen(const char* text) {
  return std::wstring(text, text + std::char_traits<char>::length(text));
}

// The full path of pfxpack.exe, in this test program's folder.
std::wstring programPath() {
  std::vector<wchar_t> self(MAX_PATH);
  DWORD length = 0;
  for (;;) {
    length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length < self.size()) break;
    self.resize(self.size() * 2);
  }
  std::wstring path(self.data(), length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + L"pfxpack.exe";
}

class ExeResources : public ::testing::Test {
 protected:
  void SetUp() override {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program_.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "no version information, error " << GetLastError();
    info_.resize(size);
    ASSERT_TRUE(GetFileVersionInfoW(program_.c_str(), 0, size, info_.data()));
  }

  // One string of the US English, Unicode block ("040904B0").
  std::wstring value(const wchar_t* name) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    void* text = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info_.data(), key.c_str(), &text, &length) || length == 0) {
      ADD_FAILURE() << "no value " << std::string(key.begin(), key.end());
      return {};
    }
    return std::wstring(static_cast<const wchar_t*>(text));
  }

  const std::wstring program_ = programPath();
  std::vector<unsigned char> info_;
};

TEST_F(ExeResources, NamesTheProductVersionAndCommit) {
  // Built in a checkout, the commit is known.
  ASSERT_STRNE(kSourceRevision, "00000000");
  const std::wstring version = widen(PFXPACK_VERSION) + L" (" + widen(kSourceRevision) + L")";
  EXPECT_EQ(value(L"ProductName"), L"pfxpack");
  EXPECT_EQ(value(L"ProductVersion"), version);
  EXPECT_EQ(value(L"FileVersion"), version);
  EXPECT_EQ(value(L"OriginalFilename"), L"pfxpack.exe");
}

// Explorer's Details tab shows LegalCopyright as "Copyright": the license,
// then the OpenSSL and Qt inside, each with the version its headers give
// and the Debian source version the dependency build recorded.
TEST_F(ExeResources, NamesTheOpenSslAndQtInside) {
  ASSERT_STRNE(PFXPACK_OPENSSL_DEBIAN, "");
  ASSERT_STRNE(PFXPACK_QTBASE_DEBIAN, "");
  const std::wstring components = widen("OpenSSL " OPENSSL_VERSION_STR " (Debian " PFXPACK_OPENSSL_DEBIAN
                                        "), Qt " QT_VERSION_STR " (Debian " PFXPACK_QTBASE_DEBIAN ")");
  EXPECT_EQ(value(L"LegalCopyright"), L"GPL-3.0-or-later; includes " + components);
  EXPECT_EQ(value(L"Comments"),
            L"Built from commit " + widen(kSourceRevision) + L" with " + components);
}

TEST_F(ExeResources, FixedVersionMatchesTheProject) {
  void* block = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info_.data(), L"\\", &block, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwProductVersionMS, static_cast<DWORD>(MAKELONG(PFXPACK_VERSION_MINOR,
                                                                   PFXPACK_VERSION_MAJOR)));
  EXPECT_EQ(fixed->dwProductVersionLS, static_cast<DWORD>(MAKELONG(0, PFXPACK_VERSION_PATCH)));
}

TEST_F(ExeResources, CarriesTheIconInTheSizesExplorerAsksFor) {
  EXPECT_EQ(ExtractIconExW(program_.c_str(), -1, nullptr, nullptr, 0), 1u);
  for (const int size : {16, 32, 48, 256}) {
    HICON icon = nullptr;
    ASSERT_EQ(SHDefExtractIconW(program_.c_str(), 0, 0, &icon, nullptr, MAKELONG(size, 0)), S_OK)
        << size;
    ICONINFO iconInfo{};
    ASSERT_TRUE(GetIconInfo(icon, &iconInfo));
    BITMAP bitmap{};
    GetObjectW(iconInfo.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, size);
    EXPECT_EQ(bitmap.bmHeight, size);
    DeleteObject(iconInfo.hbmColor);
    DeleteObject(iconInfo.hbmMask);
    DestroyIcon(icon);
  }
}

// A program of the GUI subsystem: started from Explorer it opens no
// console window.
TEST_F(ExeResources, IsAGuiSubsystemProgram) {
  SHFILEINFOW ignored{};
  const DWORD_PTR type = SHGetFileInfoW(program_.c_str(), 0, &ignored, sizeof ignored,
                                        SHGFI_EXETYPE);
  // Low word "PE", high word the Windows version it needs: a console
  // program has 0 there.
  EXPECT_EQ(LOWORD(type), 0x4550);
  EXPECT_NE(HIWORD(type), 0);
}

}  // namespace
