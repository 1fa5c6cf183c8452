"""A minimal HTTPS server for the sandbox self-test: answers every GET with
{"probe": "ok"} and logs each request as one JSON line.

Usage: probe_server.py ADDRESS PORT CERT KEY LOG
"""

import http.server
import json
import ssl
import sys
import urllib.parse


def main():
    address, port, cert, key, log = sys.argv[1:6]

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            with open(log, "a") as out:
                out.write(json.dumps({"method": "GET", "path": url.path, "query": url.query,
                                      "user_agent": self.headers.get("User-Agent", ""),
                                      "body_length": int(self.headers.get("Content-Length", 0))}) + "\n")
            body = b'{"probe": "ok"}'
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer((address, int(port)), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
