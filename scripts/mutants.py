#!/usr/bin/env python3
"""Puts each old fault of tests/mutants back alone and shows that a property of `make test` catches it (or, for a
fault that changes no promise shared between clients, a plain test of `make test`: its "Property:" names that test).

For every patch in tests/mutants (or those named by MUTANTS, a list of file names or parts of them): a copy of the
tree under build/mutants/tree-<n> gets the patch, only the test program that holds its property is rebuilt (the
sanitizer build `make test` makes, in build/mutants/build-<n>), and the property runs at the cases `make test` gives it
(RC_PARAMS sets only the seed) once for every seed of tests/mutants/seeds.txt, so the result repeats. Then the patch
is taken back out. A copy's first build compiles the libraries too and takes many minutes; later ones only what a
mutant changed. So the mutants of one test program run in one copy, one after the other, and there are as many
copies as programs, MUTANTS_WORKERS at most (default: a quarter of the cores), each building with JOBS / copies
jobs; a copy whose programs are done takes mutants of the program with the most still waiting. It says each mutant
as it starts and its build's progress, then prints a table: mutant, property, caught at every seed or not, cases to
the failure per seed, and how many builds and build steps it took.

Each copy is a folder it made (it marks it ".mutants-copy"; a copy made before carries the configured build's record
of its tree): a tree-<n> or build-<n> in MUTANTS_DIR that holds anything else is refused before anything is written.

A patch file opens with its header, then the diff (`git diff` output, paths from the top of the tree):
    Fault: what the old code did, in one line
    Program: messaging_tests
    Property: InputSharingProperty.FramesWaitInOrderAndAtMostTheHoldWhileConnectionsComeSendAndGo

Exit status 0 when every mutant was caught at every seed, 1 when one was not, 2 when one could not be run (a patch
that no longer applies, a build that fails).
"""
import collections
import os
import re
import subprocess
import sys
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MUTANTS = os.path.join(TOP, "tests", "mutants")
WORK = os.environ.get("MUTANTS_DIR", os.path.join(TOP, "build", "mutants"))
JOBS = int(os.environ.get("JOBS", str(os.cpu_count() or 2)))
WORKERS = max(1, int(os.environ.get("MUTANTS_WORKERS", str(max(1, (os.cpu_count() or 2) // 4)))))
# A property that runs longer than this at one seed counts as not caught (a hang is no catch).
RUN_LIMIT_S = int(os.environ.get("MUTANT_RUN_LIMIT", "900"))
# A build's progress is told at most this often.
PROGRESS_S = 30
# Written at the top of each copy of the tree it makes: files it may overwrite there are its own.
COPY_MARK = ".mutants-copy"


def header(path):
    fields = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("diff --git"):
                break
            m = re.match(r"(\w+):\s*(.*\S)", line)
            if m:
                fields[m.group(1).lower()] = m.group(2)
    for key in ("fault", "program", "property"):
        if key not in fields:
            raise SystemExit(f"mutants: {path} has no '{key.capitalize()}:' line in its header")
    return fields


def seeds():
    with open(os.path.join(MUTANTS, "seeds.txt"), encoding="utf-8") as f:
        return [line.split()[0] for line in f if line.strip() and not line.startswith("#")]


def copy_tree(tree):
    """The tree as it is now (tracked files and untracked ones git does not ignore); only files whose content
    differs are written, with a new time, so the build recompiles exactly what changed, also what a mutant
    touched last time."""
    listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=TOP, check=True,
                            capture_output=True).stdout.split(b"\0")
    for name in filter(None, (n.decode() for n in listed)):
        src = os.path.join(TOP, name)
        dst = os.path.join(tree, name)
        if not os.path.isfile(src) or os.path.islink(src):
            continue
        with open(src, "rb") as f:
            data = f.read()
        try:
            with open(dst, "rb") as f:
                if f.read() == data:
                    continue
        except FileNotFoundError:
            os.makedirs(os.path.dirname(dst), exist_ok=True)
        with open(dst, "wb") as f:
            f.write(data)
        os.chmod(dst, os.stat(src).st_mode & 0o777)


def patch(path, tree, reverse=False):
    args = ["patch", "-p1", "--batch", "--silent", "--no-backup-if-mismatch", "-r", "-", "-d", tree, "-i", path]
    if reverse:
        args.insert(1, "-R")
    return subprocess.run(args, capture_output=True, text=True)


def touch_patched(path, tree):
    # patch rewrites the files it changes; a time a little ahead makes sure the build sees them changed again.
    now = time.time() + 1
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\+\+\+ b/(\S+)", line)
            if m:
                target = os.path.join(tree, m.group(1))
                if os.path.exists(target):
                    os.utime(target, (now, now))


def configure(tree, build):
    if os.path.exists(os.path.join(build, "build.ninja")):
        return
    subprocess.run(["cmake", "-S", tree, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug",
                    "-DCURBWARDEN_SANITIZE=ON"], check=True, stdout=subprocess.DEVNULL)


def run_property(build, program, prop, seed):
    """Cases to the failure at this seed, or None when the property passed; 'failed' when a plain test (no
    RapidCheck property) failed; 'crash' or 'limit' when the run ended without a verdict."""
    exe = os.path.join(build, "tests", program)
    env = dict(os.environ, RC_PARAMS=f"seed={seed}",
               ASAN_OPTIONS="detect_leaks=1:abort_on_error=1", UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1")
    env.pop("RC_PARAMS_EXTRA", None)
    try:
        done = subprocess.run([exe, f"--gtest_filter={prop}"], cwd=os.path.join(build, "tests"), env=env,
                              capture_output=True, text=True, errors="replace", timeout=RUN_LIMIT_S)
    except subprocess.TimeoutExpired:
        return "limit"
    out = done.stdout + done.stderr
    if done.returncode == 0 and re.search(r"\[  PASSED  \] [1-9]", out) and "[  FAILED  ]" not in out:
        return None
    m = re.search(r"Falsifiable after (\d+) tests?", out)
    if m:
        return m.group(1)
    if re.search(r"Gave up after \d+ tests", out) or re.search(r"Running 0 tests", out):
        return "no run"
    # A plain test's failure: gtest's verdict, without RapidCheck's.
    if re.search(r"\[  FAILED  \] [1-9]\d* tests?, listed below", out):
        return "failed"
    return "crash"


def copy_folders(n):
    return os.path.join(WORK, f"tree-{n}"), os.path.join(WORK, f"build-{n}")


def not_a_copy(n):
    """Why tree-<n> and build-<n> are no copy this script may write in, naming the folder and what it holds; None
    when both are new or empty, the tree carries the mark, or the build was configured from that tree."""
    tree, build = copy_folders(n)
    if os.path.isfile(os.path.join(tree, COPY_MARK)):
        return None
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
            recorded = f.read()
        if any(f"CMAKE_HOME_DIRECTORY:INTERNAL={t}\n" in recorded for t in (tree, os.path.realpath(tree))):
            return None
    except OSError:
        pass
    for folder in (tree, build):
        if os.path.lexists(folder) and not os.path.isdir(folder):
            return f"{folder} is no folder"
        held = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        if held:
            names = ", ".join(f'"{name}"' for name in held[:3]) + (f" and {len(held) - 3} more" if len(held) > 3 else "")
            return f"{folder} holds {names}, and no copy of the tree made it (a copy is marked with {COPY_MARK})"
    return None


class Copy:
    """One tree and its build; a worker owns it while it runs mutants one after another."""

    def __init__(self, n, jobs):
        self.name = f"copy {n}"
        self.tree, self.build = copy_folders(n)
        self.jobs = str(jobs)
        self.builds = 0
        self.steps = 0
        print(f"mutants: {self.name}: copying the tree to {self.tree} and configuring {self.build}", flush=True)
        os.makedirs(self.tree, exist_ok=True)
        with open(os.path.join(self.tree, COPY_MARK), "w", encoding="utf-8") as f:
            f.write("A copy of the tree made by scripts/mutants.py, which writes over its files.\n")
        copy_tree(self.tree)
        configure(self.tree, self.build)

    def make(self, program, what):
        """Builds the program, telling its progress: its first build in a copy compiles the tree's libraries too and
        takes many minutes. The build's output is kept for a failure."""
        print(f"mutants: {what}: building {program} in {self.name} with {self.jobs} jobs", flush=True)
        began = told = time.time()
        lines = []
        steps = 0
        with subprocess.Popen(["cmake", "--build", self.build, "-j", self.jobs, "--target", program],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace") as build:
            for line in build.stdout:
                lines.append(line)
                del lines[:-200]
                step = re.match(r"\[(\d+)/(\d+)\]", line)
                if step:
                    steps = int(step.group(2))
                if step and step.group(1) != step.group(2) and time.time() - told >= PROGRESS_S:
                    told = time.time()
                    print(f"mutants: {what}: building {program}: step {step.group(1)} of {step.group(2)} after "
                          f"{told - began:.0f} s", flush=True)
        output = "".join(lines)
        self.builds += 1
        self.steps += steps
        if build.returncode == 0:
            print(f"mutants: {what}: {program} built in {time.time() - began:.0f} s; running the property at "
                  f"{len(seeds())} seeds", flush=True)
        return subprocess.CompletedProcess(build.args, build.returncode, output, "")

    def baseline(self, program, prop, seed_list):
        began = time.time()
        built = self.make(program, f"{prop} on the tree as it is")
        if built.returncode != 0:
            print(f"mutants: {program} does not build unmutated:\n{built.stdout[-4000:]}", file=sys.stderr)
            return ("(none)", prop, "does not build", "", time.time() - began), False
        results = [run_property(self.build, program, prop, s) for s in seed_list]
        spent = time.time() - began
        clean = all(r is None for r in results)
        cases = ", ".join("-" if r is None else r for r in results)
        print(f"mutants: {prop} on the tree as it is: {'passes' if clean else 'FAILS'} ({cases}) in {spent:.0f} s",
              flush=True)
        return ("(none)", prop, "passes" if clean else "FAILS UNMUTATED", cases, spent), clean

    def mutant(self, name, seed_list):
        """The row, and whether it ran; the tree is as it was again afterwards."""
        path = os.path.join(MUTANTS, name)
        fields = header(path)
        began = time.time()
        print(f"mutants: {name}: putting it back in {self.name} ({fields['fault']})", flush=True)
        applied = patch(path, self.tree)
        if applied.returncode != 0:
            patch(path, self.tree, reverse=True)
            copy_tree(self.tree)
            print(f"mutants: {name} does not apply:\n{applied.stdout}{applied.stderr}", file=sys.stderr)
            return (name, fields["property"], "does not apply", "", 0), False
        touch_patched(path, self.tree)
        results = None
        try:
            built = self.make(fields["program"], name)
            if built.returncode != 0:
                print(f"mutants: {name} does not build:\n{built.stdout[-4000:]}", file=sys.stderr)
            else:
                results = [run_property(self.build, fields["program"], fields["property"], s) for s in seed_list]
        finally:
            reverted = patch(path, self.tree, reverse=True)
            if reverted.returncode != 0:
                copy_tree(self.tree)
            touch_patched(path, self.tree)
        spent = time.time() - began
        if results is None:
            return (name, fields["property"], "does not build", "", spent), False
        caught = all(r is not None and (r.isdigit() or r in ("crash", "failed")) for r in results)
        cases = ", ".join("-" if r is None else r for r in results)
        print(f"mutants: {name}: {'caught' if caught else 'NOT CAUGHT'} ({cases}) in {spent:.0f} s", flush=True)
        return (name, fields["property"], "caught" if caught else "NOT CAUGHT", cases, spent), True


class Schedule:
    """The tasks, grouped by test program. A copy keeps to the program it has built; when that program's tasks are
    all taken it begins the largest group nobody has begun, and when none is left it shares the group with the most
    still waiting (two at least, so its copy keeps one): only then does a program build in a second copy."""

    def __init__(self, groups):
        self.waiting = {program: collections.deque(tasks) for program, tasks in groups.items()}
        self.begun = set()
        self.current = {}
        self.lock = threading.Lock()

    def take(self, copy):
        """The next task for the copy, or None when nothing waits that it should take."""
        with self.lock:
            program = self.current.get(copy)
            if program is not None and self.waiting[program]:
                return self.waiting[program].popleft()
            fresh = [p for p in self.waiting if p not in self.begun and self.waiting[p]]
            shared = [p for p in self.waiting if len(self.waiting[p]) >= 2]
            if not fresh and not shared:
                return None
            program = min(fresh or shared, key=lambda p: (-len(self.waiting[p]), p))
            self.begun.add(program)
            self.current[copy] = program
            # A group begun elsewhere is shared from its end: the copy that began it goes on from its start.
            return self.waiting[program].popleft() if program in fresh else self.waiting[program].pop()


def main():
    patterns = os.environ.get("MUTANTS", "").split()
    files = sorted(f for f in os.listdir(MUTANTS) if f.endswith(".patch"))
    if patterns:
        files = [f for f in files if any(p in f for p in patterns)]
    if not files:
        raise SystemExit("mutants: no patch in tests/mutants matches")
    seed_list = seeds()
    start = time.time()
    baseline = os.environ.get("MUTANTS_BASELINE", "1") != "0"

    # Each property first runs on the tree as it is: a catch means something only where the property passes there.
    groups = collections.defaultdict(list)
    headers = {f: header(os.path.join(MUTANTS, f)) for f in files}
    if baseline:
        for program, prop in sorted({(h["program"], h["property"]) for h in headers.values()}):
            groups[program].append(("baseline", program, prop))
    for name in files:
        groups[headers[name]["program"]].append(("mutant", name, None))
    workers = min(WORKERS, len(groups))
    jobs = max(1, JOBS // workers)
    refused = [why for why in (not_a_copy(n) for n in range(1, workers + 1)) if why]
    for why in refused:
        print(f"mutants: {why}: it is left as it is; choose another folder with MUTANTS_DIR", file=sys.stderr)
    if refused:
        return 2
    total = sum(len(tasks) for tasks in groups.values())
    print(f"mutants: {len(files)} mutants of {len(groups)} test program{'s' if len(groups) > 1 else ''} "
          f"({', '.join(sorted(groups))}) on {workers} cop{'ies' if workers > 1 else 'y'} of the tree, {jobs} build "
          f"jobs each{'; each property runs first on the tree as it is' if baseline else ''}. A program's mutants run "
          f"in one copy: its first build compiles the libraries, later ones only what a mutant changed", flush=True)
    copies = [Copy(n, jobs) for n in range(1, workers + 1)]
    schedule = Schedule(groups)
    rows, lock = [], threading.Lock()
    failed_to_run = [0]

    def work(copy):
        while True:
            task = schedule.take(copy)
            if task is None:
                return
            kind, a, b = task
            row, ran = copy.baseline(a, b, seed_list) if kind == "baseline" else copy.mutant(a, seed_list)
            with lock:
                rows.append(row)
                failed_to_run[0] += 0 if ran else 1
                print(f"mutants: {len(rows)} of {total} done after {time.time() - start:.0f} s", flush=True)

    threads = [threading.Thread(target=work, args=(c,)) for c in copies]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    rows.sort(key=lambda r: (r[0] != "(none)", r[0], r[1]))
    missed = sum(1 for r in rows if r[2] == "NOT CAUGHT")

    print()
    print(f"Seeds: {', '.join(seed_list)}; cases to the failure at each seed ('-': passed; 'failed': a plain "
          "test failed; 'crash': the program ended without a verdict, a sanitizer's or a check's abort).")
    print()
    print("| mutant | property | result | cases to the failure | seconds |")
    print("| --- | --- | --- | --- | --- |")
    for name, prop, result, cases, spent in rows:
        print(f"| {name[:-len('.patch')] if name.endswith('.patch') else name} | {prop} | {result} | {cases} | {spent:.0f} |")
    print()
    mutant_rows = [r for r in rows if r[0] != "(none)"]
    print(f"{len(mutant_rows)} mutants, {sum(1 for r in mutant_rows if r[2] == 'caught')} caught, {missed} not caught, "
          f"{failed_to_run[0]} not run (or failing unmutated); {time.time() - start:.0f} s in all with {workers} "
          f"cop{'ies' if workers > 1 else 'y'}: {sum(c.builds for c in copies)} builds, "
          f"{sum(c.steps for c in copies)} build steps")
    return 2 if failed_to_run[0] else (1 if missed else 0)


if __name__ == "__main__":
    sys.exit(main())
