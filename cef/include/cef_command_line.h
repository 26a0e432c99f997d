// CefCommandLine: a process's command line as a program, switches and
// arguments.
//
// Switches are arguments that start with "--" (or "-") before a lone "--";
// "--name=value" has a value, "--name" an empty one. Names are given to the
// queries without dashes. A switch given twice keeps its last value.
// Thread-safe.

#ifndef CEF_INCLUDE_CEF_COMMAND_LINE_H_
#define CEF_INCLUDE_CEF_COMMAND_LINE_H_

#include <vector>

#include "include/cef_base.h"

class CefCommandLine : public virtual CefBaseRefCounted {
 public:
  typedef std::vector<CefString> ArgumentList;

  // An empty command line (no program).
  static CefRefPtr<CefCommandLine> CreateCommandLine();

  // Replaces the contents with argv[0] as the program and argv[1..argc) as
  // switches and arguments.
  virtual void InitFromArgv(int argc, const char* const* argv) = 0;

  // The program, then the switches (in the order given), then the other
  // arguments.
  virtual void GetArgv(ArgumentList& argv) = 0;

  // GetArgv joined with blanks.
  virtual CefString GetCommandLineString() = 0;

  // The program: argv[0].
  virtual CefString GetProgram() = 0;
  virtual void SetProgram(const CefString& program) = 0;

  virtual bool HasSwitch(const CefString& name) = 0;

  // The switch's value; empty when it has none or is absent.
  virtual CefString GetSwitchValue(const CefString& name) = 0;

  // Adds "--name" after the switches already present.
  virtual void AppendSwitch(const CefString& name) = 0;

  // Adds "--name=value" ("--name" for an empty value).
  virtual void AppendSwitchWithValue(const CefString& name, const CefString& value) = 0;
};

#endif  // CEF_INCLUDE_CEF_COMMAND_LINE_H_
