// CefParseURL and CefURIDecode over the canonicalizer, and their C forms.

#include "include/cef_parser.h"

#include "include/capi/cef_parser_capi.h"
#include "include/internal/cef_string_userfree.h"
#include "runtime/url_canon.h"

namespace {

// The string fields of cef_urlparts_t, in declaration order.
struct FieldList {
  // Lists the ten string fields in declaration order, so clearing and copying walk the same set; a
  // field added to the structure but not here would be neither cleared nor copied.
  explicit FieldList(cef_urlparts_t* p)
      : fields{&p->spec, &p->scheme,   &p->username, &p->password, &p->host,
               &p->port, &p->origin,   &p->path,     &p->query,    &p->fragment} {}
  cef_string_t* fields[10];
};

void ClearParts(cef_urlparts_t* parts) {
  for (cef_string_t* field : FieldList(parts).fields) CefString(field).clear();
}

// Writes into a string structure owned by the caller.
void SetField(cef_string_t* field, const std::string& value) { CefString(field).FromString(value); }

// Clears every field first, so a failed canonicalization leaves the caller with ten empty strings
// rather than what they held before.
bool ParseInto(const std::string& url, cef_urlparts_t* parts) {
  ClearParts(parts);
  cef_runtime::CanonicalUrl canonical;
  if (!cef_runtime::CanonicalizeUrl(url, &canonical)) return false;
  SetField(&parts->spec, canonical.spec);
  SetField(&parts->scheme, canonical.scheme);
  SetField(&parts->username, canonical.username);
  SetField(&parts->password, canonical.password);
  SetField(&parts->host, canonical.host);
  SetField(&parts->port, canonical.port);
  SetField(&parts->origin, canonical.origin);
  SetField(&parts->path, canonical.path);
  SetField(&parts->query, canonical.query);
  SetField(&parts->fragment, canonical.fragment);
  return true;
}

// With convert_to_utf8, a result that is not valid UTF-8 is refused and the input comes back
// undecoded: where the rules unescape "%FF" to the lone byte 0xFF, which is not UTF-8, "%FF" is
// returned. Without it, the unescaped bytes are returned whatever they are.
std::string Decode(const std::string& text, bool convert_to_utf8, int rules) {
  std::string decoded = cef_runtime::UnescapeUrlComponent(text, rules);
  if (convert_to_utf8 && !cef_runtime::IsValidUtf8(decoded)) return text;
  return decoded;
}

}  // namespace

// Zero-initialised, so every string starts empty and owns nothing.
CefURLParts::CefURLParts() : cef_urlparts_t{} {}

// Starts zeroed before assigning, since assignment overwrites fields that must already be valid
// strings.
CefURLParts::CefURLParts(const CefURLParts& other) : cef_urlparts_t{} { *this = other; }

CefURLParts& CefURLParts::operator=(const CefURLParts& other) {
  if (this == &other) return *this;
  FieldList mine(this);
  // The cast only lets FieldList take the other object's field addresses; those fields are only
  // read.
  FieldList theirs(const_cast<CefURLParts*>(&other));
  for (int i = 0; i < 10; ++i) {
    SetField(mine.fields[i], CefString(theirs.fields[i]).ToString());
  }
  return *this;
}

CefURLParts::~CefURLParts() { Reset(); }

void CefURLParts::Reset() { ClearParts(this); }

bool CefParseURL(const CefString& url, CefURLParts& parts) {
  return ParseInto(url.ToString(), &parts);
}

CefString CefURIDecode(const CefString& text, bool convert_to_utf8,
                       cef_uri_unescape_rule_t unescape_rule) {
  return CefString(Decode(text.ToString(), convert_to_utf8, unescape_rule));
}

// Null for either argument returns 0 with nothing written.
extern "C" int cef_parse_url(const cef_string_t* url, cef_urlparts_t* parts) {
  if (!url || !parts) return 0;
  return ParseInto(CefString(url).ToString(), parts) ? 1 : 0;
}

extern "C" cef_string_userfree_t cef_uridecode(const cef_string_t* text, int convert_to_utf8,
                                               cef_uri_unescape_rule_t unescape_rule) {
  if (!text) return nullptr;
  // Allocated with new, so it must be released by cef_string_userfree_free below, which frees the
  // characters and then deletes the structure.
  cef_string_userfree_t result = new cef_string_t{};
  SetField(result, Decode(CefString(text).ToString(), convert_to_utf8 != 0, unescape_rule));
  return result;
}

extern "C" void cef_string_userfree_free(cef_string_userfree_t str) {
  if (!str) return;
  CefString(str).clear();
  delete str;
}
