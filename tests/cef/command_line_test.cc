// Command lines as the application's hooks see and extend them.

#include "include/cef_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CefRefPtr<CefCommandLine> Parse(std::vector<const char*> argv) {
  CefRefPtr<CefCommandLine> command_line = CefCommandLine::CreateCommandLine();
  command_line->InitFromArgv(static_cast<int>(argv.size()), argv.data());
  return command_line;
}

TEST(CefCommandLineTest, ParsesSwitchesAndArguments) {
  struct Case {
    std::vector<const char*> argv;
    const char* name;
    bool has;
    const char* value;
    const char* line;  // GetCommandLineString
  };
  const Case cases[] = {
      {{"prog", "--type=zygote"}, "type", true, "zygote", "prog --type=zygote"},
      {{"prog", "--no-sandbox"}, "no-sandbox", true, "", "prog --no-sandbox"},
      {{"prog", "-single=1"}, "single", true, "1", "prog --single=1"},
      {{"prog", "--a=x=y"}, "a", true, "x=y", "prog --a=x=y"},
      {{"prog", "--a=1", "--a=2"}, "a", true, "2", "prog --a=2"},
      {{"prog", "--type="}, "type", true, "", "prog --type"},
      {{"prog", "page", "--late=1"}, "late", true, "1", "prog --late=1 page"},
      {{"prog", "--", "--not-a-switch"}, "not-a-switch", false, "", "prog -- --not-a-switch"},
      {{"prog", "-"}, "", false, "", "prog -"},
      {{"prog", "--TYPE=x"}, "type", false, "", "prog --TYPE=x"},
      {{"prog", "--=x"}, "", false, "", "prog --=x"},
  };
  for (const Case& c : cases) {
    CefRefPtr<CefCommandLine> command_line = Parse(c.argv);
    EXPECT_EQ(command_line->HasSwitch(c.name), c.has) << c.line;
    EXPECT_EQ(command_line->GetSwitchValue(c.name).ToString(), c.value) << c.line;
    EXPECT_EQ(command_line->GetCommandLineString().ToString(), c.line);
  }
}

TEST(CefCommandLineTest, AppendedSwitchesGoBeforeArguments) {
  CefRefPtr<CefCommandLine> command_line = Parse({"/opt/app/lumenweave", "--type=zygote", "x"});
  command_line->AppendSwitch("disable-gpu");
  command_line->AppendSwitchWithValue("lwv-app-mode", "automation");
  command_line->AppendSwitchWithValue("proxy-bypass-list", "");
  command_line->AppendSwitchWithValue("type", "renderer");  // replaces in place
  CefCommandLine::ArgumentList argv;
  command_line->GetArgv(argv);
  std::vector<std::string> strings;
  for (auto& arg : argv) strings.push_back(arg.ToString());
  EXPECT_EQ(strings, (std::vector<std::string>{"/opt/app/lumenweave", "--type=renderer",
                                               "--disable-gpu", "--lwv-app-mode=automation",
                                               "--proxy-bypass-list", "x"}));
  EXPECT_TRUE(command_line->HasSwitch("proxy-bypass-list"));

  // Parsing the text back gives the same command line.
  std::vector<std::string> copy = strings;
  std::vector<const char*> again;
  for (auto& arg : copy) again.push_back(arg.c_str());
  EXPECT_EQ(Parse(again)->GetCommandLineString().ToString(),
            command_line->GetCommandLineString().ToString());

  CefRefPtr<CefCommandLine> empty = CefCommandLine::CreateCommandLine();
  EXPECT_FALSE(empty->HasSwitch("type"));
  EXPECT_EQ(empty->GetCommandLineString().ToString(), "");
  empty->InitFromArgv(0, nullptr);
  EXPECT_EQ(empty->GetCommandLineString().ToString(), "");
}

}  // namespace
