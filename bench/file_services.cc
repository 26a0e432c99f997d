// Compares the file services with the standard tools on the same data:
// CopyFile with cp, ReadDirectory on a folder of 100,000 files with ls -f,
// ZipFiles and UnZip with zip and unzip. Each pair is run a few times and
// the best time of each side is printed with their ratio (shell / tool).
//
// Usage: bench_file_services [work folder]   (default: $TMPDIR or /tmp)
// The tools' times include starting their process.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "shell/linux/file_io_manager.h"

namespace {

using lwv_shell::file_io::DirectoryEntry;
using lwv_shell::file_io::FileIOManager;
using lwv_shell::file_io::UnzipResult;
using lwv_shell::file_io::ZipEntry;

// Each side of every pair is timed this many times; BestMs keeps the fastest, so three runs give
// one figure per side.
constexpr int kRuns = 3;

// Runs a program with its output discarded, in `folder` when given.
bool Run(const std::vector<std::string>& argv, const std::string& folder = "") {
  // The child sends stdout to /dev/null but leaves stderr alone, so tool errors still show. A
  // failed chdir or exec exits with 127, which the parent reads as failure.
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    // execvp takes non-const char pointers. The strings in argv stay valid until the exec replaces
    // the child's image.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Only a normal exit with status 0 counts as success. A tool killed by a signal returns false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The best of kRuns timings in milliseconds; `prepare` runs untimed before
// each run. A failing run gives -1.
double BestMs(const std::function<bool()>& work, const std::function<void()>& prepare) {
  // best starts at -1 and the first successful run replaces it. One failing run returns -1 at once
  // and drops any earlier timings. For example, runs of 12, 10 and 11 ms give 10.
  double best = -1;
  for (int run = 0; run < kRuns; ++run) {
    // prepare runs before the start time is read, so its cost is never counted.
    prepare();
    const auto start = std::chrono::steady_clock::now();
    if (!work()) return -1;
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - start;
    if (best < 0 || took.count() < best) best = took.count();
  }
  return best;
}

void Report(const char* what, const char* shell_name, double shell_ms, const char* tool_name,
            double tool_ms) {
  // The ratio is shell over tool: 30 ms against 20 ms prints 1.50. A failed tool side (-1) or a
  // zero time prints a ratio of 0.00. A failed shell side shows as -1.0 ms.
  printf("%-44s %-12s %9.1f ms   %-8s %9.1f ms   ratio %.2f\n", what, shell_name, shell_ms,
         tool_name, tool_ms, tool_ms > 0 ? shell_ms / tool_ms : 0.0);
}

// Text-like content that compresses somewhat, as project files do.
std::string MakeContent(size_t size, unsigned seed) {
  // A linear congruential step picks one of the eight words, chosen by (seed >> 16) % 8, and then
  // appends one lowercase letter, chosen by (seed >> 8) % 26. The unsigned arithmetic wraps modulo
  // 2^32. The same seed always gives the same text, and resize trims the last word so the result
  // is exactly size bytes.
  static const char* kWords[] = {"<div class=\"frame\">", "animation", "0.25s", "ease-in-out",
                                 "{\"id\": ",              "translate(", "42px",  "</div>\n"};
  std::string content;
  content.reserve(size);
  while (content.size() < size) {
    seed = seed * 1103515245 + 12345;
    content += kWords[(seed >> 16) % 8];
    content += static_cast<char>('a' + (seed >> 8) % 26);
  }
  content.resize(size);
  return content;
}

bool WriteWhole(const std::string& path, const std::string& content) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return false;
  // fclose is still called after a short write. The result is true only when every byte was
  // written and the close succeeded.
  const bool ok = fwrite(content.data(), 1, content.size(), file) == content.size();
  return fclose(file) == 0 && ok;
}

void BenchCopy(FileIOManager* files, const std::string& work) {
  // 256u << 20 is 268,435,456 bytes.
  const size_t size = 256u << 20;
  const std::string source = work + "/copy_source";
  if (!WriteWhole(source, MakeContent(size, 1))) return;
  const std::string shell_copy = work + "/copy_shell";
  const std::string tool_copy = work + "/copy_cp";
  // Unlinking the destination before each run means every timed copy creates a new file.
  const double shell_ms = BestMs(
      [&] { return files->CopyFile(source.c_str(), shell_copy.c_str(), false); },
      [&] { unlink(shell_copy.c_str()); });
  const double tool_ms = BestMs([&] { return Run({"cp", source, tool_copy}); },
                                [&] { unlink(tool_copy.c_str()); });
  Report("copy one 256 MiB file (new destination)", "CopyFile", shell_ms, "cp", tool_ms);

  // Replacing an existing file is where CopyFile also syncs to disk.
  const double replace_ms = BestMs(
      [&] { return files->CopyFile(source.c_str(), shell_copy.c_str(), true); }, [] {});
  const double cp_replace_ms = BestMs([&] { return Run({"cp", source, tool_copy}); }, [] {});
  Report("copy one 256 MiB file (replace)", "CopyFile", replace_ms, "cp", cp_replace_ms);
  unlink(source.c_str());
  unlink(shell_copy.c_str());
  unlink(tool_copy.c_str());
}

void BenchListing(FileIOManager* files, const std::string& work) {
  const std::string folder = work + "/listing";
  mkdir(folder.c_str(), 0755);
  const int count = 100000;
  // This creates 100,000 empty files named file_0.txt through file_99999.txt.
  for (int i = 0; i < count; ++i) {
    const std::string path = folder + "/file_" + std::to_string(i) + ".txt";
    close(open(path.c_str(), O_WRONLY | O_CREAT, 0644));
  }
  size_t listed = 0;
  const double shell_ms = BestMs(
      [&] {
        std::deque<DirectoryEntry> entries;
        const bool ok = files->ReadDirectory(folder.c_str(), 0, nullptr, &entries, 0, nullptr);
        // The count from the last run goes into the label, so the report shows how many entries
        // ReadDirectory actually returned.
        listed = entries.size();
        return ok;
      },
      [] {});
  const double tool_ms = BestMs([&] { return Run({"ls", "-f", folder}); }, [] {});
  char what[64];
  snprintf(what, sizeof(what), "list a folder of %zu files", listed);
  Report(what, "ReadDirectory", shell_ms, "ls -f", tool_ms);
  // ls -fl also reads each file's status. It is compared with the same shell time, which is not
  // measured again.
  const double stat_ms = BestMs([&] { return Run({"ls", "-fl", folder}); }, [] {});
  Report("  (same, tool also reading each status)", "ReadDirectory", shell_ms, "ls -fl", stat_ms);
  files->DeleteDirectory(folder.c_str(), false);
}

void BenchZip(FileIOManager* files, const std::string& work) {
  const std::string data = work + "/zip_data";
  mkdir(data.c_str(), 0755);
  std::vector<ZipEntry> entries;
  std::vector<std::string> names;
  // There are 200 files of 256 KiB each, 51,200 KiB or 50 MiB in all. Each file uses its own seed,
  // so no two files have the same content.
  for (int i = 0; i < 200; ++i) {
    const std::string name = "file_" + std::to_string(i) + ".html";
    if (!WriteWhole(data + "/" + name, MakeContent(256u << 10, static_cast<unsigned>(i)))) return;
    ZipEntry entry;
    entry.source_type = lwv_shell::file_io::ZIP_SOURCE_FILE;
    entry.source_path = data + "/" + name;
    // The archive entry gets only the bare name. zip also runs inside the data folder with bare
    // names, so both archives hold the same flat names.
    entry.destination_name = name;
    entries.push_back(entry);
    names.push_back(name);
  }
  const std::string shell_zip = work + "/shell.zip";
  const std::string tool_zip = work + "/tool.zip";
  uint64_t raw = 0;
  uint64_t zipped = 0;
  const double zip_ms = BestMs(
      [&] { return files->ZipFiles(&entries, shell_zip.c_str(), &raw, &zipped); },
      [&] { unlink(shell_zip.c_str()); });
  // -q silences zip's listing, and -X leaves out extra file attributes.
  std::vector<std::string> zip_args = {"zip", "-q", "-X", tool_zip};
  zip_args.insert(zip_args.end(), names.begin(), names.end());
  const double tool_zip_ms =
      BestMs([&] { return Run(zip_args, data); }, [&] { unlink(tool_zip.c_str()); });
  Report("zip 200 files of 256 KiB (50 MiB)", "ZipFiles", zip_ms, "zip", tool_zip_ms);

  const std::string shell_out = work + "/unzip_shell";
  const std::string tool_out = work + "/unzip_tool";
  // Both unzip sides read the archive made by zip. The shell side counts as a success only when it
  // reports all 200 names extracted.
  const double unzip_ms = BestMs(
      [&] {
        UnzipResult result;
        return files->UnZip(tool_zip.c_str(), shell_out.c_str(), &result) &&
               result.extracted.size() == names.size();
      },
      [&] {
        // Before each run the output folder is removed and made again, so every run extracts into
        // an empty folder.
        files->DeleteDirectory(shell_out.c_str(), false);
        mkdir(shell_out.c_str(), 0755);
      });
  const double tool_unzip_ms = BestMs(
      [&] { return Run({"unzip", "-q", "-o", tool_zip, "-d", tool_out}); },
      [&] { files->DeleteDirectory(tool_out.c_str(), false); });
  Report("unzip the same archive (made by zip)", "UnZip", unzip_ms, "unzip", tool_unzip_ms);
  for (const std::string& folder : {data, shell_out, tool_out}) {
    files->DeleteDirectory(folder.c_str(), false);
  }
  unlink(shell_zip.c_str());
  unlink(tool_zip.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // The base folder is the first argument, then TMPDIR when it is set and not empty, then /tmp.
  const char* base = argc > 1 ? argv[1] : getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/lwv_bench_XXXXXX";
  // mkdtemp replaces the XXXXXX in the string's own buffer, so pattern then holds the created
  // folder's path.
  if (!mkdtemp(pattern.data())) {
    perror("mkdtemp");
    return 1;
  }
  const std::string work = pattern;
  CefRefPtr<FileIOManager> files = new FileIOManager();
  printf("best of %d runs each, in %s\n", kRuns, work.c_str());
  // The three benches run in this order, and each one cleans up its own files. DeleteDirectory
  // then removes the work folder itself.
  BenchCopy(files.get(), work);
  BenchListing(files.get(), work);
  BenchZip(files.get(), work);
  files->DeleteDirectory(work.c_str(), false);
  return 0;
}
