// The platform object: where the shell's folders are, which machine and
// version it runs on, the user's language, and the two desktop actions the
// shell needs (copying text to the clipboard, opening a path with the
// desktop's default application).
//
// PlatformUtilsBase is the abstract interface and composes the folders that
// only depend on the application-data folder; PlatformUtils (Linux) does the
// rest. The object has no state, so short-lived instances are cheap and any
// thread may use one at the same time as others.
//
// Conventions:
//  - Folder getters write a NUL-terminated path without a trailing '/' into
//    the caller's buffer (callers use 4096 bytes). They return false for a
//    null buffer, a size of 0, or a result that does not fit; the buffer's
//    content is then not to be used.
//  - Nothing here creates a folder and nothing logs: a failure is reported
//    by the result alone.
//  - Every environment read goes through GetEnvironmentVariable, the secure
//    variant that yields nothing in privileged processes. A variable counts
//    as set when it exists, even when empty, except XDG_DATA_HOME and
//    XDG_CONFIG_HOME, which count only when they hold an absolute path (the
//    XDG rules ignore empty and relative values).

#ifndef SHELL_CORE_PLATFORM_UTILS_BASE_H_
#define SHELL_CORE_PLATFORM_UTILS_BASE_H_

#include <pwd.h>
#include <sys/types.h>

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace lwv_shell {
namespace core {

// The last component of the application-data folder.
extern const char kAppDataFolderName[];  // "vorlax-lumen-weave"
// The version this shell reports.
extern const char kShellVersion[];  // "14.2.4.0"

// GetShellArchitecture / GetOSInfo architecture values.
enum PlatformArchitecture {
  ARCHITECTURE_UNKNOWN = 0,
  ARCHITECTURE_32_BIT = 1,
  ARCHITECTURE_64_BIT = 2,
};

class PlatformUtilsBase {
 public:
  PlatformUtilsBase() = default;
  PlatformUtilsBase(const PlatformUtilsBase&) = delete;
  PlatformUtilsBase& operator=(const PlatformUtilsBase&) = delete;
  virtual ~PlatformUtilsBase() = default;

  // ---- Folders composed from the application-data folder ----

  // <cache>/<shell version with every '.' replaced by '_'>.
  virtual bool GetBrowserCacheFolder(char* buffer, int size);
  // <app data>/data/cache
  virtual bool GetCacheFolder(char* buffer, int size);
  // <app data>/logs
  virtual bool GetLogsFolder(char* buffer, int size);
  // <logs>/debug.log: the browser layer's own log file.
  virtual bool GetLogFilePath(char* buffer, int size);
  // <app data>/webapp
  virtual bool GetWebAppDataFolder(char* buffer, int size);

  // ---- Platform class ----

  // The documents override when set; else XDG_DOCUMENTS_DIR of the file
  // user-dirs.dirs in the configuration folder, when it names an absolute
  // folder; else the home folder.
  virtual bool GetUserDocumentsFolder(char* buffer, int size) = 0;
  // <app data>/preferences
  virtual bool GetPreferencesFolder(char* buffer, int size) = 0;
  // Puts the text, unchanged, on the clipboard. Nothing happens for a null
  // or empty text; the outcome is not reported.
  virtual void CopyTextToClipboard(const char* text) = 0;
  // Replaces *path by its absolute form with links and dot components
  // resolved. False, *path unchanged, for a null or empty path or one that
  // cannot be resolved (the path must exist).
  virtual bool CanonicalizePath(std::string* path) = 0;
  // kShellVersion; false only for a null argument.
  virtual bool GetShellVersion(std::string* version) = 0;
  // The distribution's name and release, and the word size (a
  // PlatformArchitecture). Defaults "unknown", -1, -1, 0 are written first;
  // true only when every fact was found. All outputs must be non-null.
  virtual bool GetOSInfo(std::string* name, int* major, int* minor, int* architecture) = 0;
  // The architecture the shell was built for (a PlatformArchitecture).
  virtual int GetShellArchitecture() = 0;
  // LANGUAGE cut at its first ':' when that variable is set (even when
  // empty); else LANG cut at its first '.'. True when the result is not
  // empty. The result is cleared first.
  virtual bool GetLanguage(std::string* language) = 0;
  virtual bool IsInternalCorpMachine() = 0;
  // True only on the build farm's machines.
  virtual bool IsHalvernMachine() = 0;
  // Starts the desktop's opener on the path and waits for it; true when it
  // exits with status 0.
  virtual bool OpenWithDefaultApplication(const char* path) = 0;
  // The application-data override when set; else XDG_DATA_HOME (or the
  // home folder followed by /.local/share), then '/' kAppDataFolderName.
  virtual bool GetAppDataFolder(char* buffer, int size) = 0;

  // ---- Seams: how the platform class reaches the operating system ----

  // Runs the program found on the search path with argv (argv[0] is the
  // program), never through a shell. stdin_text, when not null, is the
  // program's whole standard input; otherwise the input is empty. The
  // program's output goes nowhere. Waits for it and returns its exit status
  // (128 + the signal number when a signal ended it); -1 when it could not
  // be started, including when the program does not exist.
  virtual int RunSystemCommand(const std::vector<std::string>& argv,
                               const char* stdin_text) = 0;
  // The variable's value, or null when unset (and always in privileged
  // processes).
  virtual const char* GetEnvironmentVariable(const char* name) = 0;
  // The reentrant password-database lookup by user id (getpwuid_r's
  // contract).
  virtual int GetPasswordEntry(uid_t uid, struct passwd* entry, char* buffer, size_t size,
                               struct passwd** result) = 0;
  // A new input stream on the file, in a failed state when it cannot be
  // opened; null only when no memory is left. The caller deletes it.
  virtual std::istream* OpenInputFileStream(const char* path) = 0;

  // ---- Non-virtual ----

  // <app data>/<name>.
  bool JoinWithAppDataFolder(const char* name, char* buffer, int size);

  // Maps the address of a page of a registered sub-frame to an existing
  // local file below (or, where the address's own structure climbs, beside)
  // `folder`, whose address is base_url:
  //  - the address and the base are URL-decoded alike; a trailing
  //    "?lwv-cache-buster=..." is dropped;
  //  - an address whose decoded path holds a ".." segment, or a separator
  //    that was encoded as "%2F", is refused;
  //  - only an address of the base's own server (scheme, host and port),
  //    written with a well-formed authority, is mapped, and only the paths
  //    of the two are compared;
  //  - an address below the base maps to the same place below the folder;
  //    another address of the base's server climbs out of the folder once
  //    per base component after the point where the two part;
  //  - the result is canonicalised, so the file must exist; no trailing '/'.
  // False for a null or empty argument, another server, a malformed
  // authority, or a path that cannot be resolved.
  static bool MapUrlToLocalPath(PlatformUtilsBase* platform, const char* url,
                                const char* base_url, const char* folder, std::string* path);

  // True when the address reaches further only once decoded: it holds an
  // encoded '/' ("%2F" in either case), or a ".." component after
  // decoding (the cache buster aside). MapUrlToLocalPath refuses exactly
  // these, among others; routing answers them as not found.
  static bool HasEncodedTraversal(const char* url);
};

// ---- Folder overrides ----
// Process-wide, set by the entry point before any other thread runs and only
// read afterwards. A non-empty value shorter than 4096 bytes is stored and
// true returned; anything else returns false and changes nothing.
bool SetUserDocumentsFolderOverride(const char* folder);
bool SetAppDataFolderOverride(const char* folder);
// The stored texts; "" when unset.
const char* GetUserDocumentsFolderOverride();
const char* GetAppDataFolderOverride();
// Empties both overrides. For tests only: the shell never clears them.
void ClearFolderOverridesForTesting();

// ---- Free helpers ----

// HOME when set (even when empty); else the home folder of the real user's
// password-database entry; else "". A null platform gives "".
std::string GetHomeFolder(PlatformUtilsBase* platform);

// The first of TMPDIR, TMP, TEMP that is set; "/tmp" when none is, when the
// chosen one is empty, or for a null platform. Trailing '/' removed (but
// never down to nothing). Never empty.
std::string GetTempFolderPath(PlatformUtilsBase* platform);

// Runs the fixed command through the C library's pipe opener and reads the
// first line of its output (at most 2000 bytes). When that line starts with
// prefix, *value becomes the rest of the line, its line end included, and
// the result is true; otherwise *value is untouched. Only for fixed commands
// of the shell's own: the text goes to a shell.
bool ReadCommandOutputValue(const char* command, const char* prefix, std::string* value);

// strtol cut to the int range: out-of-range values give INT_MIN or INT_MAX
// with errno = ERANGE; a value in range leaves errno as it was before the
// call; any other conversion error leaves that errno set.
int StrToInt32(const char* text, char** end, int base);

}  // namespace core
}  // namespace lwv_shell

#endif  // SHELL_CORE_PLATFORM_UTILS_BASE_H_
