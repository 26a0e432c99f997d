// An XML document held as a tree of objects, for small documents such as
// configuration files.
//
//   CefRefPtr<CefXmlObject> root = new CefXmlObject("ConfigurationFile");
//   CefString error;
//   if (root->Load(stream, XML_ENCODING_NONE, "config.xml", &error)) {
//     CefRefPtr<CefXmlObject> config = root->FindChild("Config");
//     CefXmlObject::ObjectVector children;
//     config->GetChildren(children);
//   }
//
// What the tree keeps:
// - Elements become objects named by their qualified name ("ns:name");
//   the document's top-level element is a child of the loading object.
// - An element's value is the concatenation of its text and CDATA content,
//   taken whole (surrounding blanks included). Whitespace-only content
//   between elements, comments, processing instructions and the document
//   type are dropped; attributes are not kept.
// - An element that follows text inside its parent is part of the parent's
//   value (as its markup) rather than a child.
// - Entity references other than the predefined ones are kept as "&name;".
//
// An object tree is used by one thread at a time.

#ifndef CEF_INCLUDE_WRAPPER_CEF_XML_OBJECT_H_
#define CEF_INCLUDE_WRAPPER_CEF_XML_OBJECT_H_

#include <cstddef>
#include <vector>

#include "include/cef_base.h"
#include "include/cef_stream.h"
#include "include/cef_xml_reader.h"

class CefXmlObject : public CefBaseRefCounted {
 public:
  typedef std::vector<CefRefPtr<CefXmlObject>> ObjectVector;

  // An empty object named `name`.
  explicit CefXmlObject(const CefString& name);

  CefXmlObject(const CefXmlObject&) = delete;
  CefXmlObject& operator=(const CefXmlObject&) = delete;

  // Replaces this object's value and children with the document read from
  // `stream`. On failure returns false, leaves the object empty and, when
  // `loadError` is given, stores the reader's message in it.
  bool Load(CefRefPtr<CefStreamReader> stream,
            CefXmlReader::EncodingType encodingType,
            const CefString& URI,
            CefString* loadError);

  // Removes the value and every child.
  void Clear();

  CefString GetName();

  // The parent object, null for a root.
  bool HasParent();
  CefRefPtr<CefXmlObject> GetParent();

  bool HasValue();
  CefString GetValue();

  bool HasChildren();
  size_t GetChildCount();

  // Replaces `children` with this object's children in document order;
  // returns how many there are.
  size_t GetChildren(ObjectVector& children);

  // Appends `child`, which must not have a parent yet. False for null, a
  // child that already has a parent, or this object itself.
  bool AddChild(CefRefPtr<CefXmlObject> child);

  // The first child named `name` (compared exactly), or null.
  CefRefPtr<CefXmlObject> FindChild(const CefString& name);

  // Appends every child named `name` to `children`; returns how many.
  size_t FindChildren(const CefString& name, ObjectVector& children);

 private:
  ~CefXmlObject() override;

  CefString name_;
  CefXmlObject* parent_ = nullptr;  // not owned: parents own their children
  CefString value_;
  ObjectVector children_;

  IMPLEMENT_REFCOUNTING(CefXmlObject);
};

#endif  // CEF_INCLUDE_WRAPPER_CEF_XML_OBJECT_H_
