// The frame request registry against real folders.

#include "shell/cef_objects/frame_request_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "shell/linux/file_io_manager.h"
#include "tests/support/temp_dir.h"

namespace {

using lwv_shell::cef_objects::FrameRequestEntry;
using lwv_shell::cef_objects::FrameRequestRegistry;

// The base URL is fixed and active keeps its default, which the first lookup shows to be false.
FrameRequestEntry Entry(int64_t id, const std::string& name, const std::string& folder) {
  FrameRequestEntry entry;
  entry.frame_id = id;
  entry.frame_name = name;
  entry.local_folder = folder;
  entry.base_url = "http://h/p/";
  return entry;
}

// Collects the names in the order that Entries gives them, which the checks below expect to be the
// order they were added.
std::vector<std::string> Names(const FrameRequestRegistry& registry) {
  std::vector<std::string> names;
  for (const FrameRequestEntry& entry : registry.Entries()) names.push_back(entry.frame_name);
  return names;
}

TEST(FrameRequestRegistryTest, NamesAndFramesAreUniqueAndFoldersMustExist) {
  lwv_test::ScopedTempDir dir;
  const std::string site = dir.Join("site");
  mkdir(site.c_str(), 0700);
  // A real file manager lets the registry check that a folder exists.
  FrameRequestRegistry registry(new lwv_shell::file_io::FileIOManager());

  EXPECT_TRUE(registry.AddFrame(Entry(1, "a", site)));
  EXPECT_FALSE(registry.AddFrame(Entry(2, "a", site))) << "same name";
  // The name differs from "a" only in case, so this is refused for reusing frame id 1.
  EXPECT_FALSE(registry.AddFrame(Entry(1, "A", site))) << "same frame";
  EXPECT_FALSE(registry.AddFrame(Entry(3, "b", dir.Join("missing"))));
  // An empty folder is accepted, which makes an entry with nothing to serve.
  EXPECT_TRUE(registry.AddFrame(Entry(4, "no folder", "")));
  EXPECT_TRUE(registry.AddFrame(Entry(5, "c", site + "/")));
  // Refused entries are absent, and the others keep the order they were added in.
  EXPECT_EQ((std::vector<std::string>{"a", "no folder", "c"}), Names(registry));

  FrameRequestEntry found;
  ASSERT_TRUE(registry.FindByFrameId(1, &found));
  // The stored folder gets a trailing slash that was not in the folder given.
  EXPECT_EQ(site + "/", found.local_folder);
  EXPECT_FALSE(found.active);
  EXPECT_FALSE(registry.FindByFrameId(3, &found));

  // Serving needs a folder; stopping always works.
  EXPECT_FALSE(registry.SetActive("no folder", true));
  EXPECT_TRUE(registry.SetActive("no folder", false));
  EXPECT_TRUE(registry.SetActive("a", true));
  EXPECT_FALSE(registry.SetActive("A", true)) << "names keep their case";
  EXPECT_FALSE(registry.ModifyDirectory("no folder", dir.Join("missing")));
  EXPECT_TRUE(registry.ModifyDirectory("no folder", dir.path()));
  EXPECT_TRUE(registry.SetActive("no folder", true));
  ASSERT_TRUE(registry.FindByFrameId(4, &found));
  EXPECT_EQ(dir.path() + "/", found.local_folder);
  EXPECT_TRUE(found.active);

  EXPECT_TRUE(registry.RemoveFrame("a"));
  // Removing the same name a second time fails.
  EXPECT_FALSE(registry.RemoveFrame("a"));
  EXPECT_EQ((std::vector<std::string>{"no folder", "c"}), Names(registry));
  registry.Clear();
  EXPECT_TRUE(registry.Entries().empty());
}

TEST(FrameRequestRegistryTest, WithoutFileServicesNoFolderIsAccepted) {
  lwv_test::ScopedTempDir dir;
  FrameRequestRegistry registry(nullptr);
  // With no file manager, no folder can be checked, so any folder that is not empty is refused.
  // The empty one on the next line passes, and it can reuse id 1 because the first add failed.
  EXPECT_FALSE(registry.AddFrame(Entry(1, "a", dir.path())));
  EXPECT_TRUE(registry.AddFrame(Entry(1, "a", "")));
  EXPECT_FALSE(registry.ModifyDirectory("a", dir.path()));
}

}  // namespace
