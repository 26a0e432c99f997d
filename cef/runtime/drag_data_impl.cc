/*
 * Converts between the engine's DragInput and a CefDragData holding file paths, one link and
 * fragment text. CreateDragData fills a DragDataImpl through its own setters and DragInputOf reads
 * it back through the getters. A round trip therefore keeps every path and the text but only the
 * first link, and it never carries allowed_operations. Each Is* query reports whether that part is
 * non-empty.
 */
#include "runtime/drag_data_impl.h"

#include <string>
#include <utility>
#include <vector>

namespace cef_runtime {

namespace {

class DragDataImpl : public CefDragData {
 public:
  bool IsFile() override { return !paths_.empty(); }
  bool IsLink() override { return !link_.empty(); }
  bool IsFragment() override { return !text_.empty(); }
  bool GetFilePaths(std::vector<CefString>& paths) override {
    paths.clear();
    // The out vector is cleared first, so it holds only this drag's paths; the result is false
    // when there are none.
    for (const std::string& path : paths_) paths.push_back(path);
    return !paths_.empty();
  }
  CefString GetLinkURL() override { return link_; }
  CefString GetFragmentText() override { return text_; }
  // The display name is dropped; only the path is kept.
  void AddFile(const CefString& path, const CefString& /*display_name*/) override {
    paths_.push_back(path.ToString());
  }
  void SetLinkURL(const CefString& url) override { link_ = url.ToString(); }
  void SetFragmentText(const CefString& text) override { text_ = text.ToString(); }

 private:
  std::vector<std::string> paths_;
  std::string link_;
  std::string text_;
  IMPLEMENT_REFCOUNTING(DragDataImpl);
};

}  // namespace

CefRefPtr<CefDragData> CreateDragData(const DragInput& input) {
  CefRefPtr<CefDragData> data = new DragDataImpl();
  for (const std::string& path : input.file_paths) data->AddFile(path, CefString());
  if (!input.links.empty()) data->SetLinkURL(input.links.front());
  // The text is set even when empty, which leaves IsFragment false.
  data->SetFragmentText(input.text);
  return data;
}

DragInput DragInputOf(CefRefPtr<CefDragData> data) {
  DragInput input;
  // A null drag gives an empty input, as if nothing were dragged.
  if (!data) return input;
  std::vector<CefString> paths;
  data->GetFilePaths(paths);
  for (const CefString& path : paths) input.file_paths.push_back(path.ToString());
  const std::string link = data->GetLinkURL().ToString();
  // An empty link is not added, so links stays empty rather than holding "".
  if (!link.empty()) input.links.push_back(link);
  input.text = data->GetFragmentText().ToString();
  return input;
}

}  // namespace cef_runtime

// The public factory returns an empty drag data that the embedder fills through the setters.
CefRefPtr<CefDragData> CefDragData::Create() {
  return cef_runtime::CreateDragData(cef_runtime::DragInput());
}
