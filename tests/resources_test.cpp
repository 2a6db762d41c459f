// What Windows reads from the program file itself: the icon that Explorer, the taskbar and the
// notification area show, the manifest it starts the program by, and the version block of the
// file's properties and Installed apps.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "proc.h"
#include "sys/utf16.h"

namespace {

struct FreeModule {
  void operator()(HMODULE m) const { FreeLibrary(m); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeModule>;

struct DestroyIconHandle {
  void operator()(HICON i) const { DestroyIcon(i); }
};
using Icon = std::unique_ptr<std::remove_pointer_t<HICON>, DestroyIconHandle>;

struct ReleaseContext {
  void operator()(HANDLE h) const { ReleaseActCtx(h); }
};
using Context = std::unique_ptr<void, ReleaseContext>;

std::wstring helperPath() {
  return sys::Widen(testing_support::HelperPath());
}

// The program file opened for its resources only, as Explorer opens it.
Module openHelper() {
  return Module(LoadLibraryExW(helperPath().c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

// One resource's bytes; empty when the file has no such resource.
std::string_view resource(HMODULE m, LPCWSTR type, WORD id) {
  HRSRC r = FindResourceW(m, MAKEINTRESOURCEW(id), type);
  HGLOBAL g = r ? LoadResource(m, r) : nullptr;
  const void* p = g ? LockResource(g) : nullptr;
  if (!p) return {};
  return {static_cast<const char*>(p), SizeofResource(m, r)};
}

// An icon group as the resource holds it: a header, then one entry for each image, which names
// the RT_ICON resource holding the image.
#pragma pack(push, 2)
struct GroupHeader {
  WORD reserved, type, count;
};
struct GroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

template <typename T>
T readAt(std::string_view bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// The width of the colour bitmap of a loaded icon.
LONG iconWidth(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return -1;
  BITMAP bitmap{};
  const int got = GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return got ? bitmap.bmWidth : -1;
}

// Each place that shows the program picks its own size from icon group 1: every size is there, as
// a 32-bit bitmap up to 64 pixels (which every loader reads) and as a PNG at 256.
TEST(Resources, IconGroupHoldsEverySize) {
  Module m = openHelper();
  ASSERT_TRUE(m) << GetLastError();
  const std::string_view group = resource(m.get(), RT_GROUP_ICON, 1);
  ASSERT_GE(group.size(), sizeof(GroupHeader));
  const auto header = readAt<GroupHeader>(group, 0);
  EXPECT_EQ(header.type, 1);  // icons, not cursors
  ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(GroupEntry));

  const struct {
    int size;
    bool png;
  } images[] = {{16, false}, {24, false}, {32, false}, {48, false}, {64, false}, {256, true}};
  ASSERT_EQ(header.count, std::size(images));
  for (size_t i = 0; i < std::size(images); ++i) {
    const auto entry = readAt<GroupEntry>(group, sizeof header + i * sizeof(GroupEntry));
    const int size = images[i].size;
    SCOPED_TRACE(size);
    EXPECT_EQ(entry.width, size % 256);  // one byte, so 256 is recorded as 0
    EXPECT_EQ(entry.height, size % 256);
    EXPECT_EQ(entry.bits, 32);
    const std::string_view image = resource(m.get(), RT_ICON, entry.id);
    ASSERT_EQ(image.size(), entry.bytes);
    if (images[i].png) {
      EXPECT_TRUE(image.starts_with("\x89PNG\r\n\x1a\n"));
    } else {
      ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
      const auto bitmap = readAt<BITMAPINFOHEADER>(image, 0);
      EXPECT_EQ(bitmap.biWidth, size);
      EXPECT_EQ(bitmap.biHeight, 2 * size);  // the colours, then the mask
      EXPECT_EQ(bitmap.biBitCount, 32);
      EXPECT_EQ(bitmap.biCompression, static_cast<DWORD>(BI_RGB));
    }
  }

  // The system's own loader turns the group into icons at the smallest and the largest size.
  for (int size : {16, 256}) {
    Icon icon(static_cast<HICON>(
        LoadImageW(m.get(), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
    ASSERT_TRUE(icon) << size << ": " << GetLastError();
    EXPECT_EQ(iconWidth(icon.get()), size);
  }
}

// What an activation context says of the systems the program was made for, as Windows 10 1903
// and later (and Wine) lay it out: each element also tells the highest version tested, which the
// toolchain's header does not know yet.
struct Compatibility {
  DWORD count;
  struct {
    GUID id;
    ACTCTX_COMPATIBILITY_ELEMENT_TYPE type;
    ULONGLONG maxVersionTested;
  } elements[8];
};

BOOL CALLBACK collectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
  reinterpret_cast<std::vector<std::wstring>*>(names)->push_back(
      IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name);
  return TRUE;
}

// Windows starts the program by its manifest: as the user who started it, without compatibility
// shims, sharp on every monitor, with UTF-8 as the narrow code page and the themed common
// controls. One manifest only: a second one (a toolchain's default) would leave the choice to the
// linker.
TEST(Resources, ManifestIsTheOneWindowsStartsBy) {
  Module m = openHelper();
  ASSERT_TRUE(m) << GetLastError();
  std::vector<std::wstring> names;
  EnumResourceNamesW(m.get(), RT_MANIFEST, collectName, reinterpret_cast<LONG_PTR>(&names));
  EXPECT_EQ(names, std::vector<std::wstring>{L"#1"});

  const std::string_view text = resource(m.get(), RT_MANIFEST, 1);
  ASSERT_FALSE(text.empty());
  for (const char* part : {
           R"(<assemblyIdentity type="win32" name="Orvane.Connect" version="1.0.0.0")",
           "<description>Orvane Connect</description>",
           R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
           R"(publicKeyToken="6595b64144ccf1df")",
       })
    EXPECT_NE(text.find(part), std::string_view::npos) << part;

  // The rest as the system reads it, from an activation context made of the program's manifest.
  const std::wstring path = helperPath();
  ACTCTXW request{};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = path.c_str();
  request.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE made = CreateActCtxW(&request);
  ASSERT_NE(made, INVALID_HANDLE_VALUE) << GetLastError();
  Context context(made);

  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
  ASSERT_TRUE(QueryActCtxW(0, context.get(), nullptr, RunlevelInformationInActivationContext,
                           &level, sizeof level, nullptr))
      << GetLastError();
  EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(level.UiAccess, 0u);

  Compatibility compatibility{};
  ASSERT_TRUE(QueryActCtxW(0, context.get(), nullptr, CompatibilityInformationInActivationContext,
                           &compatibility, sizeof compatibility, nullptr))
      << GetLastError();
  const GUID windows10 = {
      0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
  bool listed = false;
  for (DWORD i = 0; i < std::min<DWORD>(compatibility.count, std::size(compatibility.elements));
       ++i)
    listed |= compatibility.elements[i].type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS &&
              IsEqualGUID(compatibility.elements[i].id, windows10);
  EXPECT_TRUE(listed);

  const struct {
    const wchar_t* space;  // none is the 2005 settings
    const wchar_t* name;
    std::wstring value;
  } settings[] = {
      {nullptr, L"dpiAware", L"true/pm"},
      {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness", L"PerMonitorV2"},
      {L"http://schemas.microsoft.com/SMI/2019/WindowsSettings", L"activeCodePage", L"UTF-8"},
  };
  for (const auto& s : settings) {
    wchar_t value[64] = {};
    SIZE_T written = 0;
    EXPECT_TRUE(
        QueryActCtxSettingsW(0, context.get(), s.space, s.name, value, std::size(value), &written))
        << sys::Narrow(s.name) << ": " << GetLastError();
    EXPECT_EQ(std::wstring(value), s.value) << sys::Narrow(s.name);
  }
}

// The file's properties and Installed apps show the version block: the names and the version of
// this build.
TEST(Resources, VersionBlockNamesTheProgram) {
  const std::wstring path = helperPath();
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u) << GetLastError();
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data())) << GetLastError();

  void* p = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &p, &length));
  ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(p);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);  // 1.0
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);  // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &p, &length));
  ASSERT_EQ(length, 4u);
  const auto* translation = static_cast<const WORD*>(p);
  EXPECT_EQ(translation[0], 0x0409);  // US English
  EXPECT_EQ(translation[1], 1200);    // UTF-16

  const struct {
    const wchar_t* name;
    std::wstring value;
  } strings[] = {
      {L"CompanyName", L"Orvane"},
      {L"ProductName", L"Orvane Connect"},
      {L"FileDescription", L"Orvane Connect"},
      {L"InternalName", L"OrvaneConnect"},
      {L"OriginalFilename", L"OrvaneConnect.exe"},
      {L"FileVersion", L"1.0.0"},
      {L"ProductVersion", L"1.0.0"},
  };
  for (const auto& s : strings) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + s.name;
    ASSERT_TRUE(VerQueryValueW(block.data(), key.c_str(), &p, &length)) << sys::Narrow(s.name);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(p)), s.value) << sys::Narrow(s.name);
  }
}

}  // namespace
