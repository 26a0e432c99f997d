#!/usr/bin/env python3
"""A stand-in for the maker's static-content service, on 127.0.0.1.

It serves what the shell and its web application fetch from that service:

  /skarn/config/shell_config.xml   the shell configuration, pointing every
                                   shell version at --web-app on the
                                   "release" channel
  /proxy.pac                       a proxy auto-config script that sends the
                                   static-content host (and only it) here
  /<path>                          the files of the mounted folders
                                   (examples/ at the root by default)

The shell downloads its configuration itself, from the address in
LWV_STATIC_CONTENT_URL (http://127.0.0.1:<port>). The web application's
address is on the static-content host, which the shell's navigation policy
allows; Chromium reaches it through the proxy auto-config script, which the
shell passes on from its "proxy-pac-url" preference. Those requests arrive
here in proxy form ("GET http://<host>/<path>"); requests for any other host
are refused, so this is no open proxy. Only plain http is served: a CONNECT
for https is refused.

  static_content_service.py [--port N] [--port-file FILE]
                            [--mount PREFIX=FOLDER ...]
                            [--web-app URL] [--settings FILE] [--quiet]

--settings writes the proxy auto-config address into a shell settings file
(the [Settings] key "proxy-pac-url"), keeping every other line of it.
The service stops on SIGTERM or SIGINT.
"""

import argparse
import http.server
import os
import posixpath
import signal
import socketserver
import sys
import threading
import urllib.parse
from xml.sax.saxutils import escape

STATIC_CONTENT_HOST = "fernhub.lumenweave.example"
CONFIG_PATH = "/skarn/config/shell_config.xml"
PAC_PATH = "/proxy.pac"
REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_WEB_APP = "http://%s/webapp/index.html" % STATIC_CONTENT_HOST

# Types of the files the examples use; anything else is sent as bytes.
MIME_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".htm": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".json": "application/json",
    ".xml": "text/xml; charset=utf-8",
    ".txt": "text/plain; charset=utf-8",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".gif": "image/gif",
    ".jpg": "image/jpeg",
    ".jpeg": "image/jpeg",
    ".ico": "image/x-icon",
}


def shell_config(web_app):
    # Every version from the first on gets the address; the fallback says
    # the same for a shell that the range would not cover.
    url = escape(web_app)
    return ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<SkarnConfig>\n"
            "  <UrlSpec>\n"
            "    <Url>%s</Url>\n"
            "    <Version>release</Version>\n"
            "    <OldestShellVersion>0.0.0.0</OldestShellVersion>\n"
            "  </UrlSpec>\n"
            "  <FallbackUrl><Url>%s</Url></FallbackUrl>\n"
            "</SkarnConfig>\n") % (url, url)


def proxy_script(port):
    return ("function FindProxyForURL(url, host) {\n"
            "  host = host.toLowerCase();\n"
            "  if (host === \"%s\") return \"PROXY 127.0.0.1:%d\";\n"
            "  return \"DIRECT\";\n"
            "}\n") % (STATIC_CONTENT_HOST, port)


def write_pac_setting(settings_path, pac_url):
    """Sets [Settings] proxy-pac-url in a shell settings file, keeping the
    rest of it as it is: any bytes, lines it does not understand included."""
    lines = []
    # The shell's settings are bytes, not necessarily UTF-8 text: the
    # surrogate escapes carry every other byte through unchanged, and no
    # line end is translated.
    text_mode = {"encoding": "utf-8", "errors": "surrogateescape", "newline": ""}
    if os.path.exists(settings_path):
        with open(settings_path, **text_mode) as f:
            lines = f.read().split("\n")
    out = []
    section = None
    written = False
    for line in lines:
        stripped = line.strip()
        if stripped.startswith("[") and stripped.endswith("]"):
            if section == "Settings" and not written:
                out.append("proxy-pac-url=" + pac_url)
                written = True
            section = stripped[1:-1]
        elif section == "Settings" and stripped.split("=", 1)[0] == "proxy-pac-url":
            if not written:
                out.append("proxy-pac-url=" + pac_url)
                written = True
            continue
        out.append(line)
    if not written:
        if section == "Settings":
            while out and out[-1] == "":
                out.pop()
            out.append("proxy-pac-url=" + pac_url)
        else:
            if out and out[-1] != "":
                out.append("")
            out += ["[Settings]", "proxy-pac-url=" + pac_url]
        out.append("")
    os.makedirs(os.path.dirname(os.path.abspath(settings_path)), exist_ok=True)
    temporary = settings_path + ".tmp"
    with open(temporary, "w", **text_mode) as f:
        f.write("\n".join(out))
    os.replace(temporary, settings_path)


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "LumenWeaveStandIn/1"
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        if not self.server.quiet:
            sys.stderr.write("static-content: %s\n" % (format % args))

    def do_GET(self):
        self.answer(send_body=True)

    def do_HEAD(self):
        self.answer(send_body=False)

    def do_CONNECT(self):
        self.refuse(405, "Only plain http is served here")

    def do_POST(self):
        self.refuse(405, "Read-only service")

    do_PUT = do_DELETE = do_POST

    def refuse(self, status, text):
        body = (text + "\n").encode()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send(self, status, content_type, body, send_body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def answer(self, send_body):
        target = urllib.parse.urlsplit(self.path)
        if target.scheme or target.netloc:
            # Proxy form: only the static-content host is ours.
            if target.scheme != "http" or (target.hostname or "") != STATIC_CONTENT_HOST:
                self.refuse(502, "Not a host of this service")
                return
        path = urllib.parse.unquote(target.path or "/")
        if path == CONFIG_PATH:
            self.send(200, "text/xml; charset=utf-8",
                      shell_config(self.server.web_app).encode(), send_body)
            return
        if path == PAC_PATH:
            self.send(200, "application/x-ns-proxy-autoconfig",
                      proxy_script(self.server.server_address[1]).encode(), send_body)
            return
        file_path = self.server.find_file(path)
        if not file_path:
            self.refuse(404, "Not found")
            return
        extension = os.path.splitext(file_path)[1].lower()
        with open(file_path, "rb") as f:
            body = f.read()
        self.send(200, MIME_TYPES.get(extension, "application/octet-stream"), body, send_body)


class Service(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, mounts, web_app, quiet):
        super().__init__(("127.0.0.1", port), Handler)
        # Longest prefix first, so /e2e/x is found before / is tried.
        self.mounts = sorted(mounts, key=lambda m: len(m[0]), reverse=True)
        self.web_app = web_app
        self.quiet = quiet

    def find_file(self, path):
        """The file a request path names inside a mounted folder, or None.
        Paths that would leave their folder name nothing."""
        if "\0" in path or "\\" in path:
            return None
        normal = posixpath.normpath(path)
        if not normal.startswith("/") or ".." in normal.split("/"):
            return None
        for prefix, folder in self.mounts:
            if prefix == "/":
                relative = normal.lstrip("/")
            elif normal == prefix or normal.startswith(prefix + "/"):
                relative = normal[len(prefix):].lstrip("/")
            else:
                continue
            candidate = os.path.realpath(os.path.join(folder, relative))
            if relative == "" or os.path.isdir(candidate):
                candidate = os.path.join(candidate, "index.html")
            if (candidate == folder or candidate.startswith(folder + os.sep)) and \
                    os.path.isfile(candidate):
                return candidate
        return None


def parse_mount(text):
    prefix, sep, folder = text.partition("=")
    if not sep or not prefix.startswith("/"):
        raise argparse.ArgumentTypeError("expected /prefix=folder, got %r" % text)
    prefix = "/" + prefix.strip("/") if prefix != "/" else "/"
    folder = os.path.realpath(folder)
    if not os.path.isdir(folder):
        raise argparse.ArgumentTypeError("not a folder: %s" % folder)
    return prefix, folder


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--port", type=int, default=0, help="0 lets the system choose")
    parser.add_argument("--port-file", help="written with the port once it listens")
    parser.add_argument("--mount", action="append", type=parse_mount, default=[],
                        metavar="PREFIX=FOLDER", help="serve FOLDER under PREFIX")
    parser.add_argument("--web-app", default=DEFAULT_WEB_APP,
                        help="the address the configuration gives (default %(default)s)")
    parser.add_argument("--settings", help="shell settings file to point at /proxy.pac")
    parser.add_argument("--quiet", action="store_true", help="log no requests")
    options = parser.parse_args()

    mounts = options.mount or [("/", os.path.join(REPOSITORY, "examples"))]
    service = Service(options.port, mounts, options.web_app, options.quiet)
    port = service.server_address[1]
    base = "http://127.0.0.1:%d" % port
    if options.settings:
        write_pac_setting(options.settings, base + PAC_PATH)
    if options.port_file:
        temporary = options.port_file + ".tmp"
        with open(temporary, "w") as f:
            f.write("%d\n" % port)
        os.replace(temporary, options.port_file)

    def stop(signum, frame):
        # shutdown() waits for serve_forever, which runs on this thread.
        threading.Thread(target=service.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print("static-content stand-in on %s, web application %s" % (base, options.web_app),
          file=sys.stderr, flush=True)
    service.serve_forever()
    service.server_close()


if __name__ == "__main__":
    main()
