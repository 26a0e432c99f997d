// Stream readers, the XML reader and the XML object tree that the shell
// configuration is loaded with.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "include/cef_stream.h"
#include "include/cef_xml_reader.h"
#include "include/wrapper/cef_xml_object.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_http_server.h"

namespace {

// Reads the same ten digits through data, file and handler-backed stream readers with one read,
// seek, tell and end sequence, then checks that a file reader's descriptor is closed on exec. It
// also walks documents node by node with CefXmlReader and loads a configuration into a
// CefXmlObject tree, checking names, values, parents and the tree left after failing loads.
// StreamOf wraps a string in a data reader, and CountingHandler supplies the handler that the
// forwarding reader reads through. DescriptorFlagsOf scans /proc/self/fd to find the descriptor a
// file reader holds. EverythingReadFrom gathers all that a reader and an object tree report, so
// the entity test can search one string for the file's contents.
CefRefPtr<CefStreamReader> StreamOf(const std::string& text) {
  return CefStreamReader::CreateForData(const_cast<char*>(text.data()), text.size());
}

// Exercises every reader kind the same way: reads, seeks, tells, end.
void CheckTenByteStream(CefRefPtr<CefStreamReader> reader) {
  ASSERT_TRUE(reader);
  char buffer[16] = {};
  // Read returns a count of items, not bytes: three one-byte items leave the position at 3.
  EXPECT_EQ(3u, reader->Read(buffer, 1, 3));
  EXPECT_EQ("012", std::string(buffer, 3));
  EXPECT_EQ(3, reader->Tell());
  // Moving 2 forward from 3 lands on 5, so the next read starts at '5'.
  EXPECT_EQ(0, reader->Seek(2, SEEK_CUR));
  // Two items of two bytes read "5678" and report 2, leaving the position at 9.
  EXPECT_EQ(2u, reader->Read(buffer, 2, 1 + 1));  // two items of two bytes
  EXPECT_EQ("5678", std::string(buffer, 4));
  // One back from the end of ten bytes is position 9, the last byte.
  EXPECT_EQ(0, reader->Seek(-1, SEEK_END));
  // Ten items asked with one byte left gives a short count of 1, not a failure.
  EXPECT_EQ(1u, reader->Read(buffer, 1, 10));
  EXPECT_EQ('9', buffer[0]);
  // Only a read that finds nothing left is checked against Eof, and Eof is checked as nonzero
  // rather than as 1.
  EXPECT_EQ(0u, reader->Read(buffer, 1, 10));
  EXPECT_NE(0, reader->Eof());
  // Seeking must still work after the end was reached, and it resets the position to 0.
  EXPECT_EQ(0, reader->Seek(0, SEEK_SET));
  EXPECT_EQ(0, reader->Tell());
}

// A CefReadHandler over its own copy of a string that serves only whole items and flags the end on
// a short read, which is what CheckTenByteStream expects of every reader.
class CountingHandler : public CefReadHandler {
 public:
  explicit CountingHandler(const std::string& data) : data_(data) {}
  size_t Read(void* ptr, size_t size, size_t n) override {
    // Items are whole: at position 9 of 10 bytes, size 1 and n 10 give one item; size 2 with three
    // bytes left would give one item and leave a byte.
    size_t items = std::min(n, (data_.size() - pos_) / size);
    data_.copy(static_cast<char*>(ptr), items * size, pos_);
    pos_ += items * size;
    // Any read that returns fewer items than asked sets the end flag, including one that returns
    // none.
    if (items < n) eof_ = true;
    return items;
  }
  int Seek(int64_t offset, int whence) override {
    // SEEK_SET counts from 0 and SEEK_CUR from pos_; any other whence counts from the end.
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos_ : data_.size();
    // A target before the start or past the end is refused with -1 and leaves pos_ as it was;
    // exactly the end is allowed.
    if (base + offset < 0 || base + offset > static_cast<int64_t>(data_.size())) return -1;
    pos_ = base + offset;
    // A successful seek clears the end flag, so reading can resume after seeking back.
    eof_ = false;
    return 0;
  }
  int64_t Tell() override { return pos_; }
  int Eof() override { return eof_ ? 1 : 0; }
  bool MayBlock() override { return true; }

 private:
  std::string data_;
  size_t pos_ = 0;
  bool eof_ = false;
  IMPLEMENT_REFCOUNTING(CountingHandler);
};

TEST(CefStreamReaderTest, DataFileAndHandlerReadersBehaveAlike) {
  const std::string digits = "0123456789";
  CheckTenByteStream(StreamOf(digits));

  lwv_test::ScopedTempDir dir;
  ASSERT_TRUE(lwv_test::WriteTextFile(dir.Join("d.txt"), digits));
  CheckTenByteStream(CefStreamReader::CreateForFile(dir.Join("d.txt")));
  // A file that cannot be opened gives no reader at all.
  EXPECT_FALSE(CefStreamReader::CreateForFile(dir.Join("missing.txt")));

  CefRefPtr<CefReadHandler> handler = new CountingHandler(digits);
  CefRefPtr<CefStreamReader> forwarding = CefStreamReader::CreateForHandler(handler);
  CheckTenByteStream(forwarding);
  // The forwarding reader reports the handler's MayBlock answer.
  EXPECT_TRUE(forwarding->MayBlock());
  // A null handler gives no reader.
  EXPECT_FALSE(CefStreamReader::CreateForHandler(nullptr));
}

// The descriptor flags of the descriptor open on `path`, or -1.
int DescriptorFlagsOf(const std::string& path) {
  // Each entry in /proc/self/fd links to what that descriptor has open; the first whose target
  // equals `path` supplies the flags.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int flags = -1;
  while (dirent* entry = readdir(dir)) {
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[4096];
    // readlink writes no terminating null, so its length is used to build the target; "." and ".."
    // fail here and are skipped.
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0 || std::string(target, static_cast<size_t>(length)) != path) continue;
    // The entry's name is the descriptor number itself.
    flags = fcntl(std::atoi(entry->d_name), F_GETFD);
    break;
  }
  closedir(dir);
  return flags;
}

TEST(CefStreamReaderTest, FileReaderIsNotInheritedByLaunchedPrograms) {
  lwv_test::ScopedTempDir dir;
  const std::string path = dir.Join("d.txt");
  ASSERT_TRUE(lwv_test::WriteTextFile(path, "0123456789"));
  CefRefPtr<CefStreamReader> reader = CefStreamReader::CreateForFile(path);
  ASSERT_TRUE(reader);
  // The comparison with the link target is exact, so a path reached through symbolic links would
  // never match.
  char* resolved = realpath(path.c_str(), nullptr);  // what /proc shows
  ASSERT_TRUE(resolved);
  const int flags = DescriptorFlagsOf(resolved);
  free(resolved);
  ASSERT_NE(-1, flags);
  // FD_CLOEXEC closes the descriptor on exec, so programs started later do not receive it.
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST(CefStreamReaderTest, DataReaderCopiesAndRefusesOutOfRangeSeeks) {
  std::string text = "abc";
  CefRefPtr<CefStreamReader> reader = StreamOf(text);
  text[0] = 'X';  // the reader has its own copy
  // A position of 4 in three bytes, one before the start, and INT64_MAX past the end are all
  // refused.
  EXPECT_NE(0, reader->Seek(4, SEEK_SET));
  EXPECT_NE(0, reader->Seek(-1, SEEK_SET));
  EXPECT_NE(0, reader->Seek(INT64_MAX, SEEK_END));
  char buffer[3];
  // One item of three bytes still reads "abc" from position 0, so the refused seeks moved nothing
  // and the change to `text` did not reach the reader.
  EXPECT_EQ(1u, reader->Read(buffer, 3, 1));
  EXPECT_EQ("abc", std::string(buffer, 3));
  EXPECT_FALSE(reader->MayBlock());

  // Null data with a nonzero length still gives a reader, and it behaves as empty.
  CefRefPtr<CefStreamReader> empty = CefStreamReader::CreateForData(nullptr, 5);
  ASSERT_TRUE(empty);
  EXPECT_EQ(0u, empty->Read(buffer, 1, 3));
  EXPECT_NE(0, empty->Eof());
}

TEST(CefXmlReaderTest, WalksNodesAndAttributes) {
  CefRefPtr<CefXmlReader> reader = CefXmlReader::Create(
      StreamOf("<?xml version=\"1.0\"?>\n<a x=\"1\" y=\"two\"><!-- c --><b>t&amp;u</b><c/></a>"),
      XML_ENCODING_NONE, "mem.xml");
  ASSERT_TRUE(reader);
  std::string trace;
  while (reader->MoveToNextNode()) {
    // Each node adds "type:name", "=value" when it has one, and "@depth" to the trace.
    trace += std::to_string(reader->GetType()) + ":" + reader->GetQualifiedName().ToString();
    if (reader->HasValue()) trace += "=" + reader->GetValue().ToString();
    trace += "@" + std::to_string(reader->GetDepth()) + " ";
    // Attribute checks run only on the start of a, not on its end node, which has the same name.
    if (reader->GetQualifiedName() == "a" && reader->GetType() == XML_NODE_ELEMENT_START) {
      EXPECT_EQ(2u, reader->GetAttributeCount());
      EXPECT_EQ("two", reader->GetAttribute("y").ToString());
      // Index 0 is x, the first attribute in document order.
      EXPECT_EQ("1", reader->GetAttribute(0).ToString());
      ASSERT_TRUE(reader->MoveToFirstAttribute());
      EXPECT_EQ(XML_NODE_ATTRIBUTE, reader->GetType());
      EXPECT_EQ("x", reader->GetLocalName().ToString());
      EXPECT_TRUE(reader->MoveToNextAttribute());
      EXPECT_FALSE(reader->MoveToNextAttribute());
      // Returning to the element keeps the walk going from a instead of from its last attribute.
      EXPECT_TRUE(reader->MoveToCarryingElement());
    }
    if (reader->GetQualifiedName() == "c") {
      // <c/> is one start node flagged empty, with no end node of its own, as the trace shows.
      EXPECT_TRUE(reader->IsEmptyElement());
    }
  }
  EXPECT_FALSE(reader->HasError());
  // The declaration and the attributes give no nodes, and &amp; comes back as & in the text's
  // value.
  EXPECT_EQ("3:a@0 10:#comment= c @1 3:b@1 6:#text=t&u@2 4:b@1 3:c@1 4:a@0 ", trace);
  EXPECT_TRUE(reader->Close());
  // A closed reader yields no further nodes.
  EXPECT_FALSE(reader->MoveToNextNode());
}

TEST(CefXmlReaderTest, ReportsErrorsWithLines) {
  // </a> arrives while <b> is open, on the document's second line.
  CefRefPtr<CefXmlReader> reader =
      CefXmlReader::Create(StreamOf("<a>\n<b></a>"), XML_ENCODING_NONE, "bad.xml");
  ASSERT_TRUE(reader);
  while (reader->MoveToNextNode()) {
  }
  EXPECT_TRUE(reader->HasError());
  EXPECT_NE(std::string::npos, reader->GetError().ToString().find("Line 2: "));
  // A null stream gives no reader.
  EXPECT_FALSE(CefXmlReader::Create(nullptr, XML_ENCODING_NONE, ""));
}

// Config has four element children; the comment and the declaration do not become objects, and the
// two Spec elements let FindChildren return more than one.
const char kConfig[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- shell configuration -->\n"
    "<Config>\n"
    "  <Spec>\n"
    "    <Url>https://app.example.com/14/</Url>\n"
    "    <Version>release</Version>\n"
    "    <Oldest>14.0.0.0</Oldest>\n"
    "  </Spec>\n"
    "  <Spec kind=\"x\"><Url> spaced </Url><Empty/></Spec>\n"
    "  <Fallback><Url><![CDATA[https://x/?a=1&b=2]]></Url></Fallback>\n"
    "  <Mixed>a <i>b</i> c</Mixed>\n"
    "</Config>\n";

TEST(CefXmlObjectTest, LoadsAConfigurationFile) {
  lwv_test::ScopedTempDir dir;
  ASSERT_TRUE(lwv_test::WriteTextFile(dir.Join("config.xml"), kConfig));
  // Load puts the document's root element under this object as a child, and the object keeps its
  // own name.
  CefRefPtr<CefXmlObject> root = new CefXmlObject("ConfigurationFile");
  CefString error;
  ASSERT_TRUE(root->Load(CefStreamReader::CreateForFile(dir.Join("config.xml")),
                         XML_ENCODING_ASCII, "dummy", &error))
      << error.ToString();
  EXPECT_EQ("ConfigurationFile", root->GetName().ToString());
  ASSERT_EQ(1u, root->GetChildCount());
  CefRefPtr<CefXmlObject> config = root->FindChild("Config");
  ASSERT_TRUE(config);
  // The loaded root element's parent is the object that loaded it.
  EXPECT_EQ(root.get(), config->GetParent().get());
  // Config holds only elements and whitespace, so it has no value.
  EXPECT_FALSE(config->HasValue());

  CefXmlObject::ObjectVector children;
  // GetChildren fills the vector in document order and returns the count.
  ASSERT_EQ(4u, config->GetChildren(children));
  EXPECT_EQ("Spec", children[0]->GetName().ToString());
  EXPECT_EQ("Mixed", children[3]->GetName().ToString());

  CefXmlObject::ObjectVector specs;
  ASSERT_EQ(2u, config->FindChildren("Spec", specs));
  EXPECT_EQ("https://app.example.com/14/", specs[0]->FindChild("Url")->GetValue().ToString());
  EXPECT_EQ("release", specs[0]->FindChild("Version")->GetValue().ToString());
  // A value keeps its leading and trailing spaces.
  EXPECT_EQ(" spaced ", specs[1]->FindChild("Url")->GetValue().ToString());
  EXPECT_FALSE(specs[1]->FindChild("Empty")->HasValue());
  EXPECT_FALSE(specs[1]->FindChild("Missing"));
  // CDATA content comes back as written, '&' included.
  EXPECT_EQ("https://x/?a=1&b=2",
            config->FindChild("Fallback")->FindChild("Url")->GetValue().ToString());
  CefRefPtr<CefXmlObject> mixed = config->FindChild("Mixed");
  // With text and an element mixed, the value is the inner markup as text and <i> becomes no child
  // object.
  EXPECT_EQ("a <i>b</i> c", mixed->GetValue().ToString());
  EXPECT_FALSE(mixed->HasChildren());
}

TEST(CefXmlObjectTest, MalformedDocumentFailsWithAMessage) {
  CefRefPtr<CefXmlObject> root = new CefXmlObject("ConfigurationFile");
  CefString error;
  // A good load first, so each failure below shows that it also clears the children this one left.
  ASSERT_TRUE(root->Load(StreamOf("<Config><Url>x</Url></Config>"), XML_ENCODING_ASCII, "dummy",
                         &error));
  ASSERT_TRUE(root->HasChildren());

  // A mismatched end tag, an unclosed root, bare text, two roots and empty input.
  const char* const malformed[] = {
      "<Config><Url>x</Config>",
      "<Config>",
      "not xml at all",
      "<a></a><b></b>",
      "",
  };
  for (const char* text : malformed) {
    SCOPED_TRACE(text);
    // Cleared each time so every case must write its own message.
    error = "";
    EXPECT_FALSE(root->Load(StreamOf(text), XML_ENCODING_ASCII, "dummy", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(root->HasChildren());
  }
  // Without a place for the message the result is the same.
  EXPECT_FALSE(root->Load(StreamOf("<a>"), XML_ENCODING_ASCII, "dummy", nullptr));
  // A null stream also fails.
  EXPECT_FALSE(root->Load(nullptr, XML_ENCODING_ASCII, "dummy", &error));
}

// Everything a reader walking `text` sees: names, values and markup.
std::string EverythingReadFrom(const std::string& text) {
  // Any failure to create the reader returns an empty string, which the caller's search then
  // cannot match.
  CefRefPtr<CefXmlReader> reader = CefXmlReader::Create(StreamOf(text), XML_ENCODING_NONE, "x");
  std::string seen;
  if (!reader) return seen;
  while (reader->MoveToNextNode()) {
    seen += reader->GetQualifiedName().ToString() + "=" + reader->GetValue().ToString() + " " +
            reader->GetInnerXml().ToString() + " " + reader->GetOuterXml().ToString() + "\n";
  }
  CefRefPtr<CefXmlObject> root = new CefXmlObject("root");
  // The same text loaded as a tree adds the value of each top-level child, and nothing when the
  // load fails.
  if (root->Load(StreamOf(text), XML_ENCODING_NONE, "x", nullptr)) {
    CefXmlObject::ObjectVector children;
    root->GetChildren(children);
    for (const auto& child : children) seen += child->GetValue().ToString() + "\n";
  }
  return seen;
}

TEST(CefXmlReaderTest, NeverLoadsExternalEntitiesOrDocuments) {
  lwv_test::ScopedTempDir dir;
  const std::string secret = dir.Join("secret.txt");
  const std::string dtd = dir.Join("ext.dtd");
  ASSERT_TRUE(lwv_test::WriteTextFile(secret, "SECRET-CONTENT"));
  ASSERT_TRUE(lwv_test::WriteTextFile(dtd, "<!ENTITY leak SYSTEM \"file://" + secret + "\">"));
  lwv_test::TestHttpServer server;
  ASSERT_TRUE(server.Start());

  // A general entity from a file, a parameter entity pulling in a file that defines one, an
  // external DTD by file, an entity and a DTD by URL on the local server, and an XInclude of the
  // file as text.
  const std::string documents[] = {
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret + "\">]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]><a>&leak;</a>",
      "<!DOCTYPE a SYSTEM \"file://" + dtd + "\"><a>&leak;</a>",
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"" + server.Url("/entity") + "\">]><a>&x;</a>",
      "<!DOCTYPE a SYSTEM \"" + server.Url("/doc.dtd") + "\"><a/>",
      "<a xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"file://" + secret +
          "\" parse=\"text\"/></a>",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    // The file's text must appear in no name, value, markup or tree value.
    EXPECT_EQ(std::string::npos, EverythingReadFrom(document).find("SECRET-CONTENT"));
  }
  // No document made the reader contact the server.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
