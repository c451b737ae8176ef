// What Explorer and the loader read of each of our Windows programs, read
// as they read it: the version information through
// GetFileVersionInfoW/VerQueryValueW, the icon through ExtractIconExW, the
// subsystem through SHGetFileInfoW and the manifest through an activation
// context. The programs sit beside this test.
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>
#include <openssl/opensslv.h>
#include <QtCore/qconfig.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "revision.h"

namespace {

std::wstring widen(const char* text) {
  return std::wstring(text, text + std::char_traits<char>::length(text));
}

// One program of the zip, and what it is.
struct Program {
  const wchar_t* file;
  const wchar_t* description;
  bool window;  // GUI subsystem, Qt inside; else a console program
};

const Program kPrograms[] = {
    {L"pfxpack.exe", L"pfxpack: PEM files to a legacy PKCS#12 file", true},
#ifdef PFXPACK_WITH_CLI
    {L"pfxpack-cli.exe", L"pfxpack-cli: PEM files to a legacy PKCS#12 file, for scripts", false},
#endif
};

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::string programName(const ::testing::TestParamInfo<Program>& info) {
  std::string name = narrow(info.param.file);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// The full path of a program in this test program's folder.
std::wstring programPath(const wchar_t* file) {
  std::vector<wchar_t> self(MAX_PATH);
  DWORD length = 0;
  for (;;) {
    length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length < self.size()) break;
    self.resize(self.size() * 2);
  }
  std::wstring path(self.data(), length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + file;
}

class ExeResources : public ::testing::TestWithParam<Program> {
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
      ADD_FAILURE() << "no value " << narrow(key);
      return {};
    }
    return std::wstring(static_cast<const wchar_t*>(text));
  }

  const std::wstring program_ = programPath(GetParam().file);
  std::vector<unsigned char> info_;
};

TEST_P(ExeResources, NamesTheProgramItsMakerAndVersion) {
  // Built in a checkout, the commit is known.
  ASSERT_STRNE(kSourceRevision, "00000000");
  const std::wstring file = GetParam().file;
  const std::wstring version = widen(PFXPACK_VERSION) + L" (" + widen(kSourceRevision) + L")";
  EXPECT_EQ(value(L"CompanyName"), L"The pfxpack authors");
  EXPECT_EQ(value(L"ProductName"), L"pfxpack");
  EXPECT_EQ(value(L"FileDescription"), GetParam().description);
  EXPECT_EQ(value(L"ProductVersion"), version);
  EXPECT_EQ(value(L"FileVersion"), version);
  EXPECT_EQ(value(L"OriginalFilename"), file);
  EXPECT_EQ(value(L"InternalName"), file.substr(0, file.size() - 4));
}

// Explorer's Details tab shows LegalCopyright as "Copyright": the notice,
// the license, then the OpenSSL (and, in the window's program, the Qt)
// inside, each with the version its headers give and the source the
// dependency build recorded ("Debian <version>", or "upstream tarball of
// Debian <version>" where Debian's patches were not applied).
TEST_P(ExeResources, NamesItsCopyrightAndTheLibrariesInside) {
  ASSERT_STRNE(PFXPACK_OPENSSL_ORIGIN, "");
  ASSERT_STRNE(PFXPACK_QTBASE_ORIGIN, "");
  std::wstring components = widen("OpenSSL " OPENSSL_VERSION_STR " (" PFXPACK_OPENSSL_ORIGIN ")");
  if (GetParam().window) {
    components += widen(", Qt " QT_VERSION_STR " (" PFXPACK_QTBASE_ORIGIN ")");
  }
  EXPECT_EQ(value(L"LegalCopyright"),
            L"Copyright \u00A9 2026 The pfxpack authors. GPL-3.0-or-later; includes " + components);
  EXPECT_EQ(value(L"Comments"),
            L"Built from commit " + widen(kSourceRevision) + L" with " + components);
}

TEST_P(ExeResources, FixedVersionMatchesTheProject) {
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

TEST_P(ExeResources, CarriesTheIconInTheSizesExplorerAsksFor) {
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

// The window's program is of the GUI subsystem: started from Explorer it
// opens no console window. The console program is of the console
// subsystem, so that PowerShell and Task Scheduler wait for it and get its
// exit status and standard error.
TEST_P(ExeResources, IsOfItsSubsystem) {
  SHFILEINFOW ignored{};
  const DWORD_PTR type = SHGetFileInfoW(program_.c_str(), 0, &ignored, sizeof ignored,
                                        SHGFI_EXETYPE);
  // Low word "PE", high word the Windows version it needs: a console
  // program has 0 there.
  EXPECT_EQ(LOWORD(type), 0x4550);
  EXPECT_EQ(HIWORD(type) != 0, GetParam().window);
}

// The application manifest, read as the loader reads it when the program
// starts: into an activation context (CreateActCtxW on the manifest
// resource), then asked through QueryActCtxW and QueryActCtxSettingsW.
class ExeManifest : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = program_.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);  // CREATEPROCESS_MANIFEST_RESOURCE_ID
    context_ = CreateActCtxW(&request);
    ASSERT_NE(context_, INVALID_HANDLE_VALUE) << "no manifest, error " << GetLastError();
  }
  void TearDown() override {
    if (context_ != INVALID_HANDLE_VALUE) {
      ReleaseActCtx(context_);
    }
  }

  // One windowsSettings value, or "(none)".
  std::wstring setting(const wchar_t* name, const wchar_t* space) {
    std::array<wchar_t, 64> value{};
    SIZE_T length = 0;
    if (!QueryActCtxSettingsW(0, context_, space, name, value.data(), value.size(), &length)) {
      return L"(none)";
    }
    return value.data();
  }

  const std::wstring program_ = programPath(GetParam().file);
  HANDLE context_ = INVALID_HANDLE_VALUE;
};

const wchar_t kSettings2005[] = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
const wchar_t kSettings2016[] = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
const wchar_t kSettings2019[] = L"http://schemas.microsoft.com/SMI/2019/WindowsSettings";

// No elevation prompt, and none of the virtualisation Windows gives
// programs without a manifest.
TEST_P(ExeManifest, RunsAsInvoker) {
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
  SIZE_T size = 0;
  ASSERT_TRUE(QueryActCtxW(0, context_, nullptr, RunlevelInformationInActivationContext, &level,
                           sizeof level, &size));
  EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(level.UiAccess, 0u);
}

// Windows 7, 8, 8.1, and 10, whose entry stands for 11 too.
TEST_P(ExeManifest, SupportsWindows7To11) {
  SIZE_T size = 0;
  QueryActCtxW(0, context_, nullptr, CompatibilityInformationInActivationContext, nullptr, 0,
               &size);
  std::vector<unsigned char> buffer(size);
  ASSERT_TRUE(QueryActCtxW(0, context_, nullptr, CompatibilityInformationInActivationContext,
                           buffer.data(), buffer.size(), &size));
  DWORD count = 0;
  std::memcpy(&count, buffer.data(), sizeof count);
  // A count, then entries of a GUID, a type and (from Windows 10 on, which
  // MinGW's headers do not know yet) a 64-bit MaxVersionTested.
  const bool withMaxVersion = size == 8 + size_t{count} * 32;
  ASSERT_TRUE(withMaxVersion || size == 4 + size_t{count} * 20) << size;
  const size_t first = withMaxVersion ? 8 : 4;
  const size_t stride = withMaxVersion ? 32 : 20;
  std::set<std::string> systems;
  for (DWORD i = 0; i < count; ++i) {
    GUID id{};
    int type = 0;
    std::memcpy(&id, buffer.data() + first + i * stride, sizeof id);
    std::memcpy(&type, buffer.data() + first + i * stride + sizeof id, sizeof type);
    if (type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) {
      std::array<char, 40> text{};
      std::snprintf(text.data(), text.size(), "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                    id.Data1, id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2],
                    id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
      systems.insert(text.data());
    }
  }
  EXPECT_EQ(systems, (std::set<std::string>{
                         "35138b9a-5d96-4fbd-8e2d-a2440225f93a",  // Windows 7
                         "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",  // Windows 8
                         "1f676c76-80e1-4239-95bb-83d0f6d0da78",  // Windows 8.1
                         "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a",  // Windows 10 and 11
                     }));
}

// Long paths where the machine enables them. The window's program: the DPI
// awareness that Qt 5 sets at start-up (per monitor from Windows 8.1 on,
// system-wide before), and no dpiAwareness element, which would override
// it from Windows 10 1607 on. The console program draws nothing and
// declares none. Neither relies on the ANSI code page (every text reaches
// Windows as UTF-16), so neither sets it.
TEST_P(ExeManifest, DeclaresLongPathsDpiAwarenessAndCodePage) {
  EXPECT_EQ(setting(L"longPathAware", kSettings2016), L"true");
  EXPECT_EQ(setting(L"dpiAware", kSettings2005), GetParam().window ? L"true/pm" : L"(none)");
  EXPECT_EQ(setting(L"dpiAwareness", kSettings2016), L"(none)");
  EXPECT_EQ(setting(L"activeCodePage", kSettings2019), L"(none)");
}

INSTANTIATE_TEST_SUITE_P(Programs, ExeResources, ::testing::ValuesIn(kPrograms), programName);
INSTANTIATE_TEST_SUITE_P(Programs, ExeManifest, ::testing::ValuesIn(kPrograms), programName);

}  // namespace
