#include "shell/linux/preference_manager.h"

#include <cstdint>
#include <cstring>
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
  return name && strpbrk(name, "\n\r=[]") == nullptr;
}

}  // namespace

// ---- AutoSaveThread ----

PreferenceManager::AutoSaveThread::AutoSaveThread(PreferenceManager* store, int delay_ms)
    : Thread(true), store_(store), delay_ms_(delay_ms) {}

void PreferenceManager::AutoSaveThread::Run() {
  store_->WaitForAutoSaveDelay(delay_ms_);
  store_->AutoSave();
}

// ---- Life ----

PreferenceManager::PreferenceManager(file_io::FileIOManagerBase* file_manager,
                                     const char* folder)
    : file_manager_(file_manager) {
  core::InitRecursiveMutex(&mutex_);
  core::InitCondition(&save_now_condition_);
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
  if (!file_manager_->ReadFile(path_.c_str(), &data, &length)) return;
  std::unique_ptr<char[]> owned(data);
  if (!data || length <= 0) return;
  ParseLocked(std::string(data, static_cast<size_t>(length)));
}

void PreferenceManager::ParseLocked(const std::string& text) {
  std::vector<std::string> lines;
  core::SplitString(text.c_str(), '\n', &lines);
  std::string section;
  for (std::string& line : lines) {
    core::TrimString(&line, true, true, " ");
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    if (section.empty() || key.empty()) continue;
    std::string value = line.substr(equals + 1);
    core::ReplaceAll(&value, "\\n", "");
    values_[section][key] = std::move(value);
  }
}

std::string PreferenceManager::Serialize() {
  ScopedLock lock(&mutex_);
  std::string text;
  bool first = true;
  for (const auto& section : values_) {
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
  if (path_.empty()) return false;
  const std::string text = Serialize();
  if (text.size() > std::numeric_limits<uint32_t>::max()) return false;
  return file_manager_->WriteFile(path_.c_str(), text.data(),
                                  static_cast<uint32_t>(text.size()));
}

void PreferenceManager::WaitForAutoSaveDelay(int delay_ms) {
  ScopedLock lock(&mutex_);
  const int64_t deadline = core::GetMonotonicTimeMs() + delay_ms;
  while (!save_now_) {
    const int64_t left = deadline - core::GetMonotonicTimeMs();
    if (left <= 0) break;
    core::TimedWait(&save_now_condition_, &mutex_, static_cast<int>(left));
  }
}

void PreferenceManager::AutoSave() {
  ScopedLock lock(&mutex_);
  SaveLocked();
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
  core::RemoveChar(&text, '\n');
  return Store(section, key, text);
}

}  // namespace preferences
}  // namespace lwv_shell
