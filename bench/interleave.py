#!/usr/bin/env python3
"""Times whole processes side by side on a shared, noisy machine.

Every round runs each command once, the order rotated from round to round, so that a burst of
load from the neighbours falls on all commands alike; a ratio is the median of the per-round
ratios (command time over the reference's time in the same round), which holds where medians
of separate runs do not. Each run is timed from just before posix_spawn to just after wait4, so
no shell stands between the runner and the command.

Peak memory is measured in one more, untimed run through bench/peak_rss.cpp (greyview_peak_rss,
named by --peak-tool): a child spawned by this runner starts in the runner's own address space
until its exec, and the kernel counts that in its peak, so the figure must come from a small
parent. It is the largest resident size of the process and of the children it waited for.

As a module: build Command objects and call run(). As a program:

  bench/interleave.py [--rounds N] [--budget SECONDS] [--warmup N] [--ref NAME]
                      [--peak-tool PATH] [--cwd DIR] [--stdin FILE]
                      -n NAME 'CMD ARG...' [-n NAME 'CMD ...']...

CMD is split as a shell would split it, but not run by one; leading VAR=VALUE words set the
environment. --cwd and --stdin apply to the commands after them. It prints the median time, the
median ratio to the reference with the quartiles of the ratios, and the peak memory of each
command, and the machine's load before and after.
"""

import argparse
import dataclasses
import os
import shlex
import statistics
import sys
import time


@dataclasses.dataclass
class Command:
    """One timed command: one or more programs run one after another (a pipeline of steps)."""

    name: str
    steps: list  # each a list of arguments; the first is looked up on PATH
    env: dict = dataclasses.field(default_factory=dict)  # added to the runner's environment
    cwd: str = None
    stdin: str = None  # a file for standard input; /dev/null when None
    prepare: list = None  # a program run, untimed, before each timed run
    expect_exit: int = 0


@dataclasses.dataclass
class Result:
    name: str
    times: list  # seconds, one per round
    peak_kib: int = None  # None when not measured

    @property
    def median(self):
        return statistics.median(self.times)


class CommandFailed(RuntimeError):
    pass


def _which(program, env, cwd):
    if "/" in program:
        path = os.path.abspath(os.path.join(cwd or ".", program))
        if not os.access(path, os.X_OK):
            raise CommandFailed(f"{program}: no such program")
        return path
    for folder in env.get("PATH", os.defpath).split(os.pathsep):
        path = os.path.join(folder or ".", program)
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    raise CommandFailed(f"{program}: not found on PATH")


def _spawn_wait(argv, env, cwd, stdin, stdout, stderr=os.devnull):
    """Runs one program; answers its exit code. The runner's own folder is changed around the
    spawn, since posix_spawn here has no chdir of its own."""
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, stdin or os.devnull, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        (os.POSIX_SPAWN_OPEN, 2, stderr, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
    ]
    here = None
    if cwd is not None:
        here = os.getcwd()
        os.chdir(cwd)
    try:
        pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    finally:
        if here is not None:
            os.chdir(here)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


class _Prepared:
    """A command with its programs found and its environment built, ready to run many times."""

    def __init__(self, command):
        self.command = command
        self.env = dict(os.environ)
        self.env.update(command.env)
        resolve = lambda argv: [_which(argv[0], self.env, command.cwd)] + [str(a) for a in argv[1:]]
        self.steps = [resolve(step) for step in command.steps]
        self.prepare = resolve(command.prepare) if command.prepare else None

    def _prepare(self):
        if self.prepare:
            code = _spawn_wait(self.prepare, self.env, self.command.cwd, None, os.devnull)
            if code != 0:
                raise CommandFailed(f"{self.command.name}: its preparation exited with {code}")

    def _check(self, step, code):
        if code != self.command.expect_exit:
            raise CommandFailed(f"{self.command.name}: {shlex.join(step)} exited with {code}")

    def run_once(self, stdout=os.devnull):
        """Answers the seconds of one run; raises CommandFailed on a wrong exit code."""
        c = self.command
        self._prepare()
        start = time.perf_counter_ns()
        for step in self.steps:
            self._check(step, _spawn_wait(step, self.env, c.cwd, c.stdin, stdout))
        return (time.perf_counter_ns() - start) / 1e9

    def peak_kib(self, peak_tool):
        """The largest peak resident size of the steps, each run once under peak_tool."""
        c = self.command
        self._prepare()
        peak = 0
        report = f"/tmp/interleave-{os.getpid()}.peak"
        try:
            for step in self.steps:
                code = _spawn_wait([peak_tool] + step, self.env, c.cwd, c.stdin, os.devnull,
                                   stderr=report)
                self._check(step, code)
                with open(report, encoding="utf-8", errors="replace") as f:
                    lines = [l for l in f.read().splitlines() if l.startswith("peak_rss_kib ")]
                if not lines:
                    raise CommandFailed(f"{c.name}: {peak_tool} reported no peak")
                peak = max(peak, int(lines[-1].split()[1]))
        finally:
            if os.path.exists(report):
                os.remove(report)
        return peak


def failure_of(command):
    """None when one untimed run of the command ends as expected, else why not: the exit and
    the last line of standard error."""
    prepared = _Prepared(command)
    path = f"/tmp/interleave-{os.getpid()}.err"
    c = command
    try:
        prepared._prepare()
        for step in prepared.steps:
            code = _spawn_wait(step, prepared.env, c.cwd, c.stdin, os.devnull, stderr=path)
            if code != c.expect_exit:
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = f.read().strip().splitlines()
                return f"exit {code}" + (f": {lines[-1]}" if lines else "")
        return None
    except CommandFailed as error:
        return str(error)
    finally:
        if os.path.exists(path):
            os.remove(path)


def output_of(command):
    """The standard output of one untimed run of the command's last step, as text."""
    prepared = _Prepared(command)
    path = f"/tmp/interleave-{os.getpid()}.out"
    try:
        prepared.run_once(stdout=path)
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    finally:
        if os.path.exists(path):
            os.remove(path)


def load():
    """The machine's load averages over 1, 5 and 15 minutes, as uptime shows them."""
    return "%.2f %.2f %.2f" % os.getloadavg()


def run(commands, rounds=None, budget=30.0, warmup=1, min_rounds=5, max_rounds=41,
        peak_tool=None):
    """Runs the commands in interleaved rounds. With `rounds` None the count is chosen from
    `budget` (seconds of timed rounds) after the warm-up, between min_rounds and max_rounds.
    With `peak_tool` (the path of greyview_peak_rss) each command's peak memory is measured in
    one more run. Answers {name: Result}."""
    prepared = [_Prepared(c) for c in commands]
    round_time = 0.0
    for _ in range(max(1, warmup)):
        start = time.perf_counter()
        for p in prepared:
            p.run_once()
        round_time = time.perf_counter() - start
    if rounds is None:
        rounds = int(budget / max(round_time, 1e-6))
        rounds = max(min_rounds, min(max_rounds, rounds))
    times = {c.name: [] for c in commands}
    for r in range(rounds):
        shift = r % len(prepared)
        for p in prepared[shift:] + prepared[:shift]:
            times[p.command.name].append(p.run_once())
    results = {c.name: Result(c.name, times[c.name]) for c in commands}
    if peak_tool:
        for p in prepared:
            results[p.command.name].peak_kib = p.peak_kib(peak_tool)
    return results


def ratios(results, name, reference):
    """The per-round ratios of `name`'s time to `reference`'s."""
    return [a / b for a, b in zip(results[name].times, results[reference].times)]


def ratio(results, name, reference):
    """The median of the per-round ratios."""
    return statistics.median(ratios(results, name, reference))


def quartiles(values):
    if len(values) < 2:
        return values[0], values[0]
    q = statistics.quantiles(values, n=4)
    return q[0], q[2]


def _parse_command(name, text, cwd, stdin):
    words = shlex.split(text)
    env = {}
    while words and "=" in words[0] and not words[0].startswith("="):
        key, value = words.pop(0).split("=", 1)
        if not key.replace("_", "").isalnum():
            words.insert(0, f"{key}={value}")
            break
        env[key] = value
    if not words:
        raise SystemExit(f"interleave: command {name!r} is empty")
    return Command(name, [words], env=env, cwd=cwd, stdin=stdin)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--budget", type=float, default=30.0, help="seconds of timed rounds")
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--ref", help="the reference command's name (default: the first)")
    parser.add_argument("--peak-tool", help="greyview_peak_rss, to measure peak memory")
    args, rest = parser.parse_known_args(argv)
    commands, cwd, stdin = [], None, None
    i = 0
    while i < len(rest):
        if rest[i] == "--cwd" and i + 1 < len(rest):
            cwd = rest[i + 1]
        elif rest[i] == "--stdin" and i + 1 < len(rest):
            stdin = rest[i + 1]
        elif rest[i] == "-n" and i + 2 < len(rest):
            commands.append(_parse_command(rest[i + 1], rest[i + 2], cwd, stdin))
            i += 1
        else:
            parser.error(f"unexpected argument {rest[i]!r}")
        i += 2
    if not commands:
        parser.error("no commands (-n NAME 'CMD ...')")
    reference = args.ref or commands[0].name
    if reference not in [c.name for c in commands]:
        parser.error(f"no command named {reference!r}")
    before = load()
    try:
        results = run(commands, rounds=args.rounds, budget=args.budget, warmup=args.warmup,
                      peak_tool=args.peak_tool and os.path.abspath(args.peak_tool))
    except CommandFailed as error:
        print(f"interleave: {error}", file=sys.stderr)
        return 1
    after = load()
    count = len(results[reference].times)
    print(f"{count} interleaved rounds; load {before} before, {after} after")
    print(f"{'command':24} {'median':>11} {'x ' + reference:>14} {'quartiles':>13} {'peak':>10}")
    for c in commands:
        r = results[c.name]
        lo, hi = quartiles(ratios(results, c.name, reference))
        peak = "-" if r.peak_kib is None else f"{r.peak_kib / 1024:.1f} MB"
        print(f"{c.name:24} {r.median * 1000:9.2f} ms {ratio(results, c.name, reference):14.3f} "
              f"{lo:6.3f}-{hi:<6.3f} {peak:>10}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
