"""What the harness is given to run, and the places it reads afterwards.

A Scenario names the runs the driver makes inside the sandbox (installer_run
for the installer), the launch service's plan (plan), how the watcher answers
dialogs, and the check of the Outcome. The end-to-end scenarios, the demo and
the benchmark all build theirs from these pieces.
"""

import copy
import os
import stat
from dataclasses import dataclass, field

import launch_service
from sandbox import HOME

BUNDLE = "/Applications/Veltra.app"
CONFIG_DIR = HOME + "/Library/Application Support/veltra"
LAUNCH_JSON = CONFIG_DIR + "/launch.json"
LOG = HOME + "/Library/Logs/Veltra Installer.log"


@dataclass
class Scenario:
    name: str
    runs: list
    check: object
    service: object = None
    prepare: object = None
    dialog_keys: dict = field(default_factory=dict)
    env: dict = field(default_factory=dict)
    probe: bool = False
    timeout: int = 120
    # The private display's size, (width, height), when the default is too
    # small (an error box as wide as a long message).
    screen: tuple = None
    # The network's proxy (tinyproxy) for the whole scenario: {} for one that
    # lets everyone through, {"basic": "user:password"} for one that asks
    # for them; None for none.
    proxy: dict = None


def installer_run(**options):
    run = {"kind": "installer", "timeout": 60, "eject_watch": 4.0}
    run.update(options)
    return run


def plan(**changes):
    """The service's plan: the default one with `changes`. An "archive" of
    "hostile" serves the sample's hostile archive; a function serves the
    archive it makes from (release, work directory)."""
    def make(release, work_dir):
        archive = changes.get("archive")
        wanted = copy.deepcopy({k: v for k, v in changes.items() if k != "archive"})
        result = launch_service.default_plan(release["zip"])
        faults = wanted.pop("faults", {})
        result.update(wanted)
        result["faults"].update(faults)
        if archive == "hostile":
            result["archive"] = release["hostile"]
        elif callable(archive):
            result["archive"] = archive(release, work_dir)
        return result
    return make


def tree(root):
    """path -> (kind, mode or link text, content) for everything below root."""
    entries = {}
    for directory, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, root)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                entries[relative] = ("link", os.readlink(path), None)
            elif stat.S_ISDIR(info.st_mode):
                entries[relative] = ("directory", None, None)
            else:
                with open(path, "rb") as source:
                    entries[relative] = ("file", stat.S_IMODE(info.st_mode), source.read())
    return entries
