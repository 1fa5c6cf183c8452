"""The launch service that a scenario talks to, seen from the suite.

Everything the suite knows about the project's local launch service (the
stand-in in tools/launch_service) lives in the two functions marked STAND-IN
below: how it is started for a scenario, and how its request log reads. The
rest of the suite speaks only in the terms defined here:

- a service plan (a dict, see `default_plan`) says what the service answers;
- a request is a dict with "method", "path", "query", "user_agent",
  "body_length", "range" (the Range header, None without one) and
  "headers" (its Accept, Content-Type and charset values, "" for one that
  is missing).

The probe server at the end is the suite's own: a minimal HTTPS server used
to prove the sandbox's trust store and host names before any installer
scenario runs. It is not a launch service.
"""

import json
import os

HOST = "launch.veltra.example"
# A host of its own for the archive, as a release's download host is.
DOWNLOAD_HOST = "downloads.veltra.example"
# The network's proxy, in the scenarios that have one.
PROXY_HOST = "proxy.corp.example"
PROXY_PORT = 3128
BASE_PATH = "/v1"
ADDRESS = "127.0.0.1"
PORT = 443


def default_plan(release_zip):
    """What a well-behaved service answers: one release, no messages. A
    scenario copies it and changes what it tests. "faults" maps an endpoint
    ("install", "reinstall", "version-info", "messages", "download") to how
    it misbehaves, in the stand-in's own terms:
      {"status": 400, "json": {...}}     that status with that JSON body
      {"status": 503, "body": "<html>"}  that status with an HTML page
      {"slowMs": n, "chunkBytes": b}     (download) b bytes every n ms
      {"cutAt": [0.5]}                   (download) the first request cut at 50 %
      {"sha256": "..."}                  (version-info) this digest instead of
                                         the archive's own
    """
    return {
        "channel": "stable",
        "version": "2.4.1",
        "executable": "Contents/MacOS/Veltra",
        "archive": release_zip,
        "messages": [],
        "faults": {},
    }


# --- STAND-IN ---------------------------------------------------------------
# The only code that knows the stand-in's command line and log format. Adapt
# these two functions when tools/launch_service lands; nothing else in the
# suite needs to change.

def stand_in_command(build_dir, plan, authority, work_dir, inside):
    """Returns (argv, log path), both as the sandbox sees them: the command
    that starts the project's local launch service (tools/launch_service) on
    ADDRESS:PORT, answering as `plan` says with the certificate of
    `authority` (its .server_cert and .server_key, sandbox paths), and the
    file where it logs one JSON line per request. `work_dir` is a directory
    of the machine for its files, `inside` maps such a path into the sandbox. The plan is the stand-in's configuration file as it is; the
    archive it names is served at https://<host>/releases/<file name>.
    Raises NotImplementedError while the stand-in is not part of the build."""
    program = os.path.join(build_dir, "tools", "launch_service", "veltra-launch-service")
    if not os.access(program, os.X_OK):
        raise NotImplementedError("the local launch service is not built: " + program)
    config = os.path.join(work_dir, "service-config.json")
    with open(config, "w") as out:
        json.dump(plan, out, indent=2)
    log = os.path.join(work_dir, "requests.log")
    argv = [program, "--config", inside(config), "--cert", authority.server_cert,
            "--key", authority.server_key, "--address", ADDRESS, "--port", str(PORT),
            "--log", inside(log)]
    return argv, inside(log)


def read_requests(log):
    """The requests the service logged, oldest first, as request dicts."""
    requests = []
    if not os.path.exists(log):
        return requests
    with open(log, encoding="utf-8", errors="replace") as source:
        for line in source:
            if not line.strip():
                continue
            entry = json.loads(line)
            requests.append({"method": entry.get("method"), "path": entry.get("path"),
                             "query": entry.get("query"),
                             "user_agent": entry.get("userAgent", entry.get("user_agent")),
                             "body_length": entry.get("bodyLength", entry.get("body_length")),
                             "range": entry.get("range"),
                             "headers": (entry.get("accept", ""), entry.get("contentType", ""),
                                         entry.get("charset", ""))})
    return requests
# --- end of STAND-IN ----------------------------------------------------------


def probe_server_command(python, authority, work_dir, inside):
    """(argv, log path), as stand_in_command, of the suite's probe server:
    HTTPS on ADDRESS:PORT, answering every GET with {"probe": "ok"} and
    logging JSON lines."""
    log = inside(os.path.join(work_dir, "requests.log"))
    here = os.path.dirname(os.path.abspath(__file__))
    return [python, os.path.join(here, "probe_server.py"), ADDRESS, str(PORT),
            authority.server_cert, authority.server_key, log], log
