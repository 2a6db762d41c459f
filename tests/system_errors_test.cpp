// The words of system errors on Windows: the system's table for its own codes, winhttp.dll's for
// WinHTTP's, the number when no table has any.
#include <gtest/gtest.h>

#include <windows.h>

#include <winhttp.h>

#include <regex>

#include "http/http.h"
#include "sys/error.h"
#include "sys/http_client.h"

namespace {

// Whether this system's winhttp.dll carries a message table at all: Windows' does, Wine 8's does
// not, and there a WinHTTP code can only be told by its number.
bool winHttpHasMessages() {
  HMODULE m = LoadLibraryExW(L"winhttp.dll", nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!m) return false;
  const bool has = FindResourceW(m, MAKEINTRESOURCEW(1), RT_MESSAGETABLE) != nullptr;
  FreeLibrary(m);
  return has;
}

// What SystemError says of `code` after the context.
std::string wordsOf(DWORD code) {
  const std::string m =
      sys::SystemError("ctx", {static_cast<int>(code), std::system_category()}).message();
  return m.starts_with("ctx: ") ? m.substr(5) : "(context lost) " + m;
}

// Words, not a number: a sentence without its closing full stop or line end.
const std::regex kWords(R"((?!error \d+$)\S[^\r\n]*[^.\r\n ])");

}  // namespace

// A system code reads as the words of the table that holds it: the system's for its own codes,
// winhttp.dll's for WinHTTP's. A code that no table knows still says which one it was.
TEST(SystemErrors, ReadAsTheWordsOfTheTableThatHoldsThem) {
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    const std::string w = wordsOf(code);
    EXPECT_TRUE(std::regex_match(w, kWords)) << w;
  }
  const bool winHttpWords = winHttpHasMessages();
  RecordProperty("winhttp_message_table", winHttpWords ? "yes" : "no");
  for (DWORD code : {ERROR_WINHTTP_TIMEOUT, ERROR_WINHTTP_NAME_NOT_RESOLVED,
                     ERROR_WINHTTP_CANNOT_CONNECT, ERROR_WINHTTP_SECURE_FAILURE}) {
    const std::string w = wordsOf(code);
    if (winHttpWords)
      EXPECT_TRUE(std::regex_match(w, kWords)) << w;
    else
      EXPECT_EQ(w, "error " + std::to_string(code));
  }
  // A code of the application range (bit 29), which no system table holds.
  EXPECT_EQ(wordsOf(0x20000001), "error 536870913");
}

// A request that cannot connect keeps WinHTTP's code and says it in WinHTTP's words.
TEST(SystemErrors, AFailedRequestSaysWhyInWinHttpsWords) {
  int port = 0;
  {
    auto l = http::Listener::Bind("127.0.0.1", 0);
    ASSERT_TRUE(l);
    port = l->Port();
  }  // closed again: nothing answers there now
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/keys";
  sys::HttpRequest req;
  req.url = url;
  auto r = sys::HttpClient(std::chrono::seconds(30)).Do(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(),
            std::error_code(ERROR_WINHTTP_CANNOT_CONNECT, std::system_category()));
  const std::string m = r.error().message(), context = "GET " + url + ": ";
  ASSERT_TRUE(m.starts_with(context)) << m;
  if (winHttpHasMessages())
    EXPECT_TRUE(std::regex_match(m.substr(context.size()), kWords)) << m;
  else
    EXPECT_EQ(m, context + "error 12029");
}
