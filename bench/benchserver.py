"""The servers of a benchmark: a private installation folder that lists a printer of the
benchmark's own, and a stop that reaches only the servers of that printer (found by their
command line, which names the printer), never a user's own running printers."""
import os, signal, time


def private_install(build, folder, printer):
    """Links the build's programs into folder, whose printers.ini lists only printer."""
    built = os.path.abspath(os.path.join(build, "installdir"))
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(built):
        if name != "printers.ini" and not os.path.exists(os.path.join(folder, name)):
            os.symlink(os.path.join(built, name), os.path.join(folder, name))
    with open(os.path.join(folder, "printers.ini"), "w") as f:
        f.write("[printers]\r\n%s=lumfax.ppd\r\n" % printer)
    return folder


def server_pids(printer):
    """The process ids of the running servers of printer."""
    mark = ('"%s"' % printer).encode()
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and os.path.basename(argv[0]) == b"trevnsrv" and any(mark in a for a in argv[1:]):
            pids.append(int(pid))
    return pids


def stop_servers(printer, timeout=20.0):
    """Ends the servers of printer (SIGTERM, then SIGKILL after timeout seconds)."""
    pids = server_pids(printer)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    end = time.monotonic() + timeout
    while pids and time.monotonic() < end:
        pids = [p for p in pids if os.path.exists("/proc/%d" % p) and not _is_zombie(p)]
        time.sleep(0.05)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def _is_zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True
