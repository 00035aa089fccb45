#!/usr/bin/env python3
"""Puts each old fault of tests/mutants back alone and shows that a property of `make test` catches it.

For every patch in tests/mutants (or those named by MUTANTS, a list of file names or parts of them): a copy of the
tree under build/mutants/tree gets the patch, only the test program that holds its property is rebuilt (the
sanitizer build `make test` makes, in build/mutants/build), and the property runs at the cases `make test` gives it
(RC_PARAMS sets only the seed) once for every seed of tests/mutants/seeds.txt, so the result repeats. Then the patch
is taken back out. It prints a table: mutant, property, caught at every seed or not, cases to the failure per seed.

A patch file opens with its header, then the diff (`git diff` output, paths from the top of the tree):
    Fault: what the old code did, in one line
    Program: messaging_tests
    Property: InputSharingProperty.FramesWaitInOrderAndAtMostTheHoldWhileConnectionsComeSendAndGo

Exit status 0 when every mutant was caught at every seed, 1 when one was not, 2 when one could not be run (a patch
that no longer applies, a build that fails).
"""
import os
import re
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MUTANTS = os.path.join(TOP, "tests", "mutants")
WORK = os.environ.get("MUTANTS_DIR", os.path.join(TOP, "build", "mutants"))
TREE = os.path.join(WORK, "tree")
BUILD = os.path.join(WORK, "build")
JOBS = os.environ.get("JOBS", str(os.cpu_count() or 2))
# A property that runs longer than this at one seed counts as not caught (a hang is no catch).
RUN_LIMIT_S = int(os.environ.get("MUTANT_RUN_LIMIT", "900"))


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


def copy_tree():
    """The tree as it is now (tracked files and untracked ones git does not ignore); only files whose content
    differs are written, with a new time, so the build recompiles exactly what changed, also what a mutant
    touched last time."""
    listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=TOP, check=True,
                            capture_output=True).stdout.split(b"\0")
    for name in filter(None, (n.decode() for n in listed)):
        src = os.path.join(TOP, name)
        dst = os.path.join(TREE, name)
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


def patch(path, reverse=False):
    args = ["patch", "-p1", "--batch", "--silent", "--no-backup-if-mismatch", "-r", "-", "-d", TREE, "-i", path]
    if reverse:
        args.insert(1, "-R")
    return subprocess.run(args, capture_output=True, text=True)


def touch_patched(path):
    # patch rewrites the files it changes; a time a little ahead makes sure the build sees them changed again.
    now = time.time() + 1
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\+\+\+ b/(\S+)", line)
            if m:
                target = os.path.join(TREE, m.group(1))
                if os.path.exists(target):
                    os.utime(target, (now, now))


def configure():
    if os.path.exists(os.path.join(BUILD, "build.ninja")):
        return
    subprocess.run(["cmake", "-S", TREE, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug",
                    "-DCURBWARDEN_SANITIZE=ON"], check=True, stdout=subprocess.DEVNULL)


def run_property(program, prop, seed):
    """Cases to the failure at this seed, or None when the property passed; 'crash' or 'limit' when the run ended
    without RapidCheck's verdict."""
    exe = os.path.join(BUILD, "tests", program)
    env = dict(os.environ, RC_PARAMS=f"seed={seed}",
               ASAN_OPTIONS="detect_leaks=1:abort_on_error=1", UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1")
    env.pop("RC_PARAMS_EXTRA", None)
    try:
        done = subprocess.run([exe, f"--gtest_filter={prop}"], cwd=os.path.join(BUILD, "tests"), env=env,
                              capture_output=True, text=True, errors="replace", timeout=RUN_LIMIT_S)
    except subprocess.TimeoutExpired:
        return "limit"
    out = done.stdout + done.stderr
    if done.returncode == 0 and re.search(r"\[  PASSED  \] [1-9]", out) and "[  FAILED  ]" not in out:
        return None
    m = re.search(r"Falsifiable after (\d+) tests?", out)
    if m:
        return m.group(1)
    if re.search(r"Gave up after \d+ tests", out) or "0 tests" in out:
        return "no run"
    return "crash"


def main():
    patterns = os.environ.get("MUTANTS", "").split()
    files = sorted(f for f in os.listdir(MUTANTS) if f.endswith(".patch"))
    if patterns:
        files = [f for f in files if any(p in f for p in patterns)]
    if not files:
        raise SystemExit("mutants: no patch in tests/mutants matches")
    seed_list = seeds()
    start = time.time()
    os.makedirs(TREE, exist_ok=True)
    copy_tree()
    configure()
    rows, failed_to_run, missed = [], 0, 0
    # Each property first runs on the tree as it is: a catch means something only where the property passes there.
    if os.environ.get("MUTANTS_BASELINE", "1") != "0":
        pairs = sorted({(header(os.path.join(MUTANTS, f))["program"], header(os.path.join(MUTANTS, f))["property"])
                        for f in files})
        for program, prop in pairs:
            began = time.time()
            subprocess.run(["cmake", "--build", BUILD, "-j", JOBS, "--target", program], check=True,
                           capture_output=True)
            results = [run_property(program, prop, s) for s in seed_list]
            spent = time.time() - began
            clean = all(r is None for r in results)
            cases = ", ".join("-" if r is None else r for r in results)
            rows.append(("(none)", prop, "passes" if clean else "FAILS UNMUTATED", cases, spent))
            print(f"mutants: {prop} on the tree as it is: {'passes' if clean else 'FAILS'} ({cases}) in {spent:.0f} s",
                  flush=True)
            if not clean:
                failed_to_run += 1
    for name in files:
        path = os.path.join(MUTANTS, name)
        fields = header(path)
        began = time.time()
        applied = patch(path)
        if applied.returncode != 0:
            patch(path, reverse=True)
            copy_tree()
            rows.append((name, fields["property"], "does not apply", "", 0))
            failed_to_run += 1
            print(f"mutants: {name} does not apply:\n{applied.stdout}{applied.stderr}", file=sys.stderr)
            continue
        touch_patched(path)
        results = None
        try:
            built = subprocess.run(["cmake", "--build", BUILD, "-j", JOBS, "--target", fields["program"]],
                                   capture_output=True, text=True)
            if built.returncode != 0:
                print(f"mutants: {name} does not build:\n{built.stdout[-4000:]}", file=sys.stderr)
            else:
                results = [run_property(fields["program"], fields["property"], s) for s in seed_list]
        finally:
            reverted = patch(path, reverse=True)
            if reverted.returncode != 0:
                copy_tree()
            touch_patched(path)
        spent = time.time() - began
        if results is None:
            rows.append((name, fields["property"], "does not build", "", spent))
            failed_to_run += 1
            continue
        caught = all(r is not None and (r.isdigit() or r == "crash") for r in results)
        missed += 0 if caught else 1
        cases = ", ".join("-" if r is None else r for r in results)
        rows.append((name, fields["property"], "caught" if caught else "NOT CAUGHT", cases, spent))
        print(f"mutants: {name}: {'caught' if caught else 'NOT CAUGHT'} ({cases}) in {spent:.0f} s", flush=True)

    print()
    print(f"Seeds: {', '.join(seed_list)}; cases to the failure at each seed ('-': passed; 'crash': the program "
          "ended without a verdict, a sanitizer's or a check's abort).")
    print()
    print("| mutant | property | result | cases to the failure | seconds |")
    print("| --- | --- | --- | --- | --- |")
    for name, prop, result, cases, spent in rows:
        print(f"| {name[:-len('.patch')] if name.endswith('.patch') else name} | {prop} | {result} | {cases} | {spent:.0f} |")
    print()
    mutant_rows = [r for r in rows if r[0] != "(none)"]
    print(f"{len(mutant_rows)} mutants, {sum(1 for r in mutant_rows if r[2] == 'caught')} caught, {missed} not caught, "
          f"{failed_to_run} not run (or failing unmutated); {time.time() - start:.0f} s in all")
    return 2 if failed_to_run else (1 if missed else 0)


if __name__ == "__main__":
    sys.exit(main())
