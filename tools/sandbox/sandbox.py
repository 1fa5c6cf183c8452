"""The sandbox an end-to-end run happens in, made with bubblewrap.

A private root in which the machine's file system is visible read-only,
except for:
  /Applications              a per-run directory (inspected afterwards)
  /tmp                       a per-run directory (inspected afterwards)
  /Users/tester              HOME, a per-run directory
  /Volumes/Veltra Installer  a real mount, made inside by the driver
  /e2e                       the driver's plan, logs and results, and the
                             run's XDG directories (/e2e/xdg)
  /etc/hosts                 maps the launch service's host name to loopback
  the CA bundle of libcurl   (`curl-config --ca`) holds only the test authority,
                             and the directory around it nothing else
The checkout and the build directory are visible where they are on the
machine, even when they lie below one of the directories the sandbox
provides itself (a checkout under /tmp): such a path is bound read-only at
its own place, and the empty mount point this leaves in the run's directory
is removed after the run. The network is private, with loopback only; the X display comes in through
its socket. Inside, the driver runs as root with the capabilities it needs to
mount and unmount the volume and to listen on port 443.
"""

import os
import shutil
import subprocess

HOME = "/Users/tester"
VOLUME = "/Volumes/Veltra Installer"
IO = "/e2e"

# Top-level entries of the machine that the sandbox provides itself.
_OWN = {"proc", "dev", "tmp", "Applications", "Volumes", "Users", "e2e"}

# XDG's base-directory variables, each with its directory below the run's xdg
# directory. Libraries keep their side files there (Mesa's shader cache, for
# one) instead of in the account's real home folder, which is read-only
# inside and may not even exist.
XDG_DIRECTORIES = {"XDG_CACHE_HOME": "cache", "XDG_CONFIG_HOME": "config",
                   "XDG_DATA_HOME": "data", "XDG_STATE_HOME": "state",
                   "XDG_RUNTIME_DIR": "runtime"}


def ca_bundle_path():
    """The CA bundle file libcurl uses by default."""
    try:
        path = subprocess.run(["curl-config", "--ca"], capture_output=True, text=True,
                              check=True).stdout.strip()
        if path:
            return path
    except (OSError, subprocess.CalledProcessError):
        pass
    return "/etc/ssl/certs/ca-certificates.crt"


class Authority:
    """A local test certificate authority and a server certificate it issued
    for the launch service's host names. Made fresh for every run; the keys
    never leave the run's directory."""

    def __init__(self, directory, hosts):
        self.directory = directory
        self.ca_cert = os.path.join(directory, "ca.crt")
        self.server_cert = os.path.join(directory, "server.crt")
        self.server_key = os.path.join(directory, "server.key")
        self.hosts = hosts

    def create(self):
        os.makedirs(self.directory, exist_ok=True)
        d = self.directory

        def openssl(*args):
            subprocess.run(["openssl"] + list(args), check=True, cwd=d, capture_output=True)

        curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        openssl("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.crt", "-days", "2",
                "-subj", "/CN=Veltra Test Authority",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        openssl("req", *curve, "-keyout", "server.key", "-out", "server.csr",
                "-subj", "/CN=" + self.hosts[0])
        with open(os.path.join(d, "server.ext"), "w") as ext:
            names = ",".join(["DNS:" + h for h in self.hosts] + ["IP:127.0.0.1"])
            ext.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                      "extendedKeyUsage=serverAuth\nsubjectAltName=" + names + "\n")
        openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "server.ext")
        return self

    def inside(self, io_dir):
        """The same authority as the sandbox sees it when `directory` lies in
        the run's io directory."""
        view = Authority(os.path.join(IO, os.path.relpath(self.directory, io_dir)), self.hosts)
        return view


class Sandbox:
    """Per-run directories on the machine and the bubblewrap command line."""

    def __init__(self, run_dir, hosts, display_socket=None, host_paths=()):
        self.run_dir = run_dir
        self.applications = os.path.join(run_dir, "Applications")
        self.tmp = os.path.join(run_dir, "tmp")
        self.home = os.path.join(run_dir, "home")
        self.io = os.path.join(run_dir, "io")
        self.hosts = hosts
        # Made fresh with the directories, inside the io directory so that a
        # service in the sandbox can read its key.
        self.authority = Authority(os.path.join(self.io, "authority"), hosts)
        self.display_socket = display_socket
        self.hosts_file = os.path.join(self.io, "hosts")
        self.bundle_file = os.path.join(self.io, "ca-bundle.crt")
        self.xdg = os.path.join(self.io, "xdg")
        # Paths of the machine (the checkout, the build directory) that must
        # be seen inside where they are.
        self.host_paths = _outermost(os.path.realpath(p) for p in host_paths)

    def create(self):
        if os.path.lexists(self.run_dir):
            shutil.rmtree(self.run_dir)
        for d in (self.applications, self.tmp, self.home, self.io):
            os.makedirs(d)
        os.chmod(self.tmp, 0o1777)
        for name in XDG_DIRECTORIES.values():
            os.makedirs(os.path.join(self.xdg, name), mode=0o700)
        with open(self.hosts_file, "w") as out:
            out.write("127.0.0.1\tlocalhost\n::1\tlocalhost\n")
            for host in self.hosts:
                out.write("127.0.0.1\t%s\n" % host)
        self.authority.create()
        shutil.copyfile(self.authority.ca_cert, self.bundle_file)
        return self

    def xdg_environment(self):
        """The XDG variables of a run, as the sandbox sees their directories."""
        return {key: self.to_inside(os.path.join(self.xdg, name))
                for key, name in XDG_DIRECTORIES.items()}

    def _shadowed_host_paths(self):
        """The host paths that lie below a directory the sandbox provides
        itself, with the per-run directory that stands there inside (None
        where the sandbox's own directory is not kept on the machine)."""
        found = []
        for path in self.host_paths:
            top = path.split("/")[1]
            if top in _OWN:
                run_dir = {"tmp": self.tmp, "Applications": self.applications}.get(top)
                found.append((path, run_dir))
        return found

    def remove_mount_points(self):
        """Removes the empty directories bubblewrap made in the run's own
        directories to bind the host paths at, so that those directories
        hold only what the run wrote."""
        for path, run_dir in self._shadowed_host_paths():
            if run_dir is None:
                continue
            parts = path.split("/")[2:]
            for depth in range(len(parts), 0, -1):
                try:
                    os.rmdir(os.path.join(run_dir, *parts[:depth]))
                except OSError:
                    break

    def to_inside(self, path):
        """The sandbox's path for a path below the io directory."""
        return os.path.join(IO, os.path.relpath(path, self.io))

    def to_outside(self, path):
        """The machine's path for a sandbox path below a per-run directory."""
        for inside, outside in (("/Applications", self.applications), ("/tmp", self.tmp),
                                (HOME, self.home), (IO, self.io)):
            if path == inside or path.startswith(inside + "/"):
                return outside + path[len(inside):]
        raise ValueError("not a per-run path: " + path)

    def command(self, argv, env):
        bundle = ca_bundle_path()
        args = ["bwrap", "--die-with-parent", "--new-session",
                "--unshare-net", "--unshare-pid", "--unshare-ipc", "--unshare-uts",
                "--hostname", "veltra-e2e",
                # Mounting and unmounting the volume, and port 443.
                "--cap-add", "CAP_SYS_ADMIN", "--cap-add", "CAP_NET_BIND_SERVICE",
                "--cap-add", "CAP_KILL", "--cap-add", "CAP_DAC_OVERRIDE",
                "--cap-add", "CAP_CHOWN", "--cap-add", "CAP_FOWNER",
                # Running a program as a standard account ("account").
                "--cap-add", "CAP_SETUID", "--cap-add", "CAP_SETGID",
                "--tmpfs", "/"]
        for name in sorted(os.listdir("/")):
            if name in _OWN:
                continue
            path = "/" + name
            if os.path.islink(path):
                args += ["--symlink", os.readlink(path), path]
            else:
                args += ["--ro-bind", path, path]
        args += ["--dev", "/dev"]
        # FUSE, for the runs that mount a file system without an atomic
        # exchange (bindfs) over a folder.
        if os.path.exists("/dev/fuse"):
            args += ["--dev-bind", "/dev/fuse", "/dev/fuse"]
        args += ["--proc", "/proc",
                 "--bind", self.tmp, "/tmp",
                 "--bind", self.applications, "/Applications",
                 "--dir", "/Users", "--bind", self.home, HOME,
                 "--dir", VOLUME,
                 "--bind", self.io, IO,
                 "--ro-bind", self.hosts_file, "/etc/hosts",
                 "--tmpfs", os.path.dirname(bundle),
                 "--ro-bind", self.bundle_file, bundle]
        if self.display_socket:
            args += ["--ro-bind", self.display_socket, self.display_socket]
        for path, _ in self._shadowed_host_paths():
            args += ["--ro-bind", path, path]
        args += ["--chdir", HOME, "--clearenv"]
        for key, value in sorted(env.items()):
            args += ["--setenv", key, value]
        return args + ["--"] + list(argv)


def sandbox_available():
    """None when bubblewrap can make the sandbox here, else why not."""
    try:
        result = subprocess.run(["bwrap", "--unshare-net", "--unshare-pid", "--cap-add",
                                 "CAP_SYS_ADMIN", "--ro-bind", "/", "/", "--dev", "/dev",
                                 "--proc", "/proc", "--tmpfs", "/mnt", "true"],
                                capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as failure:
        return str(failure)
    return None if result.returncode == 0 else result.stderr.strip()


def fuse_available():
    """None when a FUSE file system (bindfs) can be mounted in the sandbox,
    else why not: a machine or container without the FUSE device has none
    to give it."""
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        return "no FUSE device (/dev/fuse) on this machine"
    if shutil.which("bindfs") is None:
        return "bindfs is not installed"
    return None


def _outermost(paths):
    """The paths that no other of them contains, sorted."""
    unique = sorted(set(paths))
    kept = []
    for path in unique:
        if not any(path == k or path.startswith(k.rstrip("/") + "/") for k in kept):
            kept.append(path)
    return kept
