// What is being dragged over a browser.

#ifndef CEF_INCLUDE_CEF_DRAG_DATA_H_
#define CEF_INCLUDE_CEF_DRAG_DATA_H_

#include <vector>

#include "include/cef_base.h"

class CefDragData : public virtual CefBaseRefCounted {
 public:
  // Whether files are dragged.
  virtual bool IsFile() = 0;

  // The full paths of the dragged files, in drag order; false when there
  // are none.
  virtual bool GetFilePaths(std::vector<CefString>& paths) = 0;
};

#endif  // CEF_INCLUDE_CEF_DRAG_DATA_H_
