// CefXmlReader over libxml2's text reader.

#include "include/cef_xml_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <climits>
#include <mutex>
#include <string>

namespace {

// Maps the requested encoding to a libxml2 encoding name. XML_ENCODING_NONE gives null, which
// leaves libxml2 to detect the encoding from the document itself.
const char* EncodingName(cef_xml_encoding_type_t type) {
  switch (type) {
    case XML_ENCODING_UTF8: return "UTF-8";
    case XML_ENCODING_UTF16LE: return "UTF-16LE";
    case XML_ENCODING_UTF16BE: return "UTF-16BE";
    case XML_ENCODING_ASCII: return "ASCII";
    case XML_ENCODING_NONE: break;
  }
  return nullptr;
}

// Translates libxml2's reader node types. Both whitespace kinds become XML_NODE_WHITESPACE, and
// any type not listed here becomes XML_NODE_UNSUPPORTED.
cef_xml_node_type_t NodeTypeOf(int libxml_type) {
  switch (libxml_type) {
    case XML_READER_TYPE_PROCESSING_INSTRUCTION: return XML_NODE_PROCESSING_INSTRUCTION;
    case XML_READER_TYPE_DOCUMENT_TYPE: return XML_NODE_DOCUMENT_TYPE;
    case XML_READER_TYPE_ELEMENT: return XML_NODE_ELEMENT_START;
    case XML_READER_TYPE_END_ELEMENT: return XML_NODE_ELEMENT_END;
    case XML_READER_TYPE_ATTRIBUTE: return XML_NODE_ATTRIBUTE;
    case XML_READER_TYPE_TEXT: return XML_NODE_TEXT;
    case XML_READER_TYPE_CDATA: return XML_NODE_CDATA;
    case XML_READER_TYPE_ENTITY_REFERENCE: return XML_NODE_ENTITY_REFERENCE;
    case XML_READER_TYPE_WHITESPACE:
    case XML_READER_TYPE_SIGNIFICANT_WHITESPACE: return XML_NODE_WHITESPACE;
    case XML_READER_TYPE_COMMENT: return XML_NODE_COMMENT;
    default: return XML_NODE_UNSUPPORTED;
  }
}

// A libxml2 string that the caller owns.
CefString TakeXmlString(xmlChar* text) {
  if (!text) return CefString();
  // The text is copied before xmlFree releases it. A null pointer yields an empty string instead.
  CefString result(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return result;
}

// Strings the reader owns are copied at once and never freed here.
CefString ConstXmlString(const xmlChar* text) {
  return text ? CefString(reinterpret_cast<const char*>(text)) : CefString();
}

// The input callback for libxml2: context is the raw CefStreamReader, read in single bytes up to
// length. A result of 0 tells libxml2 the input has ended.
int ReadFromStream(void* context, char* buffer, int length) {
  if (length <= 0) return 0;
  return static_cast<int>(static_cast<CefStreamReader*>(context)->Read(buffer, 1, length));
}

// Nothing to close here: the stream stays referenced by stream_ until Close drops it.
int CloseStream(void*) { return 0; }

class XmlReaderImpl : public CefXmlReader {
 public:
  explicit XmlReaderImpl(CefRefPtr<CefStreamReader> stream) : stream_(stream) {}
  ~XmlReaderImpl() override { Close(); }

  // Must run once before the other methods. While reader_ is null, every accessor returns its
  // empty default (-1, false or an empty string). An empty uri is passed as null. XML_PARSE_NONET
  // keeps libxml2 from fetching resources over the network.
  bool Start(EncodingType encoding, const std::string& uri) {
    reader_ = xmlReaderForIO(ReadFromStream, CloseStream, stream_.get(),
                             uri.empty() ? nullptr : uri.c_str(), EncodingName(encoding),
                             XML_PARSE_NONET);
    if (!reader_) return false;
    // Errors go to OnError with this object as context, so this must outlive reader_; Close and
    // the destructor free reader_ first.
    xmlTextReaderSetStructuredErrorHandler(reader_, OnError, this);
    return true;
  }

  bool MoveToNextNode() override {
    if (!reader_) return false;
    // xmlTextReaderRead gives 1 for a node, 0 at the end and a negative value on failure. The
    // generic text is only used when OnError has not already recorded a detailed message.
    int result = xmlTextReaderRead(reader_);
    if (result < 0 && error_.empty()) error_ = "The document could not be read";
    return result == 1;
  }

  bool Close() override {
    // A second call, including the one from the destructor after an explicit Close, returns false
    // and does nothing.
    if (!reader_) return false;
    // Freed before stream_ is dropped, because reader_ reads through the stream's raw pointer.
    xmlFreeTextReader(reader_);
    reader_ = nullptr;
    stream_ = nullptr;
    return true;
  }

  bool HasError() override { return !error_.empty(); }
  CefString GetError() override { return CefString(error_); }

  NodeType GetType() override {
    return reader_ ? NodeTypeOf(xmlTextReaderNodeType(reader_)) : XML_NODE_UNSUPPORTED;
  }
  int GetDepth() override { return reader_ ? xmlTextReaderDepth(reader_) : -1; }
  CefString GetLocalName() override {
    return reader_ ? ConstXmlString(xmlTextReaderConstLocalName(reader_)) : CefString();
  }
  CefString GetQualifiedName() override {
    return reader_ ? ConstXmlString(xmlTextReaderConstName(reader_)) : CefString();
  }
  bool IsEmptyElement() override { return reader_ && xmlTextReaderIsEmptyElement(reader_) == 1; }
  bool HasValue() override { return reader_ && xmlTextReaderHasValue(reader_) == 1; }
  CefString GetValue() override {
    return reader_ ? ConstXmlString(xmlTextReaderConstValue(reader_)) : CefString();
  }
  bool HasAttributes() override { return reader_ && xmlTextReaderHasAttributes(reader_) == 1; }
  size_t GetAttributeCount() override {
    // A negative error result from libxml2 is turned into a count of 0.
    int count = reader_ ? xmlTextReaderAttributeCount(reader_) : 0;
    return count > 0 ? static_cast<size_t>(count) : 0;
  }
  CefString GetAttribute(int index) override {
    // Attribute values come back as new allocations, which TakeXmlString copies and then frees.
    return reader_ ? TakeXmlString(xmlTextReaderGetAttributeNo(reader_, index)) : CefString();
  }
  CefString GetAttribute(const CefString& qualifiedName) override {
    if (!reader_) return CefString();
    return TakeXmlString(xmlTextReaderGetAttribute(
        reader_, reinterpret_cast<const xmlChar*>(qualifiedName.c_str())));
  }
  CefString GetInnerXml() override {
    // The serialized inner and outer XML are also fresh allocations owned by the caller, hence
    // TakeXmlString.
    return reader_ ? TakeXmlString(xmlTextReaderReadInnerXml(reader_)) : CefString();
  }
  CefString GetOuterXml() override {
    return reader_ ? TakeXmlString(xmlTextReaderReadOuterXml(reader_)) : CefString();
  }
  int GetLineNumber() override { return reader_ ? xmlTextReaderGetParserLineNumber(reader_) : -1; }
  bool MoveToFirstAttribute() override {
    return reader_ && xmlTextReaderMoveToFirstAttribute(reader_) == 1;
  }
  bool MoveToNextAttribute() override {
    return reader_ && xmlTextReaderMoveToNextAttribute(reader_) == 1;
  }
  bool MoveToCarryingElement() override {
    return reader_ && xmlTextReaderMoveToElement(reader_) == 1;
  }

 private:
  static void OnError(void* self, xmlErrorPtr error) {
    // Warnings rank below XML_ERR_ERROR and are ignored.
    if (!error || error->level < XML_ERR_ERROR) return;
    std::string message = error->message ? error->message : "unknown error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
      message.pop_back();
    }
    std::string& text = static_cast<XmlReaderImpl*>(self)->error_;
    if (!text.empty()) text += "\n";
    text += "Line " + std::to_string(error->line) + ": " + message;
  }

  // Holds a reference so the stream outlives every read made through reader_.
  CefRefPtr<CefStreamReader> stream_;
  xmlTextReaderPtr reader_ = nullptr;
  std::string error_;

  IMPLEMENT_REFCOUNTING(XmlReaderImpl);
};

}  // namespace

CefRefPtr<CefXmlReader> CefXmlReader::Create(CefRefPtr<CefStreamReader> stream,
                                             EncodingType encodingType, const CefString& URI) {
  if (!stream) return nullptr;
  // xmlInitParser runs exactly once per process, even when the first calls race, and before any
  // reader is created.
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  CefRefPtr<XmlReaderImpl> reader = new XmlReaderImpl(stream);
  // On failure the only reference is dropped here, and the destructor's Close returns false
  // without touching libxml2.
  if (!reader->Start(encodingType, URI.ToString())) return nullptr;
  return reader;
}
