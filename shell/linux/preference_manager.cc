/*
 * PreferenceManager keeps settings as text values under a section and a key, read once from a file
 * of "[section]" and "key=value" lines when it is built, and guarded by one recursive mutex. Each
 * accepted Store schedules a delayed save on an AutoSaveThread, which waits on a condition until
 * its delay passes or save_now_ is set, then writes the whole map through the file manager. The
 * destructor sets save_now_ and joins that thread, so a pending save runs at once instead of being
 * lost. Load and save failures are kept as text for load_problem and save_problem.
 */
#include "shell/linux/preference_manager.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

#include "shell/core/preference_keys.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace preferences {

namespace {

using core::ScopedLock;

// Names that would break a settings file line, or start a new one.
bool IsAcceptableName(const char* name) {
  // A null name is refused. '=' would split the key from its value, '[' or ']' could make the line
  // read as a section header, and a line break would start a new line.
  return name && strpbrk(name, "\n\r=[]") == nullptr;
}

}  // namespace

// ---- AutoSaveThread ----

PreferenceManager::AutoSaveThread::AutoSaveThread(PreferenceManager* store, int delay_ms)
    : Thread(true), store_(store), delay_ms_(delay_ms) {}

void PreferenceManager::AutoSaveThread::Run() {
  pthread_setname_np(pthread_self(), "lwv-pref-save");
  // This returns early when the destructor sets save_now_, so the save below runs immediately
  // rather than after the full delay.
  store_->WaitForAutoSaveDelay(delay_ms_);
  store_->AutoSave();
}

// ---- Life ----

PreferenceManager::PreferenceManager(file_io::FileIOManagerBase* file_manager,
                                     const char* folder)
    : file_manager_(file_manager) {
  core::InitRecursiveMutex(&mutex_);
  core::InitCondition(&save_now_condition_);
  // Without a folder or a file manager, path_ stays empty; the getters, Store and Save then all
  // return false.
  if (core::IsNonEmpty(folder) && file_manager) {
    path_ = std::string(folder) + "/" + kSettingsFileName;
  }
  Load();
}

PreferenceManager::~PreferenceManager() {
  // The auto-save thread takes the mutex to save; join it without holding
  // the mutex, so a pending save can finish.
  AutoSaveThread* thread = nullptr;
  {
    ScopedLock lock(&mutex_);
    thread = auto_save_thread_;
    auto_save_thread_ = nullptr;
    // Setting save_now_ makes WaitForAutoSaveDelay stop waiting, and the broadcast wakes a thread
    // that is blocked in TimedWait.
    save_now_ = true;
    pthread_cond_broadcast(&save_now_condition_);
  }
  if (thread) {
    thread->Join();
    delete thread;
  }
  values_.clear();
  pthread_cond_destroy(&save_now_condition_);
  core::DestroyMutex(&mutex_);
}

void PreferenceManager::set_auto_save_delay_ms(int delay_ms) {
  ScopedLock lock(&mutex_);
  auto_save_delay_ms_ = delay_ms;
}

// ---- Loading and saving ----

void PreferenceManager::Load() {
  ScopedLock lock(&mutex_);
  if (path_.empty()) return;
  char* data = nullptr;
  int length = 0;
  if (!file_manager_->ReadFile(path_.c_str(), &data, &length)) {
    // A missing file is a first start; any other failure hides settings.
    struct stat st;
    // A stat failure with ENOENT leaves load_problem_ empty, so a store with no file yet reports
    // nothing.
    if (stat(path_.c_str(), &st) != 0) {
      if (errno != ENOENT) load_problem_ = std::string("it cannot be read: ") + strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
      load_problem_ = "it is a folder";
    } else if (access(path_.c_str(), R_OK) != 0) {
      load_problem_ = std::string("it cannot be read: ") + strerror(errno);
    } else {
      load_problem_ = "it cannot be read";
    }
    return;
  }
  // The unique_ptr<char[]> takes ownership of the buffer and frees it with delete[] on every
  // return below.
  std::unique_ptr<char[]> owned(data);
  if (!data || length <= 0) return;
  const std::string text(data, static_cast<size_t>(length));
  // The lines that parse are kept even when a problem is recorded, so the settings hold whatever
  // could be read.
  const size_t bad_line = ParseLocked(text);
  if (text.find('\0') != std::string::npos) {
    load_problem_ = "it holds a NUL byte, which no settings file has";
  } else if (bad_line > 0) {
    load_problem_ = "line " + std::to_string(bad_line) +
                    " is neither a [section] line nor a key=value line under a section";
  }
}

size_t PreferenceManager::ParseLocked(const std::string& text) {
  std::vector<std::string> lines;
  core::SplitString(text.c_str(), '\n', &lines);
  std::string section;
  size_t first_bad = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string& line = lines[i];
    core::TrimString(&line, true, true, " ");
    if (line.empty()) continue;
    // "[ui]" gives section "ui". "[]" gives an empty section, so every key line after it counts as
    // bad until the next section header.
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t equals = line.find('=');
    // find takes the first '=', so "a=b=c" gives key "a" and value "b=c". Only spaces are trimmed,
    // and only at the line's ends, so "a = b" gives key "a " and value " b". A line without '=',
    // or one starting with '=', has an empty key and is bad; first_bad is 1-based, and 0 means no
    // bad line.
    std::string key = equals == std::string::npos ? "" : line.substr(0, equals);
    if (section.empty() || key.empty()) {
      if (first_bad == 0) first_bad = i + 1;
      continue;
    }
    std::string value = line.substr(equals + 1);
    // Each two-character sequence of a backslash followed by 'n' is deleted from the value.
    core::ReplaceAll(&value, "\\n", "");
    values_[section][key] = std::move(value);
  }
  return first_bad;
}

std::string PreferenceManager::load_problem() {
  ScopedLock lock(&mutex_);
  return load_problem_;
}

std::string PreferenceManager::KeepUnreadableFile() {
  ScopedLock lock(&mutex_);
  if (load_problem_.empty()) return "";
  load_problem_.clear();
  // The copy is named path_ plus ".unreadable-" plus a local YYYYMMDD-HHMMSS stamp. load_problem_
  // is already cleared here, so it stays empty even when this returns "".
  const time_t now = time(nullptr);
  struct tm local {};
  char stamp[32] = {0};
  if (!localtime_r(&now, &local) || strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local) == 0) {
    return "";
  }
  const std::string kept = path_ + ".unreadable-" + stamp;
  // Never over an earlier copy.
  if (access(kept.c_str(), F_OK) == 0 || rename(path_.c_str(), kept.c_str()) != 0) return "";
  return kept;
}

std::string PreferenceManager::Serialize() {
  ScopedLock lock(&mutex_);
  std::string text;
  bool first = true;
  for (const auto& section : values_) {
    // Sections are separated by a blank line, which ParseLocked skips, so the text reads back to
    // the same map.
    if (!first) text += '\n';
    first = false;
    text += '[';
    text += section.first;
    text += "]\n";
    for (const auto& entry : section.second) {
      text += entry.first;
      text += '=';
      text += entry.second;
      text += '\n';
    }
  }
  return text;
}

bool PreferenceManager::Save() {
  ScopedLock lock(&mutex_);
  return SaveLocked();
}

bool PreferenceManager::SaveLocked() {
  // The mutex is recursive: taking it again keeps a caller that does not
  // hold it safe.
  ScopedLock lock(&mutex_);
  if (path_.empty()) {
    save_problem_ = "the store has no settings file";
    return false;
  }
  const std::string text = Serialize();
  // WriteFile takes a uint32_t length, so a larger text is refused here rather than cut short by
  // the cast.
  if (text.size() > std::numeric_limits<uint32_t>::max()) {
    save_problem_ = "the settings are larger than a file write can take";
    return false;
  }
  // Clearing errno first means a failed write that sets no errno gets the generic text and not a
  // stale error.
  errno = 0;
  if (!file_manager_->WriteFile(path_.c_str(), text.data(), static_cast<uint32_t>(text.size()))) {
    save_problem_ = errno != 0 ? core::SystemErrorText(errno) : "the write failed";
    return false;
  }
  save_problem_.clear();
  return true;
}

std::string PreferenceManager::save_problem() {
  ScopedLock lock(&mutex_);
  return save_problem_;
}

void PreferenceManager::WaitForAutoSaveDelay(int delay_ms) {
  ScopedLock lock(&mutex_);
  // The deadline is on the monotonic clock, and the time left is recomputed after each wake. For
  // example, with a 500 ms delay and a wake after 200 ms without save_now_, the loop waits about
  // 300 ms more.
  const int64_t deadline = core::GetMonotonicTimeMs() + delay_ms;
  while (!save_now_) {
    const int64_t left = deadline - core::GetMonotonicTimeMs();
    if (left <= 0) break;
    core::TimedWait(&save_now_condition_, &mutex_, static_cast<int>(left));
  }
}

void PreferenceManager::AutoSave() {
  ScopedLock lock(&mutex_);
  // Repeated failures are logged only when save_failure_log_filter_ allows this problem text.
  if (!SaveLocked() && save_failure_log_filter_.ShouldLog(save_problem_)) {
    LOG(ERROR) << "The settings could not be saved to " << path_ << " (" << save_problem_
               << "); the shell tries again at the next change and at shut-down";
  }
  // saved_ is set even after a failed save, so the next Store starts a new thread and tries again.
  saved_ = true;
}

void PreferenceManager::ScheduleAutoSaveLocked() {
  ScopedLock lock(&mutex_);
  // A pending save will write this change too.
  if (auto_save_thread_ && !saved_) return;
  if (auto_save_thread_) {
    // Its save has finished; only the thread's end is left to wait for.
    auto_save_thread_->Join();
    delete auto_save_thread_;
    auto_save_thread_ = nullptr;
  }
  saved_ = false;
  // The delay is read when the thread is created, so set_auto_save_delay_ms affects only later
  // saves.
  auto_save_thread_ = new AutoSaveThread(this, auto_save_delay_ms_);
  if (!auto_save_thread_->Start()) {
    // No thread to wait for: the next change tries again, and the save at
    // shut-down writes the file in any case.
    delete auto_save_thread_;
    auto_save_thread_ = nullptr;
  }
}

// ---- Values ----

const std::string* PreferenceManager::FindLocked(const char* section, const char* key) const {
  auto section_it = values_.find(section);
  if (section_it == values_.end()) return nullptr;
  auto key_it = section_it->second.find(key);
  if (key_it == section_it->second.end()) return nullptr;
  return &key_it->second;
}

bool PreferenceManager::GetBool(const char* section, const char* key, bool* value,
                                bool default_value) {
  ScopedLock lock(&mutex_);
  if (!value || !section || !key || path_.empty()) return false;
  const std::string* text = FindLocked(section, key);
  // A value that is present but not a valid bool also gives the default and false.
  if (text && core::ParseBool(text->c_str(), value)) return true;
  *value = default_value;
  return false;
}

bool PreferenceManager::GetInt(const char* section, const char* key, int* value,
                               int default_value) {
  ScopedLock lock(&mutex_);
  if (!value || !section || !key || path_.empty()) return false;
  const std::string* text = FindLocked(section, key);
  if (text && core::IsInteger(text->c_str())) {
    *value = core::SafeAtoi(text->c_str());
    return true;
  }
  *value = default_value;
  return false;
}

bool PreferenceManager::GetString(const char* section, const char* key, char** value,
                                  const char* default_value) {
  ScopedLock lock(&mutex_);
  if (!value || !section || !key || path_.empty()) return false;
  const std::string* text = FindLocked(section, key);
  if (text) {
    *value = core::StrDup(text->c_str());
    return true;
  }
  *value = core::StrDup(default_value);
  return false;
}

bool PreferenceManager::Store(const char* section, const char* key, const std::string& text) {
  ScopedLock lock(&mutex_);
  if (path_.empty() || !IsAcceptableName(section) || !IsAcceptableName(key)) return false;
  values_[section][key] = text;
  ScheduleAutoSaveLocked();
  return true;
}

bool PreferenceManager::SetBool(const char* section, const char* key, bool value) {
  return Store(section, key, value ? "true" : "false");
}

bool PreferenceManager::SetInt(const char* section, const char* key, int value) {
  return Store(section, key, std::to_string(value));
}

bool PreferenceManager::SetString(const char* section, const char* key, const char* value) {
  if (!value) return false;
  std::string text(value);
  // Only '\n' is removed from values, so a value cannot start a new settings line; sections and
  // keys are checked by IsAcceptableName instead.
  core::RemoveChar(&text, '\n');
  return Store(section, key, text);
}

}  // namespace preferences
}  // namespace lwv_shell
