// Writing zip archives exactly as a test describes them, names included,
// as a hostile or damaged archive would be written (minizip directly).

#ifndef TESTS_SUPPORT_RAW_ZIP_H_
#define TESTS_SUPPORT_RAW_ZIP_H_

#include <string>
#include <utility>
#include <vector>

namespace lwv_test {

// Writes an archive at `path` holding exactly these names and contents,
// whatever the names say, deflated and dated 2020-01-01 12:00. Fails the
// current test when it cannot.
void WriteRawZip(const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& entries);

// Writes an archive whose central directory names every one of `names` for
// one deflated copy of `content` (the data of all of them overlaps): a
// small file that claims names.size() times content's size. The names must
// be of one length (readers compare it with the one local header's). Fails
// the current test when it cannot.
void WriteOverlappingZip(const std::string& path, const std::string& content,
                         const std::vector<std::string>& names);

}  // namespace lwv_test

#endif  // TESTS_SUPPORT_RAW_ZIP_H_
