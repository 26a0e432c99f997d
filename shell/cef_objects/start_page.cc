/*
 * Builds the start pages as self-contained data: addresses. Each page's texts are HTML-escaped and
 * wrapped in one shared style sheet over the application's background colour, then the whole
 * document is escaped into the address. The loading page shows a spinner and what is awaited. The
 * failure page adds the cause, the remedy, an optional log location and a retry button aimed at
 * StartRetryUrl, which the client cancels and turns into a new attempt.
 */
#include "shell/cef_objects/start_page.h"

#include <cstdio>

#include "shell/core/host_names.h"
#include "shell/linux/window_delegate_generic.h"
#include "shell/core/url_utils.h"

namespace lwv_shell {
namespace cef_objects {

namespace {

// One look for both pages; the background (kStartPageBackground) is the
// application's own, so the window does not flash white between them and
// the application.
constexpr char kStyle[] =
    "html{color:#1f2a44;font:16px/1.5 sans-serif}"
    "body{max-width:40em;margin:18vh auto 0;padding:0 2em}"
    "h1{font-size:1.5em;font-weight:600;margin:0 0 .8em}"
    "p{margin:.6em 0}.log{font-size:.85em;color:#555;word-break:break-all}"
    "button{font:inherit;padding:.4em 1.6em;margin-top:1em;border:0;border-radius:4px;"
    "background:#1f2a44;color:#fff;cursor:pointer}"
    ".wait{width:1.2em;height:1.2em;border:3px solid #c9c1b2;border-top-color:#1f2a44;"
    "border-radius:50%;display:inline-block;vertical-align:middle;margin-right:.6em;"
    "animation:spin 1s linear infinite}@keyframes spin{to{transform:rotate(360deg)}}";

// Replaces the five characters that could end a text or an attribute value, e.g. `a<b` becomes
// `a&lt;b`; the reserve is only a lower bound, as each replacement lengthens the result.
std::string EscapeHtml(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char ch : text) {
    switch (ch) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += ch;
    }
  }
  return escaped;
}

// "#rrggbb" of an ARGB colour.
std::string CssColor(uint32_t argb) {
  // Room for '#', six hex digits and the terminator; the mask drops the alpha byte, so 0xFFF3EEE4
  // gives "#f3eee4".
  char text[8];
  snprintf(text, sizeof(text), "#%06x", static_cast<unsigned>(argb & 0xFFFFFF));
  return text;
}

// Only the title is escaped here; the body goes in as given, so callers must escape any text they
// put in it.
std::string PageUrl(const std::string& title, const std::string& body) {
  const std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" +
                           EscapeHtml(title) + "</title><style>html{background:" +
                           CssColor(kStartPageBackground) + "}" + kStyle +
                           "</style></head><body>" + body + "</body></html>";
  // Escaped so that characters such as the '#' of the colours are not read as the start of a
  // fragment, which would cut the document short.
  return "data:text/html;charset=utf-8," + core::PercentEscape(html, "-._~");
}

}  // namespace

std::string StartRetryUrl() {
  return std::string("https://") + core::kShellRequestHost + "/start/retry";
}

std::string StartLoadingPageUrl(const std::string& waiting_for) {
  const std::string title = std::string(WindowDelegateGeneric::kMainWindowTitle) + " is starting";
  return PageUrl(title, "<h1><span class=\"wait\"></span>" + EscapeHtml(title) + "</h1><p>" +
                            EscapeHtml(waiting_for) + "</p>");
}

std::string StartFailurePageUrl(const std::string& what_failed, const std::string& what_to_do,
                                const std::string& log_path) {
  const std::string title = std::string(WindowDelegateGeneric::kMainWindowTitle) + " could not start";
  std::string body = "<h1>" + EscapeHtml(title) + "</h1><p id=\"cause\">" +
                     EscapeHtml(what_failed) + "</p><p id=\"fix\">" + EscapeHtml(what_to_do) +
                     "</p><button id=\"retry\" autofocus onclick=\"location.href='" + StartRetryUrl() +
                     "'\">Retry</button>";
  // With an empty log_path the page has no log line at all.
  if (!log_path.empty()) {
    body += "<p class=\"log\">Details are in the log: " + EscapeHtml(log_path) + "</p>";
  }
  return PageUrl(title, body);
}

}  // namespace cef_objects
}  // namespace lwv_shell
