// What is being dragged over a browser.

#ifndef CEF_INCLUDE_CEF_DRAG_DATA_H_
#define CEF_INCLUDE_CEF_DRAG_DATA_H_

#include <vector>

#include "include/cef_base.h"

class CefDragData : public virtual CefBaseRefCounted {
 public:
  // Empty drag data, to fill for CefBrowserHost::DragTargetDragEnter. Any
  // thread; one thread at a time uses an object.
  static CefRefPtr<CefDragData> Create();

  // Whether files are dragged.
  virtual bool IsFile() = 0;
  // Whether a link is dragged (GetLinkURL).
  virtual bool IsLink() = 0;
  // Whether text is dragged (GetFragmentText).
  virtual bool IsFragment() = 0;

  // The full paths of the dragged files, in drag order; false when there
  // are none.
  virtual bool GetFilePaths(std::vector<CefString>& paths) = 0;
  virtual CefString GetLinkURL() = 0;
  virtual CefString GetFragmentText() = 0;

  // Adds a file by its full path (`display_name` is not kept).
  virtual void AddFile(const CefString& path, const CefString& display_name) = 0;
  virtual void SetLinkURL(const CefString& url) = 0;
  virtual void SetFragmentText(const CefString& text) = 0;
};

#endif  // CEF_INCLUDE_CEF_DRAG_DATA_H_
