// Basic enumerations and settings structures of the browser layer.

#ifndef CEF_INCLUDE_INTERNAL_CEF_TYPES_H_
#define CEF_INCLUDE_INTERNAL_CEF_TYPES_H_

#include <cstddef>
#include <cstdint>

#include "include/internal/cef_string.h"
#include "include/internal/cef_types_geometry.h"
#include "include/internal/cef_types_linux.h"

// The layer's named threads. Tasks are posted to them with CefPostTask.
typedef enum {
  // The thread that runs the message loop: the thread that called
  // CefInitialize and then runs cef_run_message_loop (the main thread).
  TID_UI,

  // Blocking file work the user is waiting for (file reads of responses).
  TID_FILE_USER_BLOCKING,

  // Launches child processes; the child-launch hook of the browser-process
  // handler runs here.
  TID_PROCESS_LAUNCHER,

  // Network and resource-request work.
  TID_IO,

  // The renderer's main thread. The renderer side runs in this process, so
  // this is a layer thread of the browser process.
  TID_RENDERER,
} cef_thread_id_t;

// The two sides of process messaging.
typedef enum {
  PID_BROWSER,
  PID_RENDERER,
} cef_process_id_t;

// A tri-state setting: left to the browser's default, on or off.
typedef enum {
  STATE_DEFAULT = 0,
  STATE_ENABLED = 1,
  STATE_DISABLED = 2,
} cef_state_t;

// Severities: the minimum severity of the layer's own log file, and the
// level of a page's console message.
typedef enum {
  LOGSEVERITY_DEFAULT = 0,
  LOGSEVERITY_VERBOSE = 1,
  LOGSEVERITY_DEBUG = LOGSEVERITY_VERBOSE,
  LOGSEVERITY_INFO = 2,
  LOGSEVERITY_WARNING = 3,
  LOGSEVERITY_ERROR = 4,
  LOGSEVERITY_FATAL = 5,
  // Nothing is logged.
  LOGSEVERITY_DISABLE = 99,
} cef_log_severity_t;

// A colour as 32-bit ARGB.
typedef uint32_t cef_color_t;

// The type of one entry of a value list.
typedef enum {
  // No such entry (an index past the end, or an invalid list).
  VTYPE_INVALID = 0,
  // An entry that holds nothing (the entries that growing a list adds).
  VTYPE_NULL = 1,
  VTYPE_BOOL = 2,
  VTYPE_INT = 3,
  VTYPE_DOUBLE = 4,
  VTYPE_STRING = 5,
} cef_value_type_t;

// Global settings, given to CefInitialize. `size` is sizeof the structure.
// Integer flags are 0 (off) or 1 (on); string fields start empty.
typedef struct _cef_settings_t {
  size_t size;

  // Run without the renderer sandbox.
  int no_sandbox;

  // 1 runs the message loop on a thread of its own. Only 0 is supported:
  // the thread that initialises runs the loop with cef_run_message_loop.
  int multi_threaded_message_loop;

  // Allows browsers that render into buffers instead of windows.
  int windowless_rendering_enabled;

  // 1 keeps the process's own arguments from configuring the browser: the
  // browser's command line (and so the application's command-line hook)
  // starts with the program alone.
  int command_line_args_disabled;

  // Profile data folders. Empty means an in-memory profile.
  cef_string_t cache_path;
  cef_string_t root_cache_path;

  // The user-interface language, such as "en-US". Empty is the default.
  cef_string_t locale;

  // The layer's own log file and its minimum severity.
  cef_string_t log_file;
  cef_log_severity_t log_severity;

  // Pack-file loading off (1) or on (0).
  int pack_loading_disabled;

  // Remote debugging on 127.0.0.1 at this port; 0 is off.
  int remote_debugging_port;

  // Stack frames captured for uncaught script exceptions; 0 is none.
  int uncaught_exception_stack_size;
} cef_settings_t;

// Settings of one browser. Every field starts as STATE_DEFAULT.
typedef struct _cef_browser_settings_t {
  size_t size;

  cef_state_t remote_fonts;
  cef_state_t javascript;
  cef_state_t javascript_close_windows;
  cef_state_t javascript_access_clipboard;
  cef_state_t javascript_dom_paste;
  cef_state_t image_loading;
  cef_state_t image_shrink_standalone_to_fit;
  cef_state_t text_area_resize;
  cef_state_t tab_to_links;
  cef_state_t local_storage;
  cef_state_t databases;
  cef_state_t webgl;

  // Frames per second of a windowless browser's paints, 1 to 60; 0 is the
  // default, 30.
  int windowless_frame_rate;

  // The colour under transparent content, ARGB; 0 is opaque white.
  cef_color_t background_color;
} cef_browser_settings_t;

// Settings of a request context. `size` is sizeof the structure.
typedef struct _cef_request_context_settings_t {
  size_t size;

  // The folder of the context's profile data; empty keeps it in memory.
  cef_string_t cache_path;
} cef_request_context_settings_t;

// How a top-level window first shows.
typedef enum {
  CEF_SHOW_STATE_NORMAL = 1,
  CEF_SHOW_STATE_MINIMIZED,
  CEF_SHOW_STATE_MAXIMIZED,
  CEF_SHOW_STATE_FULLSCREEN,
  CEF_SHOW_STATE_HIDDEN,
} cef_show_state_t;

// Mouse buttons.
typedef enum {
  MBT_LEFT = 0,
  MBT_MIDDLE,
  MBT_RIGHT,
} cef_mouse_button_type_t;

// Modifier and button state of an input event, as bits.
typedef enum {
  EVENTFLAG_NONE = 0,
  EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
  EVENTFLAG_SHIFT_DOWN = 1 << 1,
  EVENTFLAG_CONTROL_DOWN = 1 << 2,
  EVENTFLAG_ALT_DOWN = 1 << 3,
  EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
  EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
  EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
  // The command key (the Windows key on this platform).
  EVENTFLAG_COMMAND_DOWN = 1 << 7,
  EVENTFLAG_NUM_LOCK_ON = 1 << 8,
  EVENTFLAG_IS_KEY_PAD = 1 << 9,
  EVENTFLAG_IS_LEFT = 1 << 10,
  EVENTFLAG_IS_RIGHT = 1 << 11,
  EVENTFLAG_ALTGR_DOWN = 1 << 12,
  EVENTFLAG_IS_REPEAT = 1 << 13,
} cef_event_flags_t;

// A mouse event: view coordinates and the modifier flags.
typedef struct _cef_mouse_event_t {
  int x;
  int y;
  uint32_t modifiers;
} cef_mouse_event_t;

typedef enum {
  // A key going down, before any character it makes.
  KEYEVENT_RAWKEYDOWN = 0,
  KEYEVENT_KEYDOWN,
  KEYEVENT_KEYUP,
  // The character a key makes.
  KEYEVENT_CHAR,
} cef_key_event_type_t;

// A keyboard event. `windows_key_code` is the Windows virtual-key code,
// `native_key_code` the X11 keysym; a KEYEVENT_CHAR event carries the
// character in `character`.
typedef struct _cef_key_event_t {
  cef_key_event_type_t type;
  uint32_t modifiers;
  int windows_key_code;
  int native_key_code;
  int is_system_key;
  char16_t character;
  char16_t unmodified_character;
  int focus_on_editable_field;
} cef_key_event_t;

// What a windowless browser's paint shows: the view, or a pop-up widget
// (a select list) drawn on its own.
typedef enum {
  PET_VIEW = 0,
  PET_POPUP,
} cef_paint_element_type_t;

// The screen a windowless browser is shown on, as its render handler says.
typedef struct _cef_screen_info_t {
  float device_scale_factor;
  int depth;
  int depth_per_component;
  int is_monochrome;
  cef_rect_t rect;
  cef_rect_t available_rect;
} cef_screen_info_t;

// How a navigation came about: a source value in the low byte, qualifier
// flags above.
typedef enum {
  TT_LINK = 0,
  TT_EXPLICIT = 1,
  TT_AUTO_SUBFRAME = 3,
  TT_MANUAL_SUBFRAME = 4,
  TT_FORM_SUBMIT = 7,
  TT_RELOAD = 8,
  TT_SOURCE_MASK = 0xFF,
  TT_FORWARD_BACK_FLAG = 0x01000000,
  TT_CLIENT_REDIRECT_FLAG = 0x40000000,
  TT_SERVER_REDIRECT_FLAG = 0x80000000,
} cef_transition_type_t;

// Why a page's renderer went away.
typedef enum {
  TS_ABNORMAL_TERMINATION = 0,
  TS_PROCESS_WAS_KILLED,
  TS_PROCESS_CRASHED,
  TS_PROCESS_OOM,
} cef_termination_status_t;

// Where a page asked a new document to open.
typedef enum {
  WOD_UNKNOWN = 0,
  WOD_CURRENT_TAB,
  WOD_SINGLETON_TAB,
  WOD_NEW_FOREGROUND_TAB,
  WOD_NEW_BACKGROUND_TAB,
  WOD_NEW_POPUP,
  WOD_NEW_WINDOW,
} cef_window_open_disposition_t;

// Drag operations, as bits.
typedef enum {
  DRAG_OPERATION_NONE = 0,
  DRAG_OPERATION_COPY = 1,
  DRAG_OPERATION_LINK = 2,
  DRAG_OPERATION_GENERIC = 4,
  DRAG_OPERATION_PRIVATE = 8,
  DRAG_OPERATION_MOVE = 16,
  DRAG_OPERATION_DELETE = 32,
  DRAG_OPERATION_EVERY = 0xFFFFFFFF,
} cef_drag_operations_mask_t;

// Command ids of context-menu items: the layer's own items, and the range
// applications use for theirs.
typedef enum {
  MENU_ID_BACK = 100,
  MENU_ID_FORWARD = 101,
  MENU_ID_RELOAD = 102,
  MENU_ID_USER_FIRST = 26500,
  MENU_ID_USER_LAST = 28500,
} cef_menu_id_t;

// Attributes of a property set on a V8 object, as bits.
typedef enum {
  V8_PROPERTY_ATTRIBUTE_NONE = 0,
  V8_PROPERTY_ATTRIBUTE_READONLY = 1 << 0,
  V8_PROPERTY_ATTRIBUTE_DONTENUM = 1 << 1,
  V8_PROPERTY_ATTRIBUTE_DONTDELETE = 1 << 2,
} cef_v8_propertyattribute_t;

// The window features a page asked for in window.open.
typedef struct _cef_popup_features_t {
  int x;
  int xSet;
  int y;
  int ySet;
  int width;
  int widthSet;
  int height;
  int heightSet;
  int isPopup;
} cef_popup_features_t;

#endif  // CEF_INCLUDE_INTERNAL_CEF_TYPES_H_
