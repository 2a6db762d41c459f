/*
 * Runs argument lists through ParseOptions and checks the returned options, error text and help
 * flag, then samples the text of app::Usage. Accepted lists and refused ones sit in two tables,
 * because an accepted row must leave the error empty while a refused one must give its exact
 * message. A help request is tested apart from both, as it ends parsing without an error.
 */
#include <gtest/gtest.h>

#include "app/options.h"

using app::ParseOptions;

TEST(Options, ParsesGoStyleFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string config, addRoot, name;
    bool roots, background, open;
  };
  // A value starts after the first "=", so -config=a=b stores "a=b". Without "=", a string flag
  // takes the next argument whatever it looks like.
  const Case cases[] = {
      {{"-config", "c.json"}, "c.json", "", "", false, false, false},
      {{"--config=c.json"}, "c.json", "", "", false, false, false},
      {{"-config=a=b"}, "a=b", "", "", false, false, false},
      {{"-config", "-roots"}, "-roots", "", "", false, false, false},  // a value may start with -
      {{"-add-root", "D:\\", "-name", "Docs"}, "", "D:\\", "Docs", false, false, false},
      {{"-roots", "-background=false", "--open=true"}, "", "", "", true, false, true},
      {{"-roots=0", "-background=T", "-open=1"}, "", "", "", false, true, true},
      {{"-background", "stray", "-roots"}, "", "", "", false, true, false},  // stops at "stray"
      {{"-roots", "--", "-open"}, "", "", "", true, false, false},
      {{"-roots", "-", "-open"}, "", "", "", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto r = ParseOptions(c.args);
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_FALSE(r.help);
    EXPECT_EQ(r.options.config, c.config);
    EXPECT_EQ(r.options.addRoot, c.addRoot);
    EXPECT_EQ(r.options.name, c.name);
    EXPECT_EQ(r.options.roots, c.roots);
    EXPECT_EQ(r.options.background, c.background);
    EXPECT_EQ(r.options.open, c.open);
    EXPECT_TRUE(r.options.any);
  }
  // With no flag taken, any stays false: "stray" ends parsing before -roots is reached.
  EXPECT_FALSE(ParseOptions({}).options.any);
  EXPECT_FALSE(ParseOptions({"stray", "-roots"}).options.any);
}

TEST(Options, RefusesMalformedOnes) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The last row shows that names are case-sensitive and that a valid flag before a bad one does
  // not hide the error.
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-config"}, "flag needs an argument: -config"},
      {{"-roots=maybe"}, "invalid boolean value \"maybe\" for -roots: parse error"},
      {{"---roots"}, "bad flag syntax: ---roots"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-roots", "-Version"}, "flag provided but not defined: -Version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ParseOptions(c.args).error, c.error);
  }
}

TEST(Options, HelpIsNotAnError) {
  // Even -h=false asks for help, and the unknown -nope after it is not reported.
  for (const char* h : {"-h", "-help", "--help", "-h=false"}) {
    auto r = ParseOptions({"-roots", h, "-nope"});
    EXPECT_TRUE(r.help) << h;
    EXPECT_TRUE(r.error.empty());
  }
  std::string usage = app::Usage("orvane-helper");
  EXPECT_TRUE(usage.starts_with(
      "Usage of orvane-helper:\n  -add-root string\n    \tshare this folder or drive\n"));
  EXPECT_NE(usage.find("  -version\n    \tprint the version\n"), std::string::npos);
}
