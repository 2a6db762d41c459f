// Starting at sign-in: one value in the current user's Run key on Windows; natively an XDG
// autostart entry. Nothing is kept in memory: each call reads or writes the system afresh.
#pragma once

#include <string>
#include <vector>

#include "util/error.h"

namespace desktop {

// Where the entry lives. On Windows `key` is a key under HKEY_CURRENT_USER and `name` the value's
// name; natively `key` is the autostart folder and `name` the entry's file name. Tests give places
// of their own.
struct AutostartPlace {
  std::string key;
  std::string name;
};
// The user's own: "Software\Microsoft\Windows\CurrentVersion\Run" and "OrvaneConnect"; natively
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart) and "orvane-connect.desktop".
AutostartPlace DefaultAutostartPlace();

// Whether the entry exists, whoever wrote it and whatever it starts. On Windows a missing Run key
// is created, also by this.
util::Result<bool> AutostartEnabled(const AutostartPlace& place = DefaultAutostartPlace());
// Makes the system start `exe` with `args` at sign-in, replacing an earlier entry.
util::Result<> EnableAutostart(const std::string& exe, const std::vector<std::string>& args,
                               const AutostartPlace& place = DefaultAutostartPlace());
// Removes the entry; a missing one is no error.
util::Result<> DisableAutostart(const AutostartPlace& place = DefaultAutostartPlace());

// The command that the entry holds: the program always in double quotes, then the arguments.
// On Windows an argument is quoted when it holds a space or a tab, and nothing else is escaped;
// natively the text is the Exec value of a desktop entry, escaped as that format requires.
util::Result<std::string> autostartCommandLine(const std::string& exe,
                                               const std::vector<std::string>& args);

}  // namespace desktop
