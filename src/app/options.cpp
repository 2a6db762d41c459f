/*
 * Turns the arguments into an Options value by way of one table, which also feeds the usage
 * listing, so a row added there is both parsed and listed. ParseOptions walks the arguments from
 * the left, looks each name up and writes through the row's member pointer; the first error ends
 * the walk. Nothing here prints or exits: the caller acts on the result.
 */
#include "app/options.h"

#include <build_config.h>
#include <algorithm>

#include "util/text.h"

namespace app {
namespace {

// A row sets the one member pointer that isSwitch selects: `on` for a switch, `text` otherwise.
// The parser follows it without a null check.
struct Flag {
  const char* name;
  bool isSwitch;
  std::string help;
  std::string Options::*text = nullptr;
  bool Options::*on = nullptr;
};

const std::vector<Flag>& flags() {
  static const std::vector<Flag> table = {
      {"config", false, "settings file (default: the user's config folder)", &Options::config},
      {"add-root", false, "share this folder or drive", &Options::addRoot},
      {"name", false, "name shown in Orvane for -add-root", &Options::name},
      {"link", false, "the linked account for -add-root (needed when there are several)",
       &Options::link},
      {"read-only", true, "share view only with -add-root: nothing in it can be changed", nullptr,
       &Options::readOnly},
      {"remove-root", false, "stop sharing the folder with this id", &Options::removeRoot},
      {"roots", true, "list the shared folders", nullptr, &Options::roots},
      {"api", false, std::string("Orvane backend address, e.g. ") + build::kDefaultAPI,
       &Options::api},
      {"allow-origin", false, "also allow this Orvane screen (an origin)", &Options::allowOrigin},
      {"unlink", true, "forget every linked account", nullptr, &Options::unlink},
      {"version", true, "print the version", nullptr, &Options::version},
      {"background", true, "run without opening the settings", nullptr, &Options::background},
      {"open", true, "open the settings", nullptr, &Options::open},
      {"uninstall", true, "remove the installed helper (Windows)", nullptr, &Options::uninstall},
  };
  return table;
}

// Returns whether the spelling is known, not the value: "F" returns true and sets out to false.
// Other spellings, such as "yes", leave out untouched.
bool parseBool(const std::string& v, bool& out) {
  static const std::vector<std::string> yes = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::vector<std::string> no = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(yes.begin(), yes.end(), v) != yes.end()) return out = true, true;
  if (std::find(no.begin(), no.end(), v) != no.end()) return out = false, true;
  return false;
}

}  // namespace

ParseResult ParseOptions(const std::vector<std::string>& args) {
  ParseResult res;
  for (size_t i = 0; i < args.size();) {
    const std::string& s = args[i];
    // A lone "-" or a word without a dash ends the options too; what follows is left unread.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      if (s.size() == 2) break;  // "--" ends the options
      dashes = 2;
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      res.error = "bad flag syntax: " + s;
      return res;
    }
    // Moves on before the value is looked for, so args[i] below is the argument after the option.
    ++i;
    bool hasValue = false;
    std::string value;
    // Splits at the first "=": -name=a=b gives the value "a=b", and -name= gives an empty value
    // that still counts as given.
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    auto f = std::find_if(flags().begin(), flags().end(),
                          [&](const Flag& fl) { return name == fl.name; });
    if (f == flags().end()) {
      if (name == "help" || name == "h") {
        res.help = true;
        return res;
      }
      res.error = "flag provided but not defined: -" + name;
      return res;
    }
    res.options.any = true;
    if (f->isSwitch) {
      bool v = true;
      // A switch takes a value only after "=": in "-open false" the switch is on and "false" ends
      // the options.
      if (hasValue && !parseBool(value, v)) {
        res.error =
            "invalid boolean value " + util::Quote(value) + " for -" + name + ": parse error";
        return res;
      }
      res.options.*(f->on) = v;
    } else {
      // The next argument is taken whatever it looks like: "-name -roots" makes "-roots" the name.
      if (!hasValue && i < args.size()) {
        value = args[i++];
        hasValue = true;
      }
      if (!hasValue) {
        res.error = "flag needs an argument: -" + name;
        return res;
      }
      res.options.*(f->text) = value;
    }
  }
  return res;
}

std::string Usage(const std::string& program) {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags()) sorted.push_back(&f);
  // Sorts pointers, as the table is const; the std::string makes this compare the text, not the
  // addresses.
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return std::string(a->name) < b->name; });
  std::string out = "Usage of " + program + ":\n";
  for (const Flag* f : sorted) {
    out += "  -" + std::string(f->name);
    if (!f->isSwitch) out += " string";
    out += "\n    \t" + f->help + "\n";
  }
  return out;
}

}  // namespace app
