#include "runtime/drag_data_impl.h"

namespace cef_runtime {

namespace {

class DragDataImpl : public CefDragData {
 public:
  explicit DragDataImpl(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  bool IsFile() override { return !paths_.empty(); }
  bool GetFilePaths(std::vector<CefString>& paths) override {
    paths.clear();
    for (const std::string& path : paths_) paths.push_back(path);
    return !paths_.empty();
  }

 private:
  const std::vector<std::string> paths_;
  IMPLEMENT_REFCOUNTING(DragDataImpl);
};

}  // namespace

CefRefPtr<CefDragData> CreateDragData(const std::vector<std::string>& file_paths) {
  return new DragDataImpl(file_paths);
}

}  // namespace cef_runtime
