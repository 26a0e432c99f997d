/*
 * Tests ResponseData, a response body that is read out in pieces, and ReadPostData, which gathers
 * a CEF request's post data into a string. Each ResponseData setter replaces the body and rewinds
 * the read position. Read copies at most the given count per call and returns false, with zero
 * read, at the end of the body or on bad arguments. ReadPostData joins byte and file elements in
 * order, reading files through the file services it is given. On failure it leaves the output
 * string unchanged and logs.
 */
#include "shell/core/cef_utilities.h"

#include <string>

#include <gtest/gtest.h>

#include "shell/linux/file_io_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace lwv_shell {
namespace {

// Reads the whole body in steps of chunk bytes, which must not exceed the 64-byte buffer, stopping
// at the first false Read. read starts at -1 so the check after the loop shows that the final call
// really set it to 0.
std::string Drain(ResponseData* data, int chunk) {
  std::string body;
  char buffer[64];
  int read = -1;
  while (data->Read(buffer, chunk, &read)) body.append(buffer, read);
  EXPECT_EQ(0, read);
  return body;
}

// "12345" read three bytes at a time gives "123", then "45", then false with 0 read.
TEST(ResponseDataTest, ReadHandsOutTheBodyInPiecesThenReportsTheEnd) {
  ResponseData data;
  ASSERT_TRUE(data.SetString("12345"));
  char buffer[8];
  int read = -1;
  ASSERT_TRUE(data.Read(buffer, 3, &read));
  EXPECT_EQ("123", std::string(buffer, read));
  ASSERT_TRUE(data.Read(buffer, 3, &read));
  EXPECT_EQ("45", std::string(buffer, read));
  // Reset to -1 so the following 0 proves the end-of-body call wrote it.
  read = -1;
  EXPECT_FALSE(data.Read(buffer, 3, &read));
  EXPECT_EQ(0, read);

  // Setting a new body rewinds; bad arguments end the body.
  ASSERT_TRUE(data.SetData("ab\0cd", 5));
  // The explicit length of 5 keeps the embedded NUL as part of the body.
  EXPECT_EQ(5, data.GetSize());
  read = -1;
  // A zero count, a null buffer and a null out-pointer each give false. Drain afterwards still
  // returns the whole body, so these calls do not move the read position.
  EXPECT_FALSE(data.Read(buffer, 0, &read));
  EXPECT_EQ(0, read);
  EXPECT_FALSE(data.Read(nullptr, 3, &read));
  EXPECT_FALSE(data.Read(buffer, 3, nullptr));
  EXPECT_EQ(std::string("ab\0cd", 5), Drain(&data, 2));
}

// A null string, an empty string, null data with a positive length, a negative length and a null
// format all succeed and leave an empty body, replacing the old one. "old" is loaded again before
// each case, so an empty result cannot be left over from the case before.
TEST(ResponseDataTest, EmptyInputsGiveAnEmptyBody) {
  ResponseData data;
  ASSERT_TRUE(data.SetString("old"));
  EXPECT_TRUE(data.SetString(nullptr));
  EXPECT_EQ(0, data.GetSize());
  ASSERT_TRUE(data.SetString("old"));
  EXPECT_TRUE(data.SetString(""));
  EXPECT_EQ(0, data.GetSize());
  ASSERT_TRUE(data.SetString("old"));
  EXPECT_TRUE(data.SetData(nullptr, 4));
  EXPECT_EQ(0, data.GetSize());
  ASSERT_TRUE(data.SetString("old"));
  EXPECT_TRUE(data.SetData("abc", -1));
  EXPECT_EQ(0, data.GetSize());
  ASSERT_TRUE(data.SetString("old"));
  EXPECT_TRUE(data.SetFormatted(nullptr));
  EXPECT_EQ(0, data.GetSize());
}

// Formats printf-style. "{\"port\":%i}" with 8080 gives 13 characters, which Drain reads in pieces
// of 5, 5 and 3.
TEST(ResponseDataTest, FormattedTextMustStayBelowTheLimit) {
  ResponseData data;
  ASSERT_TRUE(data.SetFormatted("{\"port\":%i}", 8080));
  EXPECT_EQ("{\"port\":8080}", Drain(&data, 5));

  // kMaxFormattedLength - 1 characters is the longest result that is still accepted.
  const std::string fits(ResponseData::kMaxFormattedLength - 1, 'x');
  ASSERT_TRUE(data.SetFormatted("%s", fits.c_str()));
  EXPECT_EQ(fits.size(), static_cast<size_t>(data.GetSize()));

  // One byte more fails and leaves no body behind, not even the old one.
  const std::string too_long(ResponseData::kMaxFormattedLength, 'x');
  EXPECT_FALSE(data.SetFormatted("%s", too_long.c_str()));
  EXPECT_EQ(0, data.GetSize());
  // fits plus "yy" makes kMaxFormattedLength + 1 characters, so a result built from several
  // arguments is held to the same limit.
  EXPECT_FALSE(data.SetFormatted("%s%s", fits.c_str(), "yy"));
  EXPECT_EQ(0, data.GetSize());
}

// Builds real CEF request objects. RequestWith always attaches a post-data object, even for an
// empty element list, which differs from a request with no post data at all.
class ReadPostDataTest : public ::testing::Test {
 protected:
  CefRefPtr<CefRequest> RequestWith(const std::vector<CefRefPtr<CefPostDataElement>>& elements) {
    CefRefPtr<CefRequest> request = CefRequest::Create();
    request->SetURL("https://host/api/x");
    CefRefPtr<CefPostData> post = CefPostData::Create();
    for (const auto& element : elements) post->AddElement(element);
    request->SetPostData(post);
    return request;
  }
  // Bytes("") gives an element with zero bytes. File only records the path; the file is read when
  // ReadPostData runs.
  static CefRefPtr<CefPostDataElement> Bytes(const std::string& bytes) {
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(bytes.size(), bytes.data());
    return element;
  }
  static CefRefPtr<CefPostDataElement> File(const std::string& path) {
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToFile(path);
    return element;
  }

  // log_ captures for the whole test, so the failure test counts lines before and after each call.
  lwv_test::ScopedTempDir dir_;
  lwv_test::ScopedLogCapture log_;
  CefRefPtr<file_io::FileIOManagerBase> files_ = new file_io::FileIOManager();
};

TEST_F(ReadPostDataTest, JoinsBytesAndFilesInOrder) {
  // Larger than one scratch buffer, to see nothing is cut at its size.
  const std::string big(10000, 'z');
  ASSERT_TRUE(lwv_test::WriteTextFile(dir_.Join("part"), big));
  std::string body = "old";
  // The empty byte element adds nothing, and the file's content sits between "cd" and "!" in
  // element order.
  ASSERT_TRUE(ReadPostData(RequestWith({Bytes("ab"), Bytes(""), Bytes("cd"), File(dir_.Join("part")),
                                        Bytes("!")}),
                           &body, files_));
  EXPECT_EQ("abcd" + big + "!", body);

  // body still holds the previous result, so "abcd" shows a successful read replaces the body
  // rather than appending to it. Byte-only requests need no file services.
  ASSERT_TRUE(ReadPostData(RequestWith({Bytes("ab"), Bytes("cd")}), &body, nullptr));
  EXPECT_EQ("abcd", body);
  ASSERT_TRUE(ReadPostData(RequestWith({}), &body, nullptr));
  EXPECT_EQ("", body);
}

// Each failing row must leave body at "untouched" and add exactly one "Failed to read XHR post
// data." line. For an unreadable file, one more line before it names the file. The rows are a file
// element with no file services, a missing file, and an element created but never filled.
TEST_F(ReadPostDataTest, FailuresLeaveTheBodyAlone) {
  struct Case {
    const char* name;
    std::vector<CefRefPtr<CefPostDataElement>> elements;
    bool with_files;
    const char* file_line;  // the extra line naming the file, or null
  };
  const std::string missing = dir_.Join("missing");
  const Case cases[] = {
      {"file without file services", {Bytes("ab"), File(dir_.Join("x"))}, false, nullptr},
      {"missing file", {Bytes("ab"), File(missing)}, true, "Unable to read post data from file "},
      {"empty element", {Bytes("ab"), CefPostDataElement::Create()}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = "untouched";
    const size_t lines_before = log_.Lines().size();
    EXPECT_FALSE(ReadPostData(RequestWith(c.elements), &body, c.with_files ? files_ : nullptr));
    EXPECT_EQ("untouched", body);
    const std::vector<std::string> lines = log_.Lines();
    // Counting from lines_before keeps earlier rows' lines in the shared capture out of this row's
    // check.
    ASSERT_EQ(lines_before + (c.file_line ? 2 : 1), lines.size());
    if (c.file_line) {
      // const char* plus std::string joins the two into the expected "Unable to read post data
      // from file <path>" text.
      EXPECT_NE(std::string::npos, lines[lines_before].find(c.file_line + missing));
    }
    EXPECT_NE(std::string::npos, lines.back().find("Failed to read XHR post data."));
  }

  // Nothing to read is no fault: false without a log line.
  std::string body = "untouched";
  const size_t lines_before = log_.Lines().size();
  // A request with no post data set, a null request and a null output are the three cases checked
  // here.
  CefRefPtr<CefRequest> no_body = CefRequest::Create();
  EXPECT_FALSE(ReadPostData(no_body, &body, files_));
  EXPECT_FALSE(ReadPostData(nullptr, &body, files_));
  EXPECT_FALSE(ReadPostData(RequestWith({Bytes("ab")}), nullptr, files_));
  EXPECT_EQ("untouched", body);
  EXPECT_EQ(lines_before, log_.Lines().size());
}

}  // namespace
}  // namespace lwv_shell
