/*
 * Reads the shell configuration XML and picks the web application's address for one shell version
 * and channel. SelectWebAppUrl first checks the version and the channel, then ConfigReader walks
 * the document once. The walk checks the UrlSpecs of both known channels but keeps only those of
 * the requested one, and CheckOrder sorts and checks what was kept. The selection then scans the
 * kept specs from the highest oldest version down. ChooseWebAppUrl runs this on the downloaded
 * text and then on the stored text, and GetShellConfigUrl builds the download address from the
 * static-content service and a preference.
 */
#include "shell/cef_objects/shell_configuration.h"

#include <algorithm>
#include <vector>

#include "include/cef_stream.h"
#include "include/wrapper/cef_xml_object.h"
#include "shell/core/host_names.h"
#include "shell/core/logging.h"
#include "shell/core/preference_keys.h"
#include "shell/core/utils.h"

namespace lwv_shell {
namespace cef_objects {
namespace {

constexpr char kConfigTag[] = "SkarnConfig";
constexpr char kUrlSpecTag[] = "UrlSpec";
constexpr char kFallbackUrlTag[] = "FallbackUrl";
constexpr char kUrlTag[] = "Url";
constexpr char kVersionTag[] = "Version";
constexpr char kOldestTag[] = "OldestShellVersion";
constexpr char kNewestTag[] = "NewestShellVersion";

// Where the document lies on the static-content service.
constexpr char kDefaultConfigPath[] = "/skarn/config/shell_config.xml";
constexpr char kInternalConfigFolder[] = "/skarn/internal_config/";

// Logged by ChooseWebAppUrl, followed by the shell version, when a document gave no address.
constexpr char kNoUrlMessage[] =
    "SkarnCefClient parsed shell config but found no url for shell version ";

// The only names accepted for the requested channel and for a UrlSpec's Version. The match is
// exact, so "Release" is unknown.
bool IsKnownChannel(const std::string& channel) {
  return channel == "release" || channel == "canary";
}

// One UrlSpec of the requested channel.
struct UrlSpec {
  std::string url;
  VersionId oldest;
  VersionId newest;  // invalid: no upper bound
};

// Walks the document, collecting its messages. Reject() records the fault
// that ends the walk.
class ConfigReader {
 public:
  explicit ConfigReader(const std::string& channel) : channel_(channel) {}

  // False when the document is rejected; messages() says why.
  bool Read(const char* config_text);

  const std::vector<UrlSpec>& specs() const { return specs_; }
  const std::string& fallback_url() const { return fallback_url_; }
  const std::string& messages() const { return messages_; }

 private:
  // Warnings and the fault all go into one string with no separator between them. It always
  // returns false, so callers can write return Reject(...).
  bool Reject(const std::string& message) {
    messages_ += message;
    return false;
  }
  // Gives e.g. "Child 2 of SkarnConfig (UrlSpec", counting every child of SkarnConfig from 0. The
  // caller adds the closing parenthesis, with or without text before it.
  static std::string ChildLabel(size_t index, const char* tag) {
    return "Child " + std::to_string(index) + " of " + kConfigTag + " (" + tag;
  }

  bool ReadUrlSpec(size_t index, CefRefPtr<CefXmlObject> element);
  bool ReadFallbackUrl(size_t index, CefRefPtr<CefXmlObject> element);
  bool CheckOrder();

  // Only UrlSpecs whose Version equals this are kept, though the others are still checked.
  const std::string channel_;
  // Kept in document order until CheckOrder sorts them by oldest version.
  std::vector<UrlSpec> specs_;
  // Set by each Url child of each FallbackUrl, so the last one read wins. It stays set when a
  // later fault rejects the document, and SelectWebAppUrl returns it then.
  std::string fallback_url_;
  std::string messages_;
};

bool ConfigReader::Read(const char* config_text) {
  // A null text takes the same path as an empty one.
  const std::string text = config_text ? config_text : "";
  CefRefPtr<CefStreamReader> stream =
      CefStreamReader::CreateForData(const_cast<char*>(text.data()), text.size());
  CefRefPtr<CefXmlObject> root = new CefXmlObject("ConfigurationFile");
  CefString load_error;
  if (!stream || !root->Load(stream, XML_ENCODING_ASCII, "dummy", &load_error)) {
    return Reject(load_error.ToString());
  }
  // Only the first SkarnConfig child of the loaded root is read.
  CefRefPtr<CefXmlObject> config = root->FindChild(kConfigTag);
  if (!config) return Reject(std::string("Top-level tag must be ") + kConfigTag);

  CefXmlObject::ObjectVector children;
  config->GetChildren(children);
  // Children are handled in document order and the first fault ends the walk, so a FallbackUrl
  // placed after a faulty UrlSpec is never read.
  for (size_t i = 0; i < children.size(); ++i) {
    const std::string name = children[i]->GetName().ToString();
    if (name == kUrlSpecTag) {
      if (!ReadUrlSpec(i, children[i])) return false;
    } else if (name == kFallbackUrlTag) {
      if (!ReadFallbackUrl(i, children[i])) return false;
    } else {
      messages_ += "[Warning] Child " + std::to_string(i) + " of " + kConfigTag +
                   " has unexpected name '" + name + "'";
    }
  }
  // Counts only the requested channel's specs: a document with canary entries alone is rejected
  // for "release", even when its fallback was read.
  if (specs_.empty()) return Reject("At least one UrlSpec for a release must be provided.");
  return CheckOrder();
}

bool ConfigReader::ReadUrlSpec(size_t index, CefRefPtr<CefXmlObject> element) {
  const std::string label = ChildLabel(index, kUrlSpecTag) + ")";
  std::string url, version, oldest_text, newest_text;
  bool has_version = false;
  CefXmlObject::ObjectVector children;
  element->GetChildren(children);
  // For a repeated child, the last value wins.
  for (const CefRefPtr<CefXmlObject>& child : children) {
    const std::string name = child->GetName().ToString();
    const std::string value = child->GetValue().ToString();
    if (name == kUrlTag) {
      url = value;
    } else if (name == kOldestTag) {
      oldest_text = value;
    } else if (name == kNewestTag) {
      newest_text = value;
    } else if (name == kVersionTag) {
      // An unknown channel drops the whole entry at once, without checking its other children,
      // including those after the Version element.
      if (!IsKnownChannel(value)) {
        messages_ += "[Warning] " + label + " has unrecognized webapp version '" + value +
                     "';skipping this entry.";
        return true;
      }
      version = value;
      has_version = true;
    } else {
      messages_ += "[Warning] " + label + " has child with unexpected name '" + name + "'";
    }
  }
  // An empty value counts as missing, and Version must have been seen with a known channel.
  if (url.empty() || oldest_text.empty() || !has_version) {
    return Reject(label + " needs to have all of the following children: " + kUrlTag + ", " +
                  kVersionTag + ", and " + kOldestTag);
  }
  UrlSpec spec;
  spec.url = url;
  if (!ParseVersionId(&spec.oldest, oldest_text.c_str())) {
    return Reject(label + " uses invalid version id " + oldest_text);
  }
  // NewestShellVersion is optional: when absent, spec.newest stays invalid, meaning no upper
  // bound.
  if (!newest_text.empty() && !ParseVersionId(&spec.newest, newest_text.c_str())) {
    return Reject(label + " uses invalid version id " + newest_text);
  }
  if (spec.newest < spec.oldest) {
    return Reject(label + " has an invalid version id range " + oldest_text + " to " +
                  newest_text);
  }
  // A faulty entry of the other channel still rejects the document above, but only this channel's
  // entries are kept.
  if (version == channel_) specs_.push_back(spec);
  return true;
}

bool ConfigReader::ReadFallbackUrl(size_t index, CefRefPtr<CefXmlObject> element) {
  CefXmlObject::ObjectVector children;
  element->GetChildren(children);
  for (const CefRefPtr<CefXmlObject>& child : children) {
    const std::string name = child->GetName().ToString();
    if (name == kUrlTag) {
      fallback_url_ = child->GetValue().ToString();
    } else {
      messages_ += "[Warning] " + ChildLabel(index, kFallbackUrlTag) +
                   ") has child with unexpected name '" + name + "'";
    }
  }
  // The test reads the member, so a FallbackUrl without a Url passes when an earlier FallbackUrl
  // already set an address.
  if (fallback_url_.empty()) {
    // Written without its closing ')', as searches of existing logs expect.
    return Reject(ChildLabel(index, kFallbackUrlTag) + " needs to specify a URL.");
  }
  return true;
}

// The specs, sorted by their oldest version, must not overlap, and only
// the last may be open-ended.
bool ConfigReader::CheckOrder() {
  // Every oldest is valid here because its parse succeeded. stable_sort keeps document order among
  // specs with the same oldest version.
  std::stable_sort(specs_.begin(), specs_.end(), [](const UrlSpec& a, const UrlSpec& b) {
    return a.oldest < b.oldest;
  });
  for (size_t i = 0; i < specs_.size(); ++i) {
    // This runs before the overlap test for i + 1, so the specs_[i].newest read there is always
    // valid.
    if (i + 1 < specs_.size() && !specs_[i].newest.valid) {
      return Reject("The release at " + specs_[i].url +
                    " has no upper version bound, but is not the most recent release");
    }
    if (i > 0 && specs_[i].oldest < specs_[i - 1].newest) {
      return Reject("There is overlap between the version intervals for release urls " +
                    specs_[i - 1].url + " and " + specs_[i].url);
    }
  }
  return true;
}

int Compare(const VersionId& a, const VersionId& b) {
  for (int i = 0; i < 4; ++i) {
    if (a.parts[i] != b.parts[i]) return a.parts[i] < b.parts[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace

// Two invalid ids are not equal, so == does not hold for an invalid id against itself.
bool operator==(const VersionId& a, const VersionId& b) {
  return a.valid && b.valid && Compare(a, b) == 0;
}

bool operator<(const VersionId& a, const VersionId& b) {
  return a.valid && b.valid && Compare(a, b) < 0;
}

// With an invalid side, both a <= b and b < a are false, so <= is not the negation of the reversed
// <.
bool operator<=(const VersionId& a, const VersionId& b) {
  return a.valid && b.valid && Compare(a, b) <= 0;
}

bool ParseVersionId(VersionId* out, const char* text) {
  if (!out) return false;
  out->valid = false;
  if (!text) return false;
  VersionId id;
  int part = 0;
  uint64_t value = 0;
  bool has_digit = false;
  // The terminating NUL is handled inside the loop like a dot, so the last number is stored by the
  // same code.
  for (const char* p = text;; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (core::IsAsciiDigit(c)) {
      value = value * 10 + (c - '0');
      // Checked after every digit, so value never exceeds 10 * UINT32_MAX + 9, which fits in 64
      // bits. Leading zeros are accepted: "007" reads as 7.
      if (value > UINT32_MAX) return false;
      has_digit = true;
    } else if ((c == '.' || c == '\0') && has_digit) {
      // A fifth number is refused when it ends: "1.2.3.4.5" fails at its NUL, before anything is
      // stored.
      if (part == 4) return false;
      id.parts[part++] = static_cast<uint32_t>(value);
      if (c == '\0') break;
      value = 0;
      has_digit = false;
    } else {
      return false;
    }
  }
  // Fewer than four numbers, e.g. "14.0.2", end here with out->valid still false.
  if (part != 4) return false;
  id.valid = true;
  *out = id;
  return true;
}

std::string SelectWebAppUrl(const char* config_text, const char* shell_version,
                            const char* channel, bool* accepted) {
  if (accepted) *accepted = false;
  VersionId version;
  // The version and the channel are checked before the document, so either fault gives "" even
  // when the document has a fallback.
  if (!ParseVersionId(&version, shell_version)) {
    LOG(ERROR) << "Invalid shell version string detected " << (shell_version ? shell_version : "");
    return "";
  }
  if (!channel || !IsKnownChannel(channel)) {
    LOG(ERROR) << "Invalid webapp version specified: " << (channel ? channel : "<empty>");
    return "";
  }
  ConfigReader reader(channel);
  // On a fault, the fallback read so far is returned (possibly ""), and accepted stays false.
  if (!reader.Read(config_text)) {
    LOG(ERROR) << "Error parsing config XML: " << reader.messages();
    return reader.fallback_url();
  }
  // The document counts as accepted even when no spec matches and it has no fallback, so the
  // result can be "" with accepted true.
  if (accepted) *accepted = true;
  const std::vector<UrlSpec>& specs = reader.specs();
  // The specs are sorted by oldest version, so this reverse scan takes the one with the highest
  // oldest whose range holds the version.
  for (auto spec = specs.rbegin(); spec != specs.rend(); ++spec) {
    if (spec->oldest <= version && (!spec->newest.valid || version <= spec->newest)) {
      return spec->url;
    }
  }
  return reader.fallback_url();
}

std::string GetShellConfigUrl(preferences::PreferenceManagerBase* preferences,
                              core::PlatformUtilsBase* platform) {
  const std::string service = core::GetStaticContentBaseUrl(platform);
  std::string override_name;
  preferences::GetStoredString(preferences, preferences::kSettingsSection,
                               preferences::kConfigUrlOverrideKey, &override_name);
  // The override name is appended as it is stored, without any change.
  return override_name.empty() ? service + kDefaultConfigPath
                               : service + kInternalConfigFolder + override_name;
}

WebAppUrlChoice ChooseWebAppUrl(const std::string& downloaded, const std::string& stored,
                                const std::string& shell_version, const char* channel) {
  WebAppUrlChoice choice;
  if (!downloaded.empty()) {
    LOG(INFO) << "Using shell config file from " << core::kStaticContentDomain;
    bool accepted = false;
    choice.url = SelectWebAppUrl(downloaded.c_str(), shell_version.c_str(), channel, &accepted);
    // An address taken from a rejected document's fallback is used as well, but store_download
    // stays false, so that document is not stored.
    if (!choice.url.empty()) {
      choice.store_download = accepted;
      return choice;
    }
    LOG(ERROR) << kNoUrlMessage << shell_version;
  }
  if (stored.empty()) {
    // This generic message appears only when nothing was downloaded, because a download that gave
    // no address was already logged above.
    if (downloaded.empty()) LOG(ERROR) << "SkarnCefClient failed to process a shell config.";
    return choice;
  }
  LOG(INFO) << "Using shell config file from preferences";
  // Passes no accepted flag, so store_download stays false whatever the stored copy holds.
  choice.url = SelectWebAppUrl(stored.c_str(), shell_version.c_str(), channel);
  if (choice.url.empty()) LOG(ERROR) << kNoUrlMessage << shell_version;
  return choice;
}

}  // namespace cef_objects
}  // namespace lwv_shell
