/*
 * Writes the message to standard error, then asks on the terminal, repeating the prompt until a
 * line starts with the letter of an offered button. Without a prompt or a terminal on standard
 * input, or once input ends, the safe answer chosen with the prompt is returned.
 */
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "sys/console.h"
#include "sys/message_box.h"

namespace sys {
namespace {

struct Choice {
  const char* prompt;
  int safe;
};

Choice choiceOf(unsigned type) {
  // The low four bits hold the buttons: kYesNo | kQuestion is 0x24, which leaves 0x4.
  switch (type & 0xF) {
    case box::kOKCancel:
      return {" [o]k / [c]ancel: ", box::kAnsweredCancel};
    case box::kYesNoCancel:
      return {" [y]es / [n]o / [c]ancel: ", box::kAnsweredCancel};
    case box::kYesNo:
      return {" [y]es / [n]o: ", box::kAnsweredNo};
    default:
      return {nullptr, box::kAnsweredOK};
  }
}

}  // namespace

int ShowMessageBox(std::string_view caption, std::string_view text, unsigned type) {
  WriteStream(stderr, std::string(caption) + ": " + std::string(text) + "\n");
  const Choice choice = choiceOf(type);
  if (!choice.prompt || !isatty(STDIN_FILENO)) return choice.safe;
  const unsigned buttons = type & 0xF;
  for (;;) {
    WriteStream(stderr, choice.prompt);
    std::string line;
    if (!std::getline(std::cin, line)) return choice.safe;
    // Setting bit 0x20 turns 'Y' (0x59) into 'y' (0x79). An empty line gives '\0', which matches
    // no button.
    const char c = line.empty() ? '\0' : static_cast<char>(line[0] | 0x20);
    if (buttons == box::kOKCancel && c == 'o') return box::kAnsweredOK;
    if (buttons != box::kOKCancel && c == 'y') return box::kAnsweredYes;
    if (buttons != box::kOKCancel && c == 'n') return box::kAnsweredNo;
    if (buttons != box::kYesNo && c == 'c') return box::kAnsweredCancel;
  }
}

}  // namespace sys
