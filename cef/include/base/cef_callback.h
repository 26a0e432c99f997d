// Callbacks and binding: base::OnceCallback, base::OnceClosure and
// base::BindOnce, base::Unretained (see "include/base/cef_bind.h").

#ifndef CEF_INCLUDE_BASE_CEF_CALLBACK_H_
#define CEF_INCLUDE_BASE_CEF_CALLBACK_H_

#include "include/base/cef_bind.h"
#include "include/base/internal/cef_once_callback.h"

#endif  // CEF_INCLUDE_BASE_CEF_CALLBACK_H_
