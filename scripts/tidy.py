#!/usr/bin/env python3
"""Runs clang-tidy with the checks of .clang-tidy over our sources.

    scripts/tidy.py [--build DIR] [--no-cache] [--jobs N] [file ...]

Fails on any finding, in a source or in one of our headers it includes.
Without files, every source of the modules that the build compiles is
checked (tests, test support and benchmarks are left out); with files, only
those. The build directory (default build/) must be configured and built:
its compile_commands.json says how each file is compiled, and ninja's record
of what each object included says which headers a result depends on.

In a unity build (FERROTUNE_UNITY_BUILD) the sources of a batch share one
compile, and so one set of inputs: a batch whose every source is to be
checked is checked as one translation unit, which parses the headers they
share once rather than once per source (bugprone-suspicious-include is left
out there, since the batch includes its sources by design); a batch only
some of whose sources are to be checked has them checked one by one.

A file found clean is remembered in a result cache outside the clone (like
ccache): FERROTUNE_TIDY_CACHE, by default /var/cache/ferrotune/tidy, or
~/.cache/ferrotune/tidy when that is not writable; "off" turns it off. The
key of a result is the clang-tidy version, the .clang-tidy files, how
clang-tidy is run, the file's compile command and the content of the file
and of every file its object was compiled from (headers of ours, of Qt and
of the system alike), paths taken relative to the clone. Change any of them
and the file is checked again; a file whose object is older than one of its
inputs (the build is not current) is always checked. Only clean results are
kept, so a finding is reported on every run until it is fixed.

CLANG_TIDY names the clang-tidy to run (default clang-tidy-22); TIDY_JOBS or
--jobs how many files are checked at once (default: the processors this
run may use).
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MODULES = "runtime|platform|core|io|service-protocol|service-client|providers|app|testsupport|bench"
# Where a file's compile command and dependencies name the clone, the key
# names this instead, so a fresh clone elsewhere finds the results of the last.
ROOT_MARK = "@ROOT@"
CACHE_FORMAT = "ferrotune-tidy-cache 1"
CACHE_KEEP_DAYS = 30


def fail(message):
    print(f"tidy: {message}", file=sys.stderr)
    sys.exit(1)


def cache_directory():
    setting = os.environ.get("FERROTUNE_TIDY_CACHE", "")
    if setting == "off":
        return None
    candidates = [Path(setting)] if setting else [Path("/var/cache/ferrotune/tidy"),
                                                    Path.home() / ".cache/ferrotune/tidy"]
    for candidate in candidates:
        try:
            candidate.mkdir(parents=True, exist_ok=True)
        except OSError:
            continue
        if os.access(candidate, os.W_OK):
            return candidate
    print(f"tidy: no writable result cache ({', '.join(map(str, candidates))}); checking every file",
          file=sys.stderr)
    return None


def prune(cache):
    """Drops results not used for a month (a hit refreshes its time)."""
    limit = time.time() - CACHE_KEEP_DAYS * 86400
    for entry in cache.glob("*/*"):
        try:
            if entry.stat().st_mtime < limit:
                entry.unlink()
        except OSError:
            pass


# A unity batch includes its sources, which that check would report.
BATCH_CHECKS = "--checks=-bugprone-suspicious-include"
UNITY_INCLUDE = re.compile(r'^#include "([^"]+)"$', re.MULTILINE)


def unity_members(entry):
    """The entries of the sources a unity batch compiles (a unity build lists
    only its batches): each can be checked on its own with the batch's
    command, and the batch's object stands for it in the result key."""
    batch = entry["file"]
    members = UNITY_INCLUDE.findall(Path(batch).read_text())
    return [dict(entry, file=member, command=entry["command"].replace(batch, member)) for member in members]


def compile_database(build):
    """The build's compilation database, with each unity batch's sources
    beside it, less what only g++ understands: its precompiled headers are
    not clang's. Also answers each batch's sources by the batch."""
    source = build / "compile_commands.json"
    if not source.is_file():
        fail(f"{source} missing; configure the build first")
    entries = []
    batches = {}
    for entry in json.loads(source.read_text()):
        entries.append(entry)
        if re.search(r"/Unity/unity_[^/]*\.cxx$", entry["file"]):
            members = unity_members(entry)
            batches[entry["file"]] = [member["file"] for member in members]
            entries += members
    for entry in entries:
        command = entry["command"]
        command = re.sub(r' -include [^ "]*cmake_pch\.hxx', "", command)
        entry["command"] = command.replace(" -Winvalid-pch", "")
    return entries, batches


def checks_to_run(pending, batches):
    """What clang-tidy is run on, each with the sources its result stands
    for: a batch whose every source is pending, else each pending source."""
    waiting = set(pending)
    runs = []
    for batch, members in batches.items():
        if len(members) > 1 and all(member in waiting for member in members):
            runs.append((batch, members))
            waiting -= set(members)
    runs += [(path, [path]) for path in pending if path in waiting]
    return runs


def default_files(entries):
    compiled = {entry["file"] for entry in entries}
    listed = subprocess.run(["git", "ls-files", "*.cpp"], cwd=ROOT, check=True, capture_output=True,
                            text=True).stdout.split()
    # Absolute, so that a run from any folder finds them.
    return [str(ROOT / name) for name in listed
            if not ("/tests/" in name or name.startswith(("testsupport/", "bench/")))
            and str(ROOT / name) in compiled]


def ninja_dependencies(build):
    """Each object's inputs as ninja recorded them at its last compile."""
    ninja = shutil.which("ninja") or shutil.which("ninja-build")
    if not ninja or not (build / ".ninja_deps").exists():
        return {}
    listing = subprocess.run([ninja, "-C", str(build), "-t", "deps"], check=True, capture_output=True,
                             text=True).stdout
    dependencies = {}
    current = None
    for line in listing.splitlines():
        if not line:
            current = None
        elif not line.startswith(" "):
            target, _, state = line.partition(": ")
            current = [] if "(VALID)" in state else None
            if current is not None:
                dependencies[target] = current
        elif current is not None:
            current.append(line.strip())
    return dependencies


class Hasher:
    """Content hashes of files, each file read once."""

    def __init__(self):
        self.known = {}

    def __call__(self, path):
        if path not in self.known:
            try:
                self.known[path] = hashlib.sha256(path.read_bytes()).hexdigest()
            except OSError:
                self.known[path] = None
        return self.known[path]


def configurations():
    """The clang-tidy configurations of the clone (the top one and those of
    folders that change it), each with its place."""
    found = [ROOT / ".clang-tidy"]
    for module in MODULES.split("|"):
        found += sorted((ROOT / module).rglob(".clang-tidy"))
    return [f"{path.relative_to(ROOT)}\n{path.read_text()}" for path in found if path.is_file()]


def relative(text):
    return text.replace(str(ROOT), ROOT_MARK)


def object_of(command):
    words = shlex.split(command)
    return words[words.index("-o") + 1] if "-o" in words else None


def result_key(entry, build, dependencies, common, hasher):
    """The key of the file's result, or None when it cannot be known (no
    record of its inputs, or an input newer than its object)."""
    output = object_of(entry["command"])
    inputs = dependencies.get(output) if output else None
    if not inputs:
        return None
    try:
        built = (build / output).stat().st_mtime_ns
    except OSError:
        return None
    digest = hashlib.sha256(common)
    digest.update(relative(entry["command"]).encode())
    for name in inputs:
        path = (build / name).resolve()
        try:
            if path.stat().st_mtime_ns > built:
                return None
        except OSError:
            return None
        content = hasher(path)
        if content is None:
            return None
        digest.update(f"\n{relative(str(path))} {content}".encode())
    return digest.hexdigest()


class Children:
    """The clang-tidy processes running, so that a stopped run can end them."""

    def __init__(self):
        self.lock = threading.Lock()
        self.running = set()
        self.stopping = False

    def start(self, command):
        """A started child, or None once the run is stopping."""
        with self.lock:
            if self.stopping:
                return None
            child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            self.running.add(child)
            return child

    def forget(self, child):
        with self.lock:
            self.running.discard(child)

    def stop(self):
        with self.lock:
            self.stopping = True
            running = list(self.running)
        for child in running:
            child.terminate()
        for child in running:
            try:
                child.wait(timeout=5)
            except subprocess.TimeoutExpired:
                child.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--no-cache", action="store_true", help="check every file, keep no results")
    # The processors this run may use (taskset narrows them), not all there are.
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("TIDY_JOBS", len(os.sched_getaffinity(0)))))
    parser.add_argument("files", nargs="*")
    options = parser.parse_args()

    tidy = os.environ.get("CLANG_TIDY", "clang-tidy-22")
    if not shutil.which(tidy):
        fail(f"{tidy} not found; scripts/install-deps.sh installs it")
    build = Path(options.build)
    if not build.is_absolute():
        build = Path.cwd() / build
    build = build.resolve()
    entries, batches = compile_database(build)
    by_file = {entry["file"]: entry for entry in entries if entry["file"] not in batches}
    files = options.files or default_files(entries)
    paths = []
    for name in files:
        path = str((Path.cwd() / name).resolve())
        if path not in by_file:
            fail(f"{name} is not compiled by {build}")
        paths.append(path)

    # g++ (-Werror) already reports our uses of deprecated declarations;
    # clang would add libstdc++'s own (get_temporary_buffer in stable_sort).
    arguments = [f"--header-filter=^{ROOT}/({MODULES})/", "--extra-arg=-Wno-unknown-warning-option",
                 "--extra-arg=-Wno-deprecated-declarations", "--quiet"]
    cache = None if options.no_cache else cache_directory()
    keys = {}
    dependencies, common = {}, b""
    if cache:
        prune(cache)
        version = subprocess.run([tidy, "--version"], check=True, capture_output=True, text=True).stdout
        common = "\n".join([CACHE_FORMAT, version, relative(" ".join(arguments)), *configurations()]).encode()
        dependencies = ninja_dependencies(build)
        hasher = Hasher()
        for path in paths:
            keys[path] = result_key(by_file[path], build, dependencies, common, hasher)

    def cached(path):
        key = keys.get(path)
        if not key:
            return None
        entry = cache / key[:2] / key[2:]
        if entry.exists():
            os.utime(entry)
            return entry
        return None

    def unchanged(path):
        """Whether no input of the file changed while it was checked."""
        return keys[path] == result_key(by_file[path], build, dependencies, common, Hasher())

    pending = [path for path in paths if not cached(path)]
    started = time.monotonic()
    failed = []
    with tempfile.TemporaryDirectory() as database:
        Path(database, "compile_commands.json").write_text(json.dumps(entries))

        children = Children()

        def check(run):
            path, members = run
            batch = [BATCH_CHECKS] if path in batches else []
            child = children.start([tidy, "-p", database, *arguments, *batch, path])
            if child is None:
                return members, -1, ""
            try:
                report, errors = child.communicate()
            finally:
                children.forget(child)
            if child.returncode != 0 and not report.strip():
                report = errors or f"{path}: clang-tidy ended with status {child.returncode}\n"
            return members, child.returncode, report

        # Stopped by a signal, the run ends its clang-tidy children before it
        # ends itself; files not begun are not begun.
        def stop(number, _frame):
            children.stop()
            sys.exit(128 + number)

        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, stop)

        with concurrent.futures.ThreadPoolExecutor(max(1, options.jobs)) as pool:
            for members, status, report in pool.map(check, checks_to_run(pending, batches)):
                if status != 0 or report.strip():
                    # A batch's findings are put down to the sources they name.
                    failed += [path for path in members if path in report] or members
                    sys.stdout.write(report)
                    sys.stdout.flush()
                    continue
                for path in members:
                    if keys.get(path) and unchanged(path):
                        entry = cache / keys[path][:2] / keys[path][2:]
                        entry.parent.mkdir(exist_ok=True)
                        entry.touch()

    seconds = time.monotonic() - started
    reused = len(paths) - len(pending)
    summary = f"{len(paths)} files ({reused} clean before, {len(pending)} checked in {seconds:.0f} s)"
    if failed:
        print(f"tidy: findings above in {len(failed)} of {summary}", file=sys.stderr)
        return 1
    print(f"tidy: {summary}: clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
