// CefXmlObject: a document tree built from CefXmlReader's nodes.

#include "include/wrapper/cef_xml_object.h"

#include <string>

CefXmlObject::CefXmlObject(const CefString& name) : name_(name) {}

// Clear detaches every child before the object goes, so a child still held elsewhere does not
// point back at a freed parent.
CefXmlObject::~CefXmlObject() { Clear(); }

bool CefXmlObject::Load(CefRefPtr<CefStreamReader> stream,
                        CefXmlReader::EncodingType encodingType, const CefString& URI,
                        CefString* loadError) {
  // Whatever the object held before is dropped first; together with the Clear on failure, the
  // object ends up holding the whole document or nothing.
  Clear();
  CefRefPtr<CefXmlReader> reader = CefXmlReader::Create(stream, encodingType, URI);
  if (!reader) {
    if (loadError) *loadError = "Unable to create a reader for the document";
    return false;
  }

  // The open elements; the bottom entry is this object, holding the
  // document's top-level element.
  // Raw pointers: every object below this one is owned by its parent.
  struct Open {
    CefXmlObject* object;
    std::string value;
  };
  std::vector<Open> open;
  open.push_back({this, std::string()});

  while (reader->MoveToNextNode()) {
    switch (reader->GetType()) {
      case XML_NODE_ELEMENT_START: {
        Open& parent = open.back();
        if (!parent.value.empty()) {
          // Markup inside text belongs to the text.
          parent.value += reader->GetOuterXml().ToString();
          if (!reader->IsEmptyElement()) {
            // Reading on to the end node at the same depth skips the element's own nodes, which
            // the outer XML already holds, so they are not added a second time.
            const int depth = reader->GetDepth();
            while (reader->MoveToNextNode() &&
                   !(reader->GetType() == XML_NODE_ELEMENT_END && reader->GetDepth() == depth)) {
            }
          }
          break;
        }
        CefRefPtr<CefXmlObject> child = new CefXmlObject(reader->GetQualifiedName());
        parent.object->AddChild(child);
        // An empty element such as <x/> gives no end node, so pushing it would leave it open and
        // catch its siblings' text.
        if (!reader->IsEmptyElement()) open.push_back({child.get(), std::string()});
        break;
      }
      case XML_NODE_ELEMENT_END:
        // The bottom entry is never popped, so a stray end node cannot close this object itself.
        if (open.size() > 1) {
          // An element's value is set only when it closes, after all its text has gathered.
          open.back().object->value_ = open.back().value;
          open.pop_back();
        }
        break;
      case XML_NODE_TEXT:
      case XML_NODE_CDATA:
        open.back().value += reader->GetValue().ToString();
        break;
      case XML_NODE_ENTITY_REFERENCE:
        // Entity references are kept as written, "&name;", not expanded.
        open.back().value += "&" + reader->GetQualifiedName().ToString() + ";";
        break;
      default:
        break;
    }
    // Reading stops at the first error.
    if (reader->HasError()) break;
  }

  const bool ok = !reader->HasError();
  if (!ok && loadError) *loadError = reader->GetError();
  reader->Close();
  if (!ok) Clear();
  return ok;
}

void CefXmlObject::Clear() {
  for (const CefRefPtr<CefXmlObject>& child : children_) child->parent_ = nullptr;
  children_.clear();
  value_.clear();
}

CefString CefXmlObject::GetName() { return name_; }

bool CefXmlObject::HasParent() { return parent_ != nullptr; }

CefRefPtr<CefXmlObject> CefXmlObject::GetParent() { return parent_; }

bool CefXmlObject::HasValue() { return !value_.empty(); }

CefString CefXmlObject::GetValue() { return value_; }

bool CefXmlObject::HasChildren() { return !children_.empty(); }

size_t CefXmlObject::GetChildCount() { return children_.size(); }

size_t CefXmlObject::GetChildren(ObjectVector& children) {
  // The caller's vector is replaced, whereas FindChildren appends to it and counts only its own
  // matches.
  children = children_;
  return children_.size();
}

bool CefXmlObject::AddChild(CefRefPtr<CefXmlObject> child) {
  // Null, the object itself and a child that already has a parent are refused, so each object has
  // at most one parent.
  if (!child || child.get() == this || child->parent_) return false;
  child->parent_ = this;
  children_.push_back(child);
  return true;
}

CefRefPtr<CefXmlObject> CefXmlObject::FindChild(const CefString& name) {
  for (const CefRefPtr<CefXmlObject>& child : children_) {
    // The first child whose name matches exactly; nullptr when none does.
    if (child->name_ == name) return child;
  }
  return nullptr;
}

size_t CefXmlObject::FindChildren(const CefString& name, ObjectVector& children) {
  size_t found = 0;
  for (const CefRefPtr<CefXmlObject>& child : children_) {
    if (child->name_ == name) {
      children.push_back(child);
      ++found;
    }
  }
  return found;
}
