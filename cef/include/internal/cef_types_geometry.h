// Rectangles, sizes and points, in pixels.

#ifndef CEF_INCLUDE_INTERNAL_CEF_TYPES_GEOMETRY_H_
#define CEF_INCLUDE_INTERNAL_CEF_TYPES_GEOMETRY_H_

// CefRect::IsEmpty treats a rectangle as empty when width or height is zero or negative, e.g. 10
// by 0.
typedef struct _cef_rect_t {
  int x;
  int y;
  int width;
  int height;
} cef_rect_t;

// CefSize::IsEmpty applies the same rule.
typedef struct _cef_size_t {
  int width;
  int height;
} cef_size_t;

typedef struct _cef_point_t {
  int x;
  int y;
} cef_point_t;

#endif  // CEF_INCLUDE_INTERNAL_CEF_TYPES_GEOMETRY_H_
