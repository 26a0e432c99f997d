// A forward-only reader of XML documents (the libxml2 text reader).
//
//   CefRefPtr<CefXmlReader> reader = CefXmlReader::Create(
//       stream, XML_ENCODING_NONE, "file.xml");
//   while (reader->MoveToNextNode()) {
//     if (reader->GetType() == XML_NODE_ELEMENT_START) ...
//   }
//   if (reader->HasError()) ... reader->GetError() ...
//
// A reader is used by one thread at a time. External entities and network
// access are never loaded.

#ifndef CEF_INCLUDE_CEF_XML_READER_H_
#define CEF_INCLUDE_CEF_XML_READER_H_

#include <cstddef>

#include "include/cef_base.h"
#include "include/cef_stream.h"

// The encoding of the input. NONE detects it from the document.
typedef enum {
  XML_ENCODING_NONE = 0,
  XML_ENCODING_UTF8,
  XML_ENCODING_UTF16LE,
  XML_ENCODING_UTF16BE,
  XML_ENCODING_ASCII,
} cef_xml_encoding_type_t;

// The kind of the node the reader stands on.
typedef enum {
  XML_NODE_UNSUPPORTED = 0,
  XML_NODE_PROCESSING_INSTRUCTION,
  XML_NODE_DOCUMENT_TYPE,
  XML_NODE_ELEMENT_START,
  XML_NODE_ELEMENT_END,
  XML_NODE_ATTRIBUTE,
  XML_NODE_TEXT,
  XML_NODE_CDATA,
  XML_NODE_ENTITY_REFERENCE,
  XML_NODE_WHITESPACE,
  XML_NODE_COMMENT,
} cef_xml_node_type_t;

class CefXmlReader : public virtual CefBaseRefCounted {
 public:
  typedef cef_xml_encoding_type_t EncodingType;
  typedef cef_xml_node_type_t NodeType;

  // A reader over `stream`; `URI` is the document's base address (used in
  // messages only). Null for a null stream or when the reader cannot start.
  static CefRefPtr<CefXmlReader> Create(CefRefPtr<CefStreamReader> stream,
                                        EncodingType encodingType,
                                        const CefString& URI);

  // Advances to the next node in document order. False at the end of the
  // document or on an error (see HasError).
  virtual bool MoveToNextNode() = 0;

  // Releases the document and the stream; further calls find nothing.
  // True when the reader was open.
  virtual bool Close() = 0;

  // True once a parse error has occurred; GetError gives the messages, one
  // per line, each with the line of the document it refers to.
  virtual bool HasError() = 0;
  virtual CefString GetError() = 0;

  // The current node. Names are empty and GetDepth -1 before the first
  // MoveToNextNode.
  virtual NodeType GetType() = 0;
  virtual int GetDepth() = 0;
  virtual CefString GetLocalName() = 0;
  virtual CefString GetQualifiedName() = 0;

  // True for an element written as <a/>.
  virtual bool IsEmptyElement() = 0;

  // The text of a text, CDATA, whitespace, comment or attribute node.
  virtual bool HasValue() = 0;
  virtual CefString GetValue() = 0;

  // Attributes of an element node.
  virtual bool HasAttributes() = 0;
  virtual size_t GetAttributeCount() = 0;
  virtual CefString GetAttribute(int index) = 0;
  virtual CefString GetAttribute(const CefString& qualifiedName) = 0;

  // The markup of the current node's content, and of the node with it.
  virtual CefString GetInnerXml() = 0;
  virtual CefString GetOuterXml() = 0;

  // The line of the document the current node is on.
  virtual int GetLineNumber() = 0;

  // Steps through the attributes of the current element; the reader then
  // stands on attribute nodes until MoveToCarryingElement.
  virtual bool MoveToFirstAttribute() = 0;
  virtual bool MoveToNextAttribute() = 0;
  virtual bool MoveToCarryingElement() = 0;
};

#endif  // CEF_INCLUDE_CEF_XML_READER_H_
