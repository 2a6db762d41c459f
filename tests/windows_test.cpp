// What only the Windows build has to get right: long paths and the file-time range.
#include <gtest/gtest.h>

#include <windows.h>

#include "sys/filetime_windows.h"
#include "sys/reparse_windows.h"
#include "sys/utf16.h"

// Every absolute path gets the long form, so a name means the same at every depth.
TEST(LongPaths, EveryAbsolutePathGetsThePrefix) {
  const std::wstring deep(300, L'a');
  const struct {
    std::wstring in, out;
  } cases[] = {
      {L"C:\\short\\CON", L"\\\\?\\C:\\short\\CON"},
      {L"C:\\" + deep, L"\\\\?\\C:\\" + deep},
      {L"C:/x/" + deep, L"\\\\?\\C:\\x\\" + deep},
      {L"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {L"\\\\?\\C:\\" + deep, L"\\\\?\\C:\\" + deep},
      {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
      {L"relative\\" + deep, L"relative\\" + deep},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::LongPath(c.in), c.out);
}

// Only reparse points that name another place are links; cloud placeholders, deduplicated and
// other files that merely carry a tag are the files and folders they seem.
TEST(Reparse, OnlyNameSurrogatesAreLinks) {
  constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  const struct {
    DWORD attributes, tag;
    bool link;
  } cases[] = {
      {kFolder, IO_REPARSE_TAG_MOUNT_POINT, true},
      {kFolder, IO_REPARSE_TAG_SYMLINK, true},
      {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, true},
      {kFolder, 0, true},
      {kFolder, 0x9000001A, false},                       // a cloud-file placeholder folder
      {kFolder, 0x9000601A, false},                       // another cloud-file provider
      {FILE_ATTRIBUTE_REPARSE_POINT, 0x80000013, false},  // deduplicated
      {FILE_ATTRIBUTE_REPARSE_POINT, 0x80000017, false},  // compressed system file
      {FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_SYMLINK, false},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::LinkLike(c.attributes, c.tag), c.link) << c.tag;
}

// A zero FILETIME is a real value (shown as 1601); it must not wrap into some later date.
TEST(FileTimes, OutOfRangeTimesAreClampedNotWrapped) {
  const auto year = [](std::chrono::system_clock::time_point t) {
    return static_cast<int>(
        std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(t)).year());
  };
  EXPECT_LT(year(sys::FromFileTime(FILETIME{0, 0})), 1700);
  EXPECT_GT(year(sys::FromFileTime(FILETIME{0xffffffff, 0x7fffffff})), 2200);
  const auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  EXPECT_EQ(sys::FromFileTime(sys::ToFileTime(now)), now);
}
