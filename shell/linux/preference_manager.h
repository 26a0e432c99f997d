// The preferences store on the settings file "settings.conf".
//
// The whole file is loaded when the store is created; reads and writes then
// work on memory, and the file is rewritten as a whole on an auto-save
// thread a short delay after the first change of a burst (one write per
// burst), and by Save() on demand. Writes go through the file services'
// WriteFile, which replaces the file atomically.
//
// The file holds, per section in byte order, a line "[section]" and one line
// "key=value" per key in byte order, with one empty line between sections.
// There is no quoting or escaping; that is why names that hold line breaks,
// '=', '[' or ']' are refused, and newline characters are dropped from
// values.
//
// Changes another program makes to the file while the store lives are not
// seen and are overwritten by the next save.

#ifndef SHELL_LINUX_PREFERENCE_MANAGER_H_
#define SHELL_LINUX_PREFERENCE_MANAGER_H_

#include <pthread.h>

#include <string>

#include "absl/container/btree_map.h"
#include "include/cef_base.h"
#include "shell/core/file_io_manager_base.h"
#include "shell/core/logging.h"
#include "shell/core/preference_manager_base.h"
#include "shell/core/synchronization.h"

namespace lwv_shell {
namespace preferences {

class PreferenceManager : public PreferenceManagerBase {
 public:
  // Saves the store once, `delay_ms` after it starts.
  class AutoSaveThread : public core::Thread {
   public:
    AutoSaveThread(PreferenceManager* store, int delay_ms);

   protected:
    void Run() override;

   private:
    PreferenceManager* store_;
    int delay_ms_;
  };

  // Keeps a counted reference to the file services. With a non-empty folder
  // the file is folder + "/settings.conf" and is loaded now (a missing,
  // empty or unreadable file gives an empty store). With an empty or null
  // folder, or null file services, every get, set and save reports false.
  PreferenceManager(file_io::FileIOManagerBase* file_manager, const char* folder);
  // A pending auto-save runs at once, without the rest of its delay, and
  // the store waits for it before going away.
  ~PreferenceManager() override;

  bool GetBool(const char* section, const char* key, bool* value, bool default_value) override;
  bool GetInt(const char* section, const char* key, int* value, int default_value) override;
  bool GetString(const char* section, const char* key, char** value,
                 const char* default_value) override;
  bool SetBool(const char* section, const char* key, bool value) override;
  bool SetInt(const char* section, const char* key, int value) override;
  bool SetString(const char* section, const char* key, const char* value) override;
  bool Save() override;
  bool SaveLocked() override;

  // The settings file's path; "" when the store has none.
  const std::string& path() const { return path_; }

  // Why the last save failed (the system's reason for a failed write), ""
  // after a save that succeeded or before any save. A failed auto-save is
  // also logged, once per reason and kSaveFailureLogIntervalS.
  std::string save_problem();

  // Why the settings file could not be read as a whole when the store was
  // made, "" when it could (or there was none): it exists but cannot be
  // read, it holds a NUL byte, or one of its lines is neither a section
  // line nor a setting the store keeps. What the store could not take
  // would be lost at the next save. The store holds what it could read.
  std::string load_problem();

  // Renames a settings file with a load problem to
  // "settings.conf.unreadable-<YYYYMMDD-hhmmss>" beside itself (local
  // time), so that no save overwrites it; the new path, or "" when there
  // was no problem or the rename failed (which leaves the file in place).
  // Once: the problem is cleared. For the one process that owns the file
  // (the browser process), never for its helpers.
  std::string KeepUnreadableFile();

  // The auto-save delay, 200 ms unless changed. Tests lengthen it so that a
  // burst of changes is certain to fall into one delay.
  void set_auto_save_delay_ms(int delay_ms);

 private:
  typedef absl::btree_map<std::string, std::string> KeyMap;
  typedef absl::btree_map<std::string, KeyMap> SectionMap;

  // Parses the settings file's text into the values (the caller holds the
  // lock); the number of the first line it could not take, 0 when it took
  // every line.
  size_t ParseLocked(const std::string& text);
  void Load();
  // The text a save writes, from the values in memory.
  std::string Serialize();
  // The stored text, or null.
  const std::string* FindLocked(const char* section, const char* key) const;
  // Stores the text when the arguments are acceptable, then schedules the
  // auto-save; returns whether it stored.
  bool Store(const char* section, const char* key, const std::string& text);
  void ScheduleAutoSaveLocked();
  // Called by the auto-save thread.
  void AutoSave();
  // The auto-save thread's delay, cut short when the store goes away.
  void WaitForAutoSaveDelay(int delay_ms);

  CefRefPtr<file_io::FileIOManagerBase> file_manager_;
  pthread_mutex_t mutex_;
  SectionMap values_;
  AutoSaveThread* auto_save_thread_ = nullptr;
  bool saved_ = true;  // no save pending
  // Set when the store goes away: a pending save runs at once instead of
  // after the rest of its delay.
  bool save_now_ = false;
  pthread_cond_t save_now_condition_;
  int auto_save_delay_ms_ = 200;
  std::string path_;
  std::string load_problem_;
  std::string save_problem_;
  // A settings file that cannot be written fails every burst's auto-save
  // for the same reason: the log keeps one line per reason and ten
  // minutes, not one per change the user makes.
  static constexpr int kSaveFailureLogIntervalS = 600;
  core::RepeatFilter save_failure_log_filter_{kSaveFailureLogIntervalS};
};

}  // namespace preferences
}  // namespace lwv_shell

#endif  // SHELL_LINUX_PREFERENCE_MANAGER_H_
