// Basic enumerations and settings structures of the browser layer.

#ifndef CEF_INCLUDE_INTERNAL_CEF_TYPES_H_
#define CEF_INCLUDE_INTERNAL_CEF_TYPES_H_

#include <cstddef>
#include <cstdint>

#include "include/internal/cef_string.h"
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

// The minimum severity of the layer's own log file.
typedef enum {
  LOGSEVERITY_DEFAULT = 0,
  LOGSEVERITY_WARNING = 3,
  LOGSEVERITY_ERROR = 4,
  // Nothing is logged.
  LOGSEVERITY_DISABLE = 99,
} cef_log_severity_t;

// The type of one entry of a value list.
typedef enum {
  // No such entry (an index past the end, or an invalid list).
  VTYPE_INVALID = 0,
  // An entry that holds nothing (the entries that growing a list adds).
  VTYPE_NULL = 1,
  VTYPE_BOOL = 2,
  VTYPE_INT = 3,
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
} cef_browser_settings_t;

#endif  // CEF_INCLUDE_INTERNAL_CEF_TYPES_H_
