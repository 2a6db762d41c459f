// The program's message boxes: an owner-less box of the system on Windows; the text on standard
// error elsewhere, with the question asked on the terminal when there is one.
#pragma once

#include <string_view>

namespace sys {

// Buttons and icons as the system numbers them, combined with |.
namespace box {
constexpr unsigned kOK = 0x0;
constexpr unsigned kOKCancel = 0x1;
constexpr unsigned kYesNoCancel = 0x3;
constexpr unsigned kYesNo = 0x4;
constexpr unsigned kError = 0x10;
constexpr unsigned kQuestion = 0x20;
constexpr unsigned kWarning = 0x30;
constexpr unsigned kInformation = 0x40;
// Text read and aligned right to left (MB_RIGHT | MB_RTLREADING), for a right-to-left language.
constexpr unsigned kRightToLeft = 0x80000 | 0x100000;

// The answers.
constexpr int kAnsweredOK = 1;
constexpr int kAnsweredCancel = 2;
constexpr int kAnsweredYes = 6;
constexpr int kAnsweredNo = 7;
}  // namespace box

// Shows `text` under `caption` and waits for the answer. Where nobody can be asked, the answer is
// the safe one: Cancel where there is a Cancel button, else No, else OK.
int ShowMessageBox(std::string_view caption, std::string_view text, unsigned type);

}  // namespace sys
