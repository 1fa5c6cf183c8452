"""The driver that runs inside the sandbox, as the first process there.

It reads the plan the suite wrote to /e2e/plan.json, starts the launch
service, runs each program of the plan (the installer from the mounted
installer volume, or a plain command), watches the volume's mount after each
installer run, and writes what it saw to /e2e/results.json. When it ends, the
sandbox ends with it, with every process started inside.

Plan:
  {"env": {...},                       environment of every run
   "service": {"argv": [...], "log": path} or null,
   "runs": [{"kind": "installer", "program": path, "timeout": s,
             "eject_watch": s, "sigterm_after_requests": n,
             "signal_when_exists": path, "signal": "TERM" or "KILL",
             "applications_headroom": bytes} or
            {"kind": "command", "argv": [...], "timeout": s}],
   each run may also carry "files": {path: text} written before it starts,
   and "read_only": [path, ...], folders made read-only (a bind mount of
   their own) before it starts, for the rest of the sandbox's life,
   "probe": true or false}

"signal" (default TERM) is what "sigterm_after_requests",
"signal_when_exists" and "signal_when_gone" send: the first once the
service has seen n requests (and "sigterm_delay" seconds more), the second
as soon as the path exists (and "signal_delay" seconds more), the third as
soon as the path, having existed, is gone. "signal" may also be a list of
signals sent one after the other.

"fifo": {"path": p, "when_exists": w} makes a pipe at p (and its folder) as
soon as w exists: a program that opens p for writing then waits there. Once
the run's signal has been sent, the driver opens the pipe for reading and
reads it to its end, which lets the program go on. So a signal can be made
to arrive while the program is held at a known point.
"applications_headroom" runs the installer with /Applications on a file
system of its own, holding what is there now and that many bytes more; what
the run leaves there is copied back afterwards.

"second_installer": {"after_requests": n} starts a second copy of the
installer, from the same volume, once the service has seen n requests, and
keeps what it did as the run's "second" (status, stdout, stderr).

"outage": {"after_requests": n, "delay": s, "seconds": d} takes the service
away once it has seen n requests (and s seconds more): it is killed, which
cuts its connections, and connections to it are refused for d seconds,
until it is started again. "service_late": s starts the run with the
service away, and starts it s seconds after the program.

"without_exchange": [path, ...] mounts each folder over itself through
bindfs for the run: the same files on a file system that refuses the
atomic exchange, as network home folders do.

"account": uid runs the installer as that account (its group the same
number, no other groups, no capabilities), a standard account: HOME and
/e2e/xdg are made its own first, and it may write nowhere else that root owns, such as
/Applications.

"tmp_size": bytes runs the installer with /tmp on a file system of its
own of exactly that size, holding what is there now (the display's sockets
bound in again); what the run leaves there is copied back afterwards.

"silent_resolver": [name, ...] takes the names out of /etc/hosts for the
run and makes the system's resolver ask a DNS server on loopback that never
answers (a UDP port bound and never read), so that resolving them waits
for the resolver's time-outs (5 s, twice).

"unknown_names": [name, ...] takes the names out of /etc/hosts for the
run and makes the system's resolver ask a DNS server on loopback that is
not there, so that resolving them fails at once: names that only the
network's proxy knows.

The plan's "proxy" ({} or {"basic": "user:password"}, or null) starts
tinyproxy on launch_service.PROXY_PORT before the runs, in a mount
namespace of its own: it keeps the sandbox's /etc/hosts as it is then,
which knows every name of the sandbox, whatever a run hides from the
installer. With "basic" it asks for that user name and password. It logs
every connection and request to /e2e/proxy.log.

"trace": [syscall, ...] runs the installer under strace (following its
threads and children, with the paths of descriptors), writing
/e2e/trace-<run>.txt.
"""

import errno
import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import time

# The sources stay clean: no byte-code caches beside them.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launch_service  # noqa: E402
from sandbox import HOME, IO, VOLUME, ca_bundle_path  # noqa: E402

PLAN = os.path.join(IO, "plan.json")
RESULTS = os.path.join(IO, "results.json")
CURRENT_RUN = os.path.join(IO, "current-run")
# Made when a run's signal has been sent, holding the run's number, for the
# watcher outside; it asks for a signal by making /e2e/signal-request (the
# run's "signal_when_exists").
SIGNAL_SENT = os.path.join(IO, "signal-sent")


def mount_points():
    points = []
    with open("/proc/self/mountinfo") as table:
        for line in table:
            field = line.split()[4]
            # Octal escapes for space, tab, newline and backslash.
            for code, char in (("\\040", " "), ("\\011", "\t"), ("\\012", "\n"), ("\\134", "\\")):
                field = field.replace(code, char)
            points.append(field)
    return points


def copy_program(source, target):
    """Puts the installer on the volume. A run killed just before may keep
    its copy busy ("Text file busy") for a moment while the kernel is still
    taking the process down; the copy waits for it, a few seconds at most."""
    deadline = time.monotonic() + 5
    while True:
        try:
            shutil.copy2(source, target)
            return
        except OSError as failure:
            if failure.errno != errno.ETXTBSY or time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def end_leftover_copies(program):
    """Kills what still runs `program` after its run timed out. SDL shows a
    message box from a forked copy of the program, which outlives a killed
    installer and would keep the next run from copying it ("Text file busy")
    and hide why this one failed."""
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        running = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink("/proc/%s/exe" % entry) == program:
                    running.append(int(entry))
            except OSError:
                continue
        if not running:
            return
        for pid in running:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.05)


def drain_pipe(reader, process, deadline):
    """Reads a pipe until its writer has closed it (or, if the writer never
    came, until the program has ended or the run's time is up)."""
    written = False
    while time.monotonic() < deadline:
        try:
            data = os.read(reader, 65536)
        except BlockingIOError:
            written = True
            time.sleep(0.01)
            continue
        if data:
            written = True
        elif written or process.poll() is not None:
            return
        else:
            time.sleep(0.01)


def end_process(process, kill=False):
    """Ends `process` (None: nothing), politely unless `kill`, and by force
    if it has not gone after five seconds."""
    if process is None:
        return
    if kill:
        process.kill()
    else:
        process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Service:
    """The launch service of the plan, which a run may take away and bring
    back."""

    def __init__(self, setup, env):
        self.setup = setup
        self.env = env
        self.process = None
        self.out = open(os.path.join(IO, "service.out"), "ab")

    def start(self):
        self.process = subprocess.Popen(self.setup["argv"], stdout=self.out,
                                        stderr=subprocess.STDOUT, env=self.env, cwd=IO)
        return wait_for_port(launch_service.PORT, 15, self.process)

    def stop(self, kill=False):
        end_process(self.process, kill)
        self.process = None

    def close(self):
        self.stop()
        self.out.close()


class Proxy:
    """The network's proxy of the plan (tinyproxy), in a mount namespace of
    its own."""

    def __init__(self, setup):
        self.setup = setup
        self.process = None
        self.out = open(os.path.join(IO, "proxy.out"), "ab")

    def start(self):
        conf = os.path.join(IO, "tinyproxy.conf")
        with open(conf, "w") as out:
            out.write("Port %d\nListen 127.0.0.1\nTimeout 120\nMaxClients 20\n"
                      "Allow 127.0.0.1\nConnectPort 443\nDisableViaHeader Yes\n"
                      "LogLevel Connect\nLogFile \"%s\"\n"
                      % (launch_service.PROXY_PORT, os.path.join(IO, "proxy.log")))
            if self.setup.get("basic"):
                out.write("BasicAuth %s %s\n" % tuple(self.setup["basic"].split(":", 1)))
        # A namespace of its own, whose /etc/hosts no later run's mount
        # reaches.
        self.process = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "tinyproxy", "-d", "-c", conf],
            stdout=self.out, stderr=subprocess.STDOUT, cwd=IO)
        return wait_for_port(launch_service.PROXY_PORT, 15, self.process)

    def close(self):
        end_process(self.process)
        self.process = None
        self.out.close()


def mount_volume():
    if VOLUME not in mount_points():
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512m,mode=0755", "veltra-installer",
                        VOLUME], check=True)


def wait_for_port(port, timeout, service):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if service.poll() is not None:
            return "service exited with status %d" % service.returncode
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return None
        except OSError:
            time.sleep(0.05)
    return "nothing listens on port %d" % port


class SmallApplications:
    """/Applications on a tmpfs that holds what it holds now and `headroom`
    bytes more, for the length of one run. The per-run directory below it
    receives the tmpfs's content at the end."""

    def __init__(self, headroom):
        self.headroom = headroom
        self.kept = os.path.join(IO, "applications-during-run")

    def __enter__(self):
        shutil.copytree("/Applications", self.kept, symlinks=True)
        used = subprocess.run(["du", "-sB1", self.kept], capture_output=True, text=True,
                              check=True).stdout.split()[0]
        size = int(used) + self.headroom
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size,
                        "veltra-applications", "/Applications"], check=True)
        _copy_contents(self.kept, "/Applications")
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.kept)
        shutil.copytree("/Applications", self.kept, symlinks=True)
        subprocess.run(["umount", "/Applications"], check=True)
        for name in os.listdir("/Applications"):
            path = os.path.join("/Applications", name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
        _copy_contents(self.kept, "/Applications")
        shutil.rmtree(self.kept)


def _copy_contents(source, target):
    for name in os.listdir(source):
        # cp keeps modes and links exactly.
        subprocess.run(["cp", "-a", os.path.join(source, name), target], check=True)


class _NoChange:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        pass


def exchange_refused(folder):
    """Whether the file system of `folder` refuses renameat2's exchange, as
    tried on two folders of its own made there for the purpose."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    first, second = os.path.join(folder, ".exchange-a"), os.path.join(folder, ".exchange-b")
    os.mkdir(first)
    os.mkdir(second)
    try:
        rename_exchange = 2
        at_cwd = -100
        return libc.renameat2(at_cwd, first.encode(), at_cwd, second.encode(),
                              rename_exchange) != 0 and ctypes.get_errno() == errno.EINVAL
    finally:
        os.rmdir(first)
        os.rmdir(second)


class WithoutExchange:
    """Each folder mounted over itself through bindfs for one run."""

    def __init__(self, paths):
        self.paths = paths

    def __enter__(self):
        for path in self.paths:
            subprocess.run(["bindfs", "--no-allow-other", path, path], check=True)
            if not exchange_refused(path):
                raise RuntimeError("the file system at %s offers the exchange" % path)
        return self

    def __exit__(self, *exc):
        for path in reversed(self.paths):
            subprocess.run(["umount", path], check=True)


def _mount_points_below(top):
    """The mount points strictly below `top`, outermost first, as
    /proc/self/mountinfo names them (its octal escapes undone)."""
    points = []
    with open("/proc/self/mountinfo") as info:
        for line in info:
            point = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), line.split()[4])
            if point.startswith(top + "/"):
                points.append(point)
    outermost = []
    for point in sorted(points, key=len):
        if not any(point.startswith(other + "/") for other in outermost):
            outermost.append(point)
    return outermost


class SmallTmp:
    """/tmp on a tmpfs of exactly `size` bytes for one run. The display's
    sockets, each a mount of its own, are bound aside and then into the new
    /tmp, and so is every other mount below /tmp (the checkout and the build
    directory, when they lie under the machine's /tmp); what the run leaves
    in /tmp is copied back afterwards."""

    def __init__(self, size):
        self.size = size
        self.kept = os.path.join(IO, "tmp-during-run")
        self.sockets = os.path.join(IO, "x11-during-run")
        self.shadowed = os.path.join(IO, "mounts-during-run")

    def _bind_sockets(self, source, target):
        for name in self.names:
            with open(os.path.join(target, name), "w"):
                pass
            subprocess.run(["mount", "--bind", os.path.join(source, name),
                            os.path.join(target, name)], check=True)

    def __enter__(self):
        x11 = "/tmp/.X11-unix"
        self.names = sorted(os.listdir(x11)) if os.path.isdir(x11) else []
        os.makedirs(self.sockets)
        self._bind_sockets(x11, self.sockets)
        self.mounts = [point for point in _mount_points_below("/tmp")
                       if not point.startswith(x11 + "/")]
        os.makedirs(self.shadowed)
        for index, point in enumerate(self.mounts):
            aside = os.path.join(self.shadowed, str(index))
            os.makedirs(aside)
            subprocess.run(["mount", "--rbind", point, aside], check=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=1777" % self.size,
                        "veltra-tmp", "/tmp"], check=True)
        os.makedirs(x11)
        self._bind_sockets(self.sockets, x11)
        # Each mount point's folders are made in the new /tmp; the topmost of
        # them goes again after the run.
        self.made = []
        for index, point in enumerate(self.mounts):
            top = "/tmp/" + point[len("/tmp/"):].split("/")[0]
            if not os.path.exists(top):
                self.made.append(top)
            os.makedirs(point, exist_ok=True)
            subprocess.run(["mount", "--rbind", os.path.join(self.shadowed, str(index)), point],
                           check=True)
        return self

    def __exit__(self, *exc):
        for point in reversed(self.mounts):
            subprocess.run(["umount", "-R", point], check=True)
        for top in self.made:
            shutil.rmtree(top)
        os.makedirs(self.kept)
        for name in os.listdir("/tmp"):
            if name != ".X11-unix":
                subprocess.run(["cp", "-a", os.path.join("/tmp", name), self.kept], check=True)
        for name in self.names:
            subprocess.run(["umount", os.path.join("/tmp/.X11-unix", name)], check=True)
        subprocess.run(["umount", "/tmp"], check=True)
        _copy_contents(self.kept, "/tmp")
        shutil.rmtree(self.kept)
        for name in self.names:
            subprocess.run(["umount", os.path.join(self.sockets, name)], check=True)
        shutil.rmtree(self.sockets)
        for index in range(len(self.mounts)):
            subprocess.run(["umount", "-R", os.path.join(self.shadowed, str(index))], check=True)
        shutil.rmtree(self.shadowed)


SILENT_DNS = "127.77.0.53"
# Nothing listens there: a query is refused at once.
ABSENT_DNS = "127.77.0.54"


class SilentResolver:
    """For one run, `names` are missing from /etc/hosts and the system's
    resolver asks a DNS server on loopback that never answers (or, with
    `silent` false, one that is not there)."""

    def __init__(self, names, silent=True):
        self.names = names
        self.server = SILENT_DNS if silent else ABSENT_DNS

    def __enter__(self):
        hosts = os.path.join(IO, "hosts-during-run")
        with open("/etc/hosts") as source, open(hosts, "w") as out:
            out.writelines(line for line in source
                           if not set(line.split()[1:]) & set(self.names))
        resolv = os.path.join(IO, "resolv-during-run")
        with open(resolv, "w") as out:
            out.write("nameserver %s\noptions timeout:5 attempts:2\n" % self.server)
        self.silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.silent.bind((SILENT_DNS, 53))
        self.mounted = []
        for source, target in ((hosts, "/etc/hosts"), (resolv, "/etc/resolv.conf")):
            subprocess.run(["mount", "--bind", source, target], check=True)
            self.mounted.append(target)
        return self

    def __exit__(self, *exc):
        for target in reversed(self.mounted):
            subprocess.run(["umount", target], check=True)
        self.silent.close()


def run_program(index, run, plan, service):
    headroom = run.get("applications_headroom")
    tmp_size = run.get("tmp_size")
    with SmallApplications(headroom) if headroom is not None else _NoChange():
        with SmallTmp(tmp_size) if tmp_size is not None else _NoChange():
            with SilentResolver(run["silent_resolver"]) if run.get("silent_resolver") \
                    else _NoChange():
                with SilentResolver(run["unknown_names"], silent=False) \
                        if run.get("unknown_names") else _NoChange():
                    with WithoutExchange(run.get("without_exchange", [])):
                        return _run_program(index, run, plan, service)


def start_second(program, index, env):
    """A second copy of the installer, with output files of its own."""
    out = open(os.path.join(IO, "run-%d-second.stdout" % index), "wb")
    err = open(os.path.join(IO, "run-%d-second.stderr" % index), "wb")
    process = subprocess.Popen([program], env=env, cwd=HOME, stdout=out, stderr=err,
                               stdin=subprocess.DEVNULL)
    return process, out, err


def _run_program(index, run, plan, service):
    service_log = service.setup["log"] if service else None
    with open(CURRENT_RUN, "w") as out:
        out.write(str(index))
    result = {"kind": run["kind"]}
    for path, text in run.get("files", {}).items():
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as out:
            out.write(text)
    for path in run.get("read_only", []):
        subprocess.run(["mount", "--bind", path, path], check=True)
        subprocess.run(["mount", "-o", "remount,bind,ro", path], check=True)
    if run["kind"] == "installer":
        mount_volume()
        program = os.path.join(VOLUME, os.path.basename(run["program"]))
        copy_program(run["program"], program)
        argv = [program]
        account = run.get("account")
        if account is not None:
            # Its home folder and its XDG folders (the message box's helper
            # needs them) are its own.
            subprocess.run(["chown", "-R", "%d:%d" % (account, account), HOME,
                            os.path.join(IO, "xdg")], check=True)
            # As on any desktop, every account reaches the display's socket.
            if os.path.isdir("/tmp/.X11-unix"):
                os.chmod("/tmp/.X11-unix", 0o1777)
            argv = ["setpriv", "--reuid=%d" % account, "--regid=%d" % account, "--clear-groups",
                    "--inh-caps=-all", "--"] + argv
        if run.get("trace"):
            argv = ["strace", "-f", "-y", "-qq", "-o", os.path.join(IO, "trace-%d.txt" % index),
                    "-e", "trace=" + ",".join(run["trace"])] + argv
    else:
        argv = run["argv"]
    result["argv"] = argv
    stdout_path = os.path.join(IO, "run-%d.stdout" % index)
    stderr_path = os.path.join(IO, "run-%d.stderr" % index)
    with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
        late = run.get("service_late")
        if late is not None:
            service.stop()
        started = time.monotonic()
        # The CPU time of the children waited for so far: the run's own is
        # what it adds (user and system, as wait4 reports it).
        usage_before = resource.getrusage(resource.RUSAGE_CHILDREN)
        process = subprocess.Popen(argv, env=plan["env"], cwd=HOME, stdout=out, stderr=err,
                                   stdin=subprocess.DEVNULL)
        second = dict(run.get("second_installer") or {})
        outage = dict(run.get("outage") or {})
        second_process = None
        deadline = started + run.get("timeout", 60)
        trigger = run.get("sigterm_after_requests")
        watched = run.get("signal_when_exists")
        awaited = run.get("signal_when_gone")
        seen = False
        names = run.get("signal", "TERM")
        numbers = [getattr(signal, "SIG" + name)
                   for name in (names if isinstance(names, list) else [names])]

        fifo = dict(run.get("fifo") or {})

        def send():
            for number in numbers:
                process.send_signal(number)
            result["signal_sent_at"] = time.time()
            # For the watcher outside, which may wait for it.
            with open(SIGNAL_SENT, "w") as out:
                out.write(str(index))
            return round(time.monotonic() - started, 3)

        while process.poll() is None and time.monotonic() < deadline:
            if late is not None and time.monotonic() - started >= late:
                error = service.start()
                if error:
                    raise RuntimeError("the service did not come back: " + error)
                late = None
            if second and service_log and second_process is None:
                if len(launch_service.read_requests(service_log)) >= second["after_requests"]:
                    second_process, second_out, second_err = start_second(
                        argv[-1], index, plan["env"])
            if outage.get("after_requests") and service_log:
                if len(launch_service.read_requests(service_log)) >= outage["after_requests"]:
                    time.sleep(outage.get("delay", 0))
                    service.stop(kill=True)
                    result["outage_at"] = round(time.monotonic() - started, 3)
                    outage["after_requests"] = None
                    outage["back_at"] = time.monotonic() + outage["seconds"]
            if outage.get("back_at") and time.monotonic() >= outage["back_at"]:
                error = service.start()
                if error:
                    raise RuntimeError("the service did not come back: " + error)
                result["outage_ended_at"] = round(time.monotonic() - started, 3)
                outage.clear()
            if trigger and service_log:
                if len(launch_service.read_requests(service_log)) >= trigger:
                    time.sleep(run.get("sigterm_delay", 0.5))
                    result["sigterm_sent"] = send()
                    trigger = None
            if watched and os.path.lexists(watched):
                if run.get("signal_delay"):
                    time.sleep(run["signal_delay"])
                result["signal_sent"] = send()
                watched = None
            if awaited:
                if os.path.lexists(awaited):
                    seen = True
                elif seen:
                    result["signal_sent"] = send()
                    awaited = None
            if fifo.get("when_exists") and os.path.lexists(fifo["when_exists"]):
                os.makedirs(os.path.dirname(fifo["path"]), exist_ok=True)
                os.mkfifo(fifo["path"])
                fifo["when_exists"] = None
                fifo["made"] = True
            if fifo.get("made") and "signal_sent_at" in result:
                # The signal has landed while the program waits at the pipe.
                time.sleep(0.2)
                reader = os.open(fifo["path"], os.O_RDONLY | os.O_NONBLOCK)
                try:
                    drain_pipe(reader, process, deadline)
                finally:
                    os.close(reader)
                fifo.clear()
            # Under strace the process watched is the tracer, which outlives
            # the installer while it writes the trace out: the detach job
            # rightly waits for the installer alone.
            if (run["kind"] == "installer" and not run.get("trace")
                    and VOLUME not in mount_points()):
                result["volume_gone_while_running"] = True
            # Quick, so that a signal can land between two steps of the
            # installer that follow each other closely.
            time.sleep(0.002 if watched or awaited else 0.02)
        if process.poll() is None:
            process.kill()
            process.wait()
            result["timed_out"] = True
            if run["kind"] == "installer":
                end_leftover_copies(program)
        ended = time.monotonic()
        # Taken before the second installer, if any, is waited for.
        usage_after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if second_process is not None:
            try:
                second_process.wait(timeout=max(1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                second_process.kill()
                second_process.wait()
            second_out.close()
            second_err.close()
            result["second"] = {"status": second_process.returncode}
            for stream in ("stdout", "stderr"):
                with open(os.path.join(IO, "run-%d-second.%s" % (index, stream)), "rb") as source:
                    result["second"][stream] = source.read().decode("utf-8", "replace")
        elif second:
            result["second"] = None
    result["status"] = process.returncode
    result["seconds"] = round(ended - started, 3)
    # The largest resident set of any process waited for so far, in KiB.
    result["max_rss_kb"] = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    result["cpu_seconds"] = round(usage_after.ru_utime + usage_after.ru_stime
                                  - usage_before.ru_utime - usage_before.ru_stime, 3)
    with open(stdout_path, "rb") as out:
        result["stdout"] = out.read().decode("utf-8", "replace")
    with open(stderr_path, "rb") as err:
        result["stderr"] = err.read().decode("utf-8", "replace")
    if run["kind"] == "installer":
        # The volume is detached by a background job once the installer has
        # ended; note when it goes, or that it stays.
        watch = run.get("eject_watch", 4.0)
        detached = None
        while time.monotonic() - ended < watch:
            if VOLUME not in mount_points():
                detached = round(time.monotonic() - ended, 3)
                break
            time.sleep(0.05)
        result["volume_detached_after"] = detached
    if service_log:
        result["requests_after"] = len(launch_service.read_requests(service_log))
    return result


def probe():
    """What the sandbox looks like from inside (the self-test checks it)."""
    mount_volume()
    found = {"mount_points": [p for p in mount_points()
                              if p in ("/Applications", "/tmp", HOME, VOLUME, "/etc/hosts")]}
    for directory in ("/Applications", "/tmp", HOME):
        with open(os.path.join(directory, ".e2e-probe"), "w") as out:
            out.write("written inside the sandbox\n")
    try:
        with open("/usr/.e2e-probe", "w"):
            pass
        found["root_writable"] = True
    except OSError:
        found["root_writable"] = False
    found["interfaces"] = sorted(name for _, name in socket.if_nameindex())
    found["host_address"] = socket.gethostbyname(launch_service.HOST)
    bundle = ca_bundle_path()
    found["ca_bundle"] = bundle
    with open(bundle) as source:
        found["ca_bundle_content"] = source.read()
    found["ca_directory"] = sorted(os.listdir(os.path.dirname(bundle)))
    # The installer detaches its volume with umount; it must work in here.
    detach = subprocess.run(["umount", VOLUME], capture_output=True, text=True)
    found["umount"] = (detach.returncode, detach.stderr, VOLUME in mount_points())
    return found


def main():
    with open(PLAN) as source:
        plan = json.load(source)
    results = {"runs": []}
    service = None
    proxy = None
    try:
        if plan.get("proxy") is not None:
            proxy = Proxy(plan["proxy"])
            error = proxy.start()
            if error:
                results["error"] = "the proxy did not start: " + error
                return
        if plan.get("service"):
            service = Service(plan["service"], plan["env"])
            error = service.start()
            if error:
                results["error"] = error
                return
        for index, run in enumerate(plan["runs"]):
            results["runs"].append(run_program(index, run, plan, service))
            if service is not None and service.process is None:
                error = service.start()
                if error:
                    raise RuntimeError("the service did not come back: " + error)
        if plan.get("probe"):
            results["probe"] = probe()
    except Exception as failure:  # reported to the suite, which fails the test
        results["error"] = "%s: %s" % (type(failure).__name__, failure)
    finally:
        if service is not None:
            service.close()
        if proxy is not None:
            proxy.close()
        with open(RESULTS, "w") as out:
            json.dump(results, out, indent=2)


if __name__ == "__main__":
    main()
