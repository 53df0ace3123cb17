"""norb on a Dask cluster: the plan the norb tool runs with --jobs (the
segments of one file, by `norb plan`, or one run per file of a batch), each
run of the tool a task of the cluster, and the segments' join a task of its
own that waits for them.

    python3 -m norb.distributed FUNCTION INPUT... OUTPUT [--scheduler ADDRESS | --workers N] [tool options]

    import norb.distributed
    norb.distributed.enhance("wb", ["in.y4m"], "out.y4m", ["--option", "65536"], workers=4)

Without --scheduler a LocalCluster of N worker processes (default: the
machine's cores) runs the tasks. The tool is $NORB_TOOL, or else norb on
PATH; every worker must see the same paths. A worker that dies mid-task has
its task run again on another (the tool's run dies with it); the tool writes
every file under a temporary name and puts it in place when complete, and
the join writes OUTPUT only after every segment has ended, so no half-written
output is ever left as the result. Needs Debian's python3-distributed.
"""
import ctypes
import os
import shlex
import shutil
import signal
import subprocess
import sys
import uuid

__all__ = ["enhance", "plan", "tool", "main"]


def tool():
    """The norb tool: $NORB_TOOL, or else norb on PATH."""
    found = os.environ.get("NORB_TOOL") or shutil.which("norb")
    if not found:
        raise RuntimeError("the norb tool was not found: set NORB_TOOL or put norb on PATH")
    return found


def _is_folder_name(name):
    return name.endswith("/") or os.path.isdir(name)


def plan(function, inputs, output, options=(), jobs=1):
    """The runs of the tool for the request: (tasks, join), each an argument
    list after the tool's name; join is None when nothing is joined. One
    INPUT splits into up to jobs segments where its mode allows (as
    `norb plan` says); several go one run per file into the folder OUTPUT."""
    options = list(options)
    # Every worker sees the same paths, from wherever it started.
    inputs = [os.path.abspath(name) for name in inputs]
    output = os.path.abspath(output) + ("/" if output.endswith("/") else "")
    if len(inputs) == 1 and not _is_folder_name(output) and not os.path.isdir(inputs[0]):
        if jobs < 2:
            return [[function] + options + ["--", inputs[0], output]], None
        done = subprocess.run([tool(), "plan", function] + options + ["--jobs", str(jobs), "--", inputs[0], output],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if done.returncode != 0:
            raise RuntimeError(done.stderr.decode("utf-8", "replace").strip())
        lines = [shlex.split(line)[1:] for line in done.stdout.decode("utf-8").splitlines() if line]
        if len(lines) == 1:
            return lines, None
        return lines[:-1], lines[-1]
    if not _is_folder_name(output):
        raise ValueError("several inputs write into a folder: end OUTPUT with / (%s is no folder)" % output)
    names = {}
    for name in inputs:
        if os.path.isdir(name):
            raise ValueError("%s is a folder: name its files (the norb tool's batch reads folders)" % name)
        base = os.path.basename(name)
        if base in names:
            raise ValueError("two inputs named %s: %s and %s" % (base, names[base], name))
        names[base] = name
    os.makedirs(output, exist_ok=True)
    return [[function] + options + ["--", name, os.path.join(output, os.path.basename(name))] for name in inputs], None


def _die_with_parent():
    # The tool's run ends with the worker that started it (Linux).
    try:
        ctypes.CDLL(None).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def _run(command, *after):
    """One run of the tool (a task); after: the tasks it waits for."""
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          preexec_fn=_die_with_parent)
    if done.returncode != 0:
        raise RuntimeError(done.stderr.decode("utf-8", "replace").strip() or "norb exited with %d" % done.returncode)
    return done.stderr.decode("utf-8", "replace")


def enhance(function, inputs, output, options=(), scheduler=None, workers=None, client=None):
    """Runs FUNCTION over inputs into output on a Dask cluster: client, or a
    Client of the scheduler at address scheduler, or a LocalCluster of
    workers processes. Returns what the runs printed. Raises RuntimeError
    naming the failed runs."""
    from distributed import Client, LocalCluster

    if isinstance(inputs, str):
        inputs = [inputs]
    own_cluster = None
    if client is None:
        if scheduler is not None:
            client = Client(scheduler)
        else:
            own_cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                                       processes=True, dashboard_address=None)
            client = Client(own_cluster)
    try:
        jobs = sum(client.nthreads().values()) or 1
        tasks, join = plan(function, inputs, output, options, jobs)
        path = tool()
        run = uuid.uuid4().hex
        futures = [client.submit(_run, [path] + task, pure=False, key="norb-%s-%d" % (run, i))
                   for i, task in enumerate(tasks)]
        if join is not None:
            futures = [client.submit(_run, [path] + join, *futures, pure=False, key="norb-%s-join" % run)]
        try:
            results = client.gather(futures, errors="skip")
        finally:
            # The segments' parts, once joined or failed.
            if join is not None:
                for part in join[join.index("--") + 3:]:
                    try:
                        os.remove(part)
                    except FileNotFoundError:
                        pass
        failed = [f.key for f in futures if f.status != "finished"]
        if failed:
            raise RuntimeError("runs failed: " + ", ".join(str(k) for k in failed) + ": " +
                               "; ".join(str(f.exception()) for f in futures if f.status == "error"))
        return "".join(results)
    finally:
        if own_cluster is not None:
            client.close()
            own_cluster.close()


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    usage = ("usage: python3 -m norb.distributed FUNCTION INPUT... OUTPUT [--scheduler ADDRESS | --workers N] "
             "[tool options]")
    scheduler = None
    workers = None
    names = []
    options = []
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg in ("--scheduler", "--workers"):
            if i + 1 >= len(argv):
                print("norb.distributed: %s needs a value" % arg, file=sys.stderr)
                return 2
            if arg == "--scheduler":
                scheduler = argv[i + 1]
            else:
                try:
                    workers = int(argv[i + 1])
                except ValueError:
                    workers = 0
                if workers < 1:
                    print("norb.distributed: --workers takes a number of workers from 1", file=sys.stderr)
                    return 2
            i += 2
            continue
        if arg.startswith("-") and arg != "-":
            options.append(arg)
            # A tool option's value follows it unless given as --name=value.
            if "=" not in arg and i + 1 < len(argv) and not argv[i + 1].startswith("-") and _takes_value(arg):
                options.append(argv[i + 1])
                i += 1
        else:
            names.append(arg)
        i += 1
    if scheduler is not None and workers is not None:
        print("norb.distributed: --scheduler and --workers: the scheduler's cluster has its own workers",
              file=sys.stderr)
        return 2
    if len(names) < 3:
        print(usage, file=sys.stderr)
        return 2
    try:
        printed = enhance(names[0], names[1:-1], names[-1], options, scheduler=scheduler, workers=workers)
    except (RuntimeError, ValueError) as e:
        print("norb.distributed: %s" % e, file=sys.stderr)
        return 1
    sys.stderr.write(printed)
    return 0


def _takes_value(option):
    # The tool's switches without a value; every other one takes one.
    return option not in ("-q", "--quiet", "--spatial", "--per-frame", "--classic", "--lossless", "--pad",
                          "--no-pad", "-y", "--yes")


if __name__ == "__main__":
    sys.exit(main())
