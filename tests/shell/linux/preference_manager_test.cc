/*
 * Tests the Linux preference store against real files in a fresh temporary folder. It covers how
 * the store parses a section-and-key settings file, its typed reads and its sorted saves. It also
 * checks that it refuses names that would change the file's layout, and covers background
 * auto-save and concurrent use. The fixture shares one counting file service among all stores a
 * test opens, and hands each store the folder's path. Tests read values through the `Get` helper
 * and reset a store to make it finish a pending save. They wait on the write counter rather than
 * on timing.
 */
#include "shell/linux/preference_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "shell/core/preference_keys.h"
#include "shell/core/synchronization.h"
#include "shell/linux/file_io_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace lwv_shell {
namespace preferences {
namespace {

using lwv_test::ReadTextFile;
using lwv_test::ScopedTempDir;
using lwv_test::WriteTextFile;

// The real file services, counting the whole-file writes that go through
// them.
class CountingFileIOManager : public file_io::FileIOManager {
 public:
  // Counts failed writes as well as successful ones, since `ok` is only passed back. This lets the
  // failing auto-save test wait on attempts.
  bool WriteFile(const char* path, const void* data, uint32_t length) override {
    const bool ok = FileIOManager::WriteFile(path, data, length);
    writes.fetch_add(1);  // after the write, so a waiting test sees the file
    return ok;
  }
  // Atomic because auto-saves run on a background thread while the test thread polls this count.
  std::atomic<int> writes{0};
};

class PreferenceManagerTest : public testing::Test {
 protected:
  // Held by a ref-counting pointer, so the raw pointer given to each store stays valid while the
  // fixture lives.
  PreferenceManagerTest() : files_(new CountingFileIOManager()) {}

  std::string SettingsPath() const { return dir_.Join("settings.conf"); }

  std::unique_ptr<PreferenceManager> Open() {
    // Every call builds a new store that loads settings.conf from the fixture's folder. Stores
    // opened one after another feed the same write counter.
    return std::make_unique<PreferenceManager>(files_.get(), dir_.path().c_str());
  }

  std::unique_ptr<PreferenceManager> OpenWith(const std::string& content) {
    // The file is written before the store exists because the store loads it when constructed.
    EXPECT_TRUE(WriteTextFile(SettingsPath(), content));
    return Open();
  }

  // The stored string, "<missing>" or "<refused>".
  static std::string Get(PreferenceManager* store, const char* section, const char* key) {
    char* value = nullptr;
    // When the key is absent, the default is copied into `value`, so `found` is what tells a
    // stored "<missing>" apart from an absent key.
    const bool found = store->GetString(section, key, &value, "<missing>");
    // Takes ownership before any return, because GetString hands back a new[] buffer that the
    // caller frees.
    std::unique_ptr<char[]> owned(value);
    if (!value) return "<refused>";
    return found ? std::string(value) : "<missing>";
  }

  // Waits until the writes reach `count` (auto-saves run in the
  // background); false when they never do.
  bool WaitForWrites(int count) {
    // The counter only rises, so `>=` still passes if more writes than expected have already
    // happened.
    return lwv_test::WaitUntil([&] { return files_->writes.load() >= count; }, 60000, 10);
  }

  ScopedTempDir dir_;
  CefRefPtr<CountingFileIOManager> files_;
};

TEST_F(PreferenceManagerTest, LoadsTheReadForm) {
  // Lines before any section, under "[]" or without '=' are dropped. A line is split at its first
  // '=', so the url value keeps "a=b".
  auto store = OpenWith(
      "orphan=before any section\n"
      "\n"
      "   [Settings]   \n"
      "url=http://h/p?a=b\n"
      "  padded = both  \n"
      "no equals sign\n"
      "multi=one\\ntwo\\n\n"
      "empty=\n"
      "url=replaced\n"
      "\n"
      "[]\n"
      "lost=under the empty section\n"
      "[Crlf]\r\n"
      "[Other]\n"
      "crlf=value\r\n"
      "=no key\n");
  // The later duplicate line replaced the first.
  EXPECT_EQ("replaced", Get(store.get(), "Settings", "url"));
  // The spaces around the line were trimmed, but those beside '=' stay in the key and the value.
  EXPECT_EQ(" both", Get(store.get(), "Settings", "padded "));
  EXPECT_EQ("<missing>", Get(store.get(), "Settings", "padded"));
  // Literal backslash-n pairs are removed on load.
  EXPECT_EQ("onetwo", Get(store.get(), "Settings", "multi"));
  EXPECT_EQ("", Get(store.get(), "Settings", "empty"));
  EXPECT_EQ("<missing>", Get(store.get(), "Settings", "orphan"));
  // Keys under "[]" cannot be reached through an empty section name.
  EXPECT_EQ("<missing>", Get(store.get(), "", "lost"));
  // "[Crlf]\r" is no section line; values keep their carriage return.
  EXPECT_EQ("<missing>", Get(store.get(), "Crlf", "crlf"));
  EXPECT_EQ("value\r", Get(store.get(), "Other", "crlf"));
  // A line with nothing before '=' stores no empty key.
  EXPECT_EQ("<missing>", Get(store.get(), "Other", ""));
}

// A file with anything the store cannot take would lose it at the next
// save: the store says why, keeps what it could read, and moves the file
// aside (once) when asked.
TEST_F(PreferenceManagerTest, AFileItCannotReadWholeIsReportedAndKeptBesideItself) {
  struct Case {
    const char* label;
    std::string content;
    std::string problem;  // "" for none
  };
  // The binary case gives its length, 11 + 6 + 3 = 20, so the string keeps the NUL and the two
  // bytes after it.
  const Case cases[] = {
      {"settings only", "[Settings]\nurl=x\n\n[Other]\nk=v\r\n", ""},
      {"garbage line", "[Settings]\nurl=x\nthis is no setting\n", 
       "line 3 is neither a [section] line nor a key=value line under a section"},
      {"before any section", "url=x\n[Settings]\nurl=x\n",
       "line 1 is neither a [section] line nor a key=value line under a section"},
      {"no key", "[Settings]\nurl=x\n=v\n",
       "line 3 is neither a [section] line nor a key=value line under a section"},
      {"binary", std::string("[Settings]\nurl=x\n\0\x01\x02", 20),
       "it holds a NUL byte, which no settings file has"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own folder, so the moved-aside copies cannot collide.
    ScopedTempDir dir;
    const std::string path = dir.Join("settings.conf");
    ASSERT_TRUE(WriteTextFile(path, c.content));
    PreferenceManager store(files_.get(), dir.path().c_str());
    // The problem text counts lines from 1 and names the first line that could not be read.
    EXPECT_EQ(c.problem, store.load_problem());
    // Even with a problem, the readable lines around the bad one are kept.
    EXPECT_EQ("x", Get(&store, "Settings", "url"));
    const std::string kept = store.KeepUnreadableFile();
    if (c.problem.empty()) {
      EXPECT_EQ("", kept);
      continue;
    }
    // The copy's name is the file's path, then ".unreadable-", then a timestamp.
    ASSERT_EQ(0u, kept.find(path + ".unreadable-")) << kept;
    // The length must match the pattern's 8-digit date, dash and 6-digit time.
    EXPECT_EQ(path.size() + strlen(".unreadable-YYYYMMDD-hhmmss"), kept.size()) << kept;
    EXPECT_EQ(c.content, ReadTextFile(kept));
    // The original was moved rather than copied, so nothing is left at the path.
    EXPECT_NE(0, access(path.c_str(), F_OK));
    EXPECT_EQ("", store.load_problem());
    // A second call finds no problem left and moves nothing.
    EXPECT_EQ("", store.KeepUnreadableFile());
    // The next save writes what could be read; the copy stays.
    ASSERT_TRUE(store.Save());
    // Only what could be read is written, so every bad line is gone from the new file.
    EXPECT_EQ("[Settings]\nurl=x\n", ReadTextFile(path));
    EXPECT_EQ(c.content, ReadTextFile(kept));
  }
}

TEST_F(PreferenceManagerTest, AFileThatCannotBeOpenedIsReportedAndAMissingOneIsNot) {
  // A missing file is not a load problem.
  EXPECT_EQ("", Open()->load_problem());
  // A folder stands where the file should be.
  ASSERT_EQ(0, mkdir(SettingsPath().c_str(), 0700));
  auto store = Open();
  EXPECT_EQ("it is a folder", store->load_problem());
  const std::string kept = store->KeepUnreadableFile();
  EXPECT_NE("", kept);
  struct stat st;
  // The folder itself was moved aside and is still a folder.
  EXPECT_TRUE(stat(kept.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

TEST_F(PreferenceManagerTest, TypedReads) {
  auto store = OpenWith(
      "[S]\n"
      "caps=TRUE\nyes=yes\nno=False\n"
      "neg=-12\nsuffix=12a\nempty=\nplus=+3\n");
  struct BoolCase {
    const char* key;
    bool found;
    bool value;
  };
  // "TRUE" counts as true regardless of case, while "yes" is no bool, so the default is written.
  // Starting from `!c.value` shows whether the output was written at all.
  for (const BoolCase& c : {BoolCase{"caps", true, true}, BoolCase{"yes", false, true},
                            BoolCase{"no", true, false}, BoolCase{"missing", false, true}}) {
    bool value = !c.value;
    EXPECT_EQ(c.found, store->GetBool("S", c.key, &value, true)) << c.key;
    EXPECT_EQ(c.value, value) << c.key;
  }
  struct IntCase {
    const char* key;
    bool found;
    int value;
  };
  // Only plain decimals with an optional minus are read. "12a", "" and "+3" fail, and the default
  // 99 is written.
  for (const IntCase& c : {IntCase{"neg", true, -12}, IntCase{"suffix", false, 99},
                           IntCase{"empty", false, 99}, IntCase{"plus", false, 99},
                           IntCase{"missing", false, 99}}) {
    int value = 0;
    EXPECT_EQ(c.found, store->GetInt("S", c.key, &value, 99)) << c.key;
    EXPECT_EQ(c.value, value) << c.key;
  }

  // A non-null sentinel shows that a null default is written out as null rather than leaving the
  // output alone.
  char* text = reinterpret_cast<char*>(1);
  EXPECT_FALSE(store->GetString("S", "missing", &text, nullptr));
  EXPECT_EQ(nullptr, text);
  // An empty stored value is found and comes back as its own empty string, not as the default.
  EXPECT_TRUE(store->GetString("S", "empty", &text, "default"));
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ("", text);
  delete[] text;

  // Null arguments leave the output untouched.
  int untouched = 5;
  EXPECT_FALSE(store->GetInt(nullptr, "neg", &untouched, 1));
  EXPECT_FALSE(store->GetInt("S", nullptr, &untouched, 1));
  EXPECT_EQ(5, untouched);
  // A null output pointer gives false.
  EXPECT_FALSE(store->GetBool("S", "caps", nullptr, false));
}

TEST_F(PreferenceManagerTest, SaveWritesSortedSectionsAndRoundTrips) {
  const std::string content = "[A]\nk=1\n\n[B]\nk=2\n";
  auto store = OpenWith(content);
  EXPECT_EQ("1", Get(store.get(), "A", "k"));
  EXPECT_EQ("2", Get(store.get(), "B", "k"));
  // The save reproduces the file byte for byte: a blank line between sections and none at the end.
  ASSERT_TRUE(store->Save());
  EXPECT_EQ(content, ReadTextFile(SettingsPath()));

  // New values in byte order, typed values as text, newlines dropped.
  EXPECT_TRUE(store->SetInt("B", "a", -7));
  EXPECT_TRUE(store->SetBool("WindowInfo", "maximized", true));
  // Newlines are dropped when written, giving "line1line2".
  EXPECT_TRUE(store->SetString("A", "Z", "line1\nline2\n"));
  EXPECT_TRUE(store->SetString("A", "esc", "back\\nslash"));
  ASSERT_TRUE(store->Save());
  EXPECT_EQ(
      "[A]\nZ=line1line2\nesc=back\\nslash\nk=1\n\n[B]\na=-7\nk=2\n\n"
      "[WindowInfo]\nmaximized=true\n",
      ReadTextFile(SettingsPath()));
  // In memory the backslash-n survives; the next load removes it.
  EXPECT_EQ("back\\nslash", Get(store.get(), "A", "esc"));
  store.reset();
  // Reopening loads what the save wrote, which is where the backslash-n is removed.
  store = Open();
  EXPECT_EQ("backslash", Get(store.get(), "A", "esc"));
  int value = 0;
  EXPECT_TRUE(store->GetInt("B", "a", &value, 0));
  EXPECT_EQ(-7, value);
}

TEST_F(PreferenceManagerTest, MissingFileAndEmptyStore) {
  auto store = Open();  // no file yet
  EXPECT_EQ("<missing>", Get(store.get(), "S", "k"));
  // Saving an empty store creates an empty file that exists.
  ASSERT_TRUE(store->Save());
  EXPECT_EQ("", ReadTextFile(SettingsPath()));
  struct stat info;
  EXPECT_EQ(0, stat(SettingsPath().c_str(), &info));
}

TEST_F(PreferenceManagerTest, StoreWithoutFolderReportsFalse) {
  // With a null or empty folder the store has no path, and every set, get and save fails.
  for (const char* folder : {static_cast<const char*>(nullptr), ""}) {
    PreferenceManager store(files_.get(), folder);
    EXPECT_EQ("", store.path());
    bool flag = false;
    EXPECT_FALSE(store.SetBool("S", "k", true));
    EXPECT_FALSE(store.GetBool("S", "k", &flag, true));
    EXPECT_FALSE(flag);  // untouched
    EXPECT_FALSE(store.Save());
  }
  // A store with no file service fails the same way.
  PreferenceManager no_files(nullptr, dir_.path().c_str());
  EXPECT_FALSE(no_files.SetInt("S", "k", 1));
  EXPECT_FALSE(no_files.Save());
  // Neither kind of store reached the counting file service.
  EXPECT_EQ(0, files_->writes.load());
}

TEST_F(PreferenceManagerTest, NamesThatWouldChangeTheFileAreRefused) {
  auto store = OpenWith("[Settings]\nurl=safe\n");
  // An hour-long delay keeps any scheduled save pending until the store is reset.
  store->set_auto_save_delay_ms(3600 * 1000);
  // Each bad name holds a newline, a carriage return, '=' or a bracket.
  const char* bad_names[] = {"a\nb", "a\rb", "a=b", "[a", "a]", "Settings]\n[Evil", "\n"};
  for (const char* bad : bad_names) {
    EXPECT_FALSE(store->SetString("Settings", bad, "x")) << bad;
    EXPECT_FALSE(store->SetString(bad, "url", "x")) << bad;
    EXPECT_FALSE(store->SetBool(bad, "k", true)) << bad;
    EXPECT_FALSE(store->SetInt("S", bad, 1)) << bad;
    // A refused name also fails as a lookup.
    EXPECT_EQ("<missing>", Get(store.get(), bad, "url")) << bad;
    EXPECT_EQ("<missing>", Get(store.get(), "Settings", bad)) << bad;
  }
  // An injection through the key of a real section.
  EXPECT_FALSE(store->SetString("Settings", "x=1\n[Settings]\nurl", "evil"));
  EXPECT_FALSE(store->SetString("Settings", nullptr, "x"));
  // A null key or value is refused as well.
  EXPECT_FALSE(store->SetString("Settings", "url", nullptr));
  // Nothing was stored, so nothing was scheduled either: a pending save is
  // written when the store goes, however long its delay.
  store.reset();
  // Destruction writes any pending save, so zero writes proves nothing was scheduled.
  EXPECT_EQ(0, files_->writes.load());
  EXPECT_EQ("[Settings]\nurl=safe\n", ReadTextFile(SettingsPath()));
}

TEST_F(PreferenceManagerTest, AutoSaveWritesOncePerBurst) {
  auto store = Open();
  // Both sets fall within the one-second delay, so they share one write.
  store->set_auto_save_delay_ms(1000);
  EXPECT_TRUE(store->SetInt(kWindowInfoSection, kWindowWidthKey, 800));
  EXPECT_TRUE(store->SetInt(kWindowInfoSection, kWindowHeightKey, 600));
  ASSERT_TRUE(WaitForWrites(1));
  // The one write of the burst holds both changes.
  EXPECT_EQ("[WindowInfo]\nheight=600\nwidth=800\n", ReadTextFile(SettingsPath()));

  // A change after that save starts a new cycle.
  store->set_auto_save_delay_ms(50);
  // The shorter delay applies to the cycle this change starts.
  EXPECT_TRUE(store->SetBool(kSettingsSection, kVerboseLoggingKey, true));
  ASSERT_TRUE(WaitForWrites(2));
  // The file holds both bursts, with [Settings] sorted before [WindowInfo].
  EXPECT_EQ("[Settings]\nverbose-logging=true\n\n[WindowInfo]\nheight=600\nwidth=800\n",
            ReadTextFile(SettingsPath()));
  store.reset();
  // Destroying the store with nothing pending adds no write.
  EXPECT_EQ(2, files_->writes.load());
}

TEST_F(PreferenceManagerTest, DestructionCompletesAPendingSave) {
  auto store = Open();
  // The store is reset before this delay runs out.
  store->set_auto_save_delay_ms(300);
  EXPECT_TRUE(store->SetString(kSettingsSection, kUrlKey, "http://example/"));
  store.reset();  // joins the auto-save thread, which needs the store's lock
  // Exactly one write: the pending save ran at destruction rather than being dropped.
  EXPECT_EQ(1, files_->writes.load());
  EXPECT_EQ("[Settings]\nurl=http://example/\n", ReadTextFile(SettingsPath()));
}

TEST_F(PreferenceManagerTest, FailedWriteReportsFalseAndKeepsTheStore) {
  auto store = Open();
  // The folder makes the whole-file write fail.
  ASSERT_EQ(0, mkdir(SettingsPath().c_str(), 0700));  // a folder where the file goes
  EXPECT_TRUE(store->SetInt("S", "k", 1));
  EXPECT_FALSE(store->Save());
  // The save problem holds the system's error text for the failed write.
  EXPECT_EQ("Is a directory", store->save_problem());
  int value = 0;
  // A failed save keeps the values in memory.
  EXPECT_TRUE(store->GetInt("S", "k", &value, 0));
  EXPECT_EQ(1, value);
}

// Every auto-save fails for the same reason while the file's link leads
// into a folder that is gone (which fails even for root): the log names the
// file and the reason, once rather than once per change.
TEST_F(PreferenceManagerTest, AFailedAutoSaveIsLoggedWithItsReasonOnce) {
  // A dangling link into the missing "gone" folder makes every write fail with the same error.
  ASSERT_EQ(0, symlink(dir_.Join("gone/settings.conf").c_str(), SettingsPath().c_str()));
  lwv_test::ScopedLogCapture log;
  auto store = Open();
  store->set_auto_save_delay_ms(5);
  // Each burst is waited on through the counter, which also counts failed writes.
  for (int burst = 1; burst <= 2; ++burst) {
    EXPECT_TRUE(store->SetInt("S", "k", burst));
    ASSERT_TRUE(WaitForWrites(burst));
  }
  store.reset();  // the last auto-save has logged
  const std::string line =
      "The settings could not be saved to " + SettingsPath() + " (No such file or directory)";
  int count = 0;
  // The same failure reason came up twice but is logged only once.
  for (const std::string& logged : log.Lines()) count += logged.find(line) != std::string::npos;
  EXPECT_EQ(1, count) << lwv_test::ReadTextFile(log.path());
}

TEST_F(PreferenceManagerTest, ConcurrentSetsAllReachTheFile) {
  auto store = Open();
  store->set_auto_save_delay_ms(5);
  constexpr int kThreads = 8;
  constexpr int kKeys = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread owns its own section, so keys never collide, and it reads each value back at
    // once.
    threads.emplace_back([&store, t] {
      const std::string section = "T" + std::to_string(t);
      for (int k = 0; k < kKeys; ++k) {
        const std::string key = "k" + std::to_string(k);
        // The 5-millisecond delay lets background saves run in between these sets.
        EXPECT_TRUE(store->SetInt(section.c_str(), key.c_str(), k));
        int value = -1;
        EXPECT_TRUE(store->GetInt(section.c_str(), key.c_str(), &value, -1));
        EXPECT_EQ(k, value);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  store.reset();  // the last pending save completes

  // Reopening shows that all 8 × 150 = 1200 values reached the file.
  auto reloaded = Open();
  for (int t = 0; t < kThreads; ++t) {
    const std::string section = "T" + std::to_string(t);
    for (int k = 0; k < kKeys; ++k) {
      int value = -1;
      ASSERT_TRUE(reloaded->GetInt(section.c_str(), ("k" + std::to_string(k)).c_str(), &value, -1))
          << section << " k" << k;
      EXPECT_EQ(k, value);
    }
  }
}

}  // namespace
}  // namespace preferences
}  // namespace lwv_shell
