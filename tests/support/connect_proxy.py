"""A small HTTP proxy for the tests: it tunnels CONNECT requests only, to
the addresses it is told for each name (it resolves nothing itself), and
may ask for a user name and password (Basic or Digest, as a corporate
proxy does). Each request it sees is one JSON line in its log: the
request line, whether it was let through, and how it was authorized.

  connect_proxy.py --port-file FILE --log FILE [--map NAME=ADDRESS]...
                   [--basic USER:PASSWORD] [--digest USER:PASSWORD]

It listens on a free port of 127.0.0.1, writes the port to FILE, and runs
until it is killed.
"""

import argparse
import base64
import hashlib
import json
import os
import select
import socket
import threading

REALM = "corp"
NONCE = "d3b07384d113edec49eaa6238ad5ff00"


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--map", action="append", default=[])
    parser.add_argument("--basic")
    parser.add_argument("--digest")
    return parser.parse_args()


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_fields(value):
    fields = {}
    for part in value.split(","):
        if "=" in part:
            key, _, item = part.strip().partition("=")
            fields[key.strip()] = item.strip().strip('"')
    return fields


class Proxy:
    def __init__(self, arguments):
        self.addresses = dict(item.split("=", 1) for item in arguments.map)
        self.basic = arguments.basic
        self.digest = arguments.digest
        self.log_path = arguments.log
        self.lock = threading.Lock()

    def log(self, entry):
        with self.lock, open(self.log_path, "a") as out:
            out.write(json.dumps(entry) + "\n")

    def authorized(self, method, target, headers):
        """How the request is authorized ("" when it need not be), or None."""
        given = headers.get("proxy-authorization", "")
        if self.basic:
            expected = "Basic " + base64.b64encode(self.basic.encode()).decode()
            return "basic" if given == expected else None
        if self.digest:
            if not given.startswith("Digest "):
                return None
            fields = digest_fields(given[len("Digest "):])
            user, _, password = self.digest.partition(":")
            first = md5("%s:%s:%s" % (user, REALM, password))
            second = md5("%s:%s" % (method, fields.get("uri", "")))
            wanted = md5(":".join([first, fields.get("nonce", ""), fields.get("nc", ""),
                                   fields.get("cnonce", ""), fields.get("qop", ""), second]))
            ok = (fields.get("username") == user and fields.get("uri") == target
                  and fields.get("response") == wanted)
            return "digest" if ok else None
        return ""

    def challenge(self):
        if self.basic:
            return 'Basic realm="%s"' % REALM
        return 'Digest realm="%s", nonce="%s", qop="auth", algorithm=MD5' % (REALM, NONCE)

    def serve(self, client):
        with client:
            buffered = b""
            while True:
                while b"\r\n\r\n" not in buffered:
                    data = client.recv(65536)
                    if not data:
                        return
                    buffered += data
                head, _, buffered = buffered.partition(b"\r\n\r\n")
                lines = head.decode("latin-1").split("\r\n")
                method, target = (lines[0].split(" ") + ["", ""])[:2]
                headers = {}
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip()
                entry = {"request": lines[0]}
                how = self.authorized(method, target, headers)
                if how is None:
                    entry.update(answer=407)
                    self.log(entry)
                    client.sendall(("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                    "Proxy-Authenticate: %s\r\nContent-Length: 0\r\n\r\n"
                                    % self.challenge()).encode())
                    continue
                host, _, port = target.rpartition(":")
                address = self.addresses.get(host)
                if method != "CONNECT" or address is None:
                    entry.update(answer=502, authorized=how)
                    self.log(entry)
                    client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                    return
                entry.update(answer=200, authorized=how)
                self.log(entry)
                with socket.create_connection((address, int(port))) as upstream:
                    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    if buffered:
                        upstream.sendall(buffered)
                    tunnel(client, upstream)
                return


def tunnel(one, other):
    ends = {one: other, other: one}
    while True:
        ready, _, _ = select.select(list(ends), [], [])
        for end in ready:
            data = end.recv(65536)
            if not data:
                return
            ends[end].sendall(data)


def main():
    arguments = parse_arguments()
    proxy = Proxy(arguments)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    with open(arguments.port_file + ".part", "w") as out:
        out.write(str(listener.getsockname()[1]))
    os.rename(arguments.port_file + ".part", arguments.port_file)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=proxy.serve, args=(client,), daemon=True).start()


if __name__ == "__main__":
    main()
