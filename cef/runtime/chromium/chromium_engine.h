// The Chromium engine: pages run by Debian's chromium, driven over the
// DevTools protocol through a pipe (a DevTools port, on 127.0.0.1 only,
// just when the settings ask for one).
//
// Processes: one headful Chromium for windowed browsers, started at the
// first windowed page as an application window (no tab strip, no address
// bar) that is reparented into the layer's X11 window; one headless
// Chromium for windowless browsers, started at the first windowless page,
// which paints through screencast frames. Each has its own profile folder
// (the request context's cache path, else one under the settings' cache
// root, else a private temporary folder removed at Stop), is a child of
// this process that dies with it, and is ended at Stop. When one dies by
// itself the layer hears OnEngineLost and closes its browsers. Chromium
// saves no downloads (each refusal is logged); navigations to the
// engine's own hosts fail.
//
// Pages: every page (and every frame in a process of its own) is attached
// before it runs; its requests are paused and go through the layer's
// request routing (the client's handlers answer them, small bodies in one
// message, large or open-ended ones streamed through the engine's loopback
// server with flow control); its frames, loads, titles and console reach
// the host.
//
// Script bridge: a small script runs in every frame before the page's own
// scripts. It reports a secret of its document through a binding (Chromium
// names the execution context, and so the frame, that made the call), then
// asks the engine, with a synchronous request to a private host that the
// engine answers itself, for the globals the embedder set up
// (OnContextCreated) for that frame, and turns each embedder function into a page function
// whose calls travel the same way, synchronously, to the handler on
// TID_RENDERER; the handler's exception text is thrown in the page. While a
// call waits, that page's script thread is blocked: a handler must not wait
// for the page. A function with a call contract (CefV8CallContract) is
// answered in the page instead, and its calls are posted through the
// binding: the handler runs them afterwards, in order, when the binding's
// context is the one the call's secret was set up for.
//
// Threads: Engine methods from any thread. The engine's state belongs to
// one thread of its own ("lwv-chromium"): the commands, each Chromium's
// events (read by its pipe's reader thread) and the engine's timers run
// there in turn, without a lock; replies to the page come from the
// layer's threads. Stop ends that thread and joins everything; no host
// method runs after it, and commands that come later are dropped.

#ifndef CEF_RUNTIME_CHROMIUM_CHROMIUM_ENGINE_H_
#define CEF_RUNTIME_CHROMIUM_CHROMIUM_ENGINE_H_

#include <memory>
#include <string>

#include "runtime/engine.h"

namespace cef_runtime {

// A new Chromium engine; null when the program cannot be found.
std::unique_ptr<Engine> CreateChromiumEngine();

// Whether the Chromium program is installed (LWV_CHROMIUM_PATH or
// /usr/bin/chromium).
bool ChromiumAvailable();

}  // namespace cef_runtime

#endif  // CEF_RUNTIME_CHROMIUM_CHROMIUM_ENGINE_H_
