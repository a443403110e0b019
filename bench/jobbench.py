#!/usr/bin/env python3
"""End-to-end job benchmarks on the standard workload, timed as whole processes against peer
tools run in the same session; prints each task's median time and the ratios. Ours and the
peers take turns run by run, so a change of load on the machine touches all of them alike;
a ratio is the median of the ratios of the single rounds.

    bench/jobbench.py TASK [--runs N] [--workload DIR] [--build DIR]

TASK: tiff-g4 (the 20 1-bit pages into one G4 TIFF through trevnprint, the server already
running; peers pnmtotiff -g4 with -append, and tiffcp -c g4 on ready uncompressed TIFFs);
pdf-g4 and pdf-jpeg (the 1-bit and the colour pages into one PDF; peers pnmtotiff -g4 or
cjpeg followed by img2pdf, and img2pdf passing ready G4 TIFFs or JPEGs through); jpeg-files
and png-files (the colour pages to one file per page; peers cjpeg or pnmtopng and vips, one
process per page); rotate-g4 (the 1-bit pages turned 90 degrees into one G4 TIFF, against the
same job unturned, pamflip -cw with pnmtotiff -g4, and vips rot); reduce-png (the colour pages
reduced to 256 colours, one PNG per page; peer ImageMagick convert -colors 256); scale-g4 (the
1-bit pages five times over, 100 pages into one G4 TIFF, against the 20-page job); memory (peak
memory of trevnprint and of the server for 20 colour pages at 600 dpi, and what the idle
server keeps after the job); pdf-text-g4 (a
20-page text PDF made here, rendered by trevnprint at 300 dpi into one G4 TIFF; peer Ghostscript
doing only that conversion, gs -sDEVICE=tiffg4 -r300; also the peak memory of trevnprint
rendering one A4 page at 600 dpi in colour, against that page's bytes; and, run as root with
CUPS installed, the whole CUPS path: lp of that PDF to a queue of a private cupsd until the
job has ended and its file is there, for a login account made for the run); status-g4 (the
tiff-g4 job with the status window shown under an Xvfb of the run's own, against the same job
with hidestsdialog 1). Peers come
from Debian: netpbm, libtiff-tools, img2pdf, libjpeg-turbo-progs, libvips-tools, imagemagick.
The workload is made with the shared make-workload.sh when DIR does not hold it yet.
"""
import argparse, os, shutil, statistics, subprocess, sys, tempfile, time

from benchserver import private_install, server_pids, stop_servers

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def alternated(fns, runs):
    """Runs every one of fns once a round, in turn, for runs rounds. Returns each one's median
    time and the median over the rounds of the first one's time divided by its own."""
    times = [[] for _ in fns]
    for _ in range(runs):
        for fn, t in zip(fns, times):
            t0 = time.perf_counter()
            fn()
            t.append(time.perf_counter() - t0)
    medians = [statistics.median(t) for t in times]
    ratios = [statistics.median(a / b for a, b in zip(times[0], t)) for t in times]
    return medians, ratios


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


class Server:
    """A private installation folder and settings folder for a printer of this run's own, so
    that benchmarks running at the same time never share a server or its channel."""

    count = 0

    def __init__(self, build, work, settings):
        Server.count += 1
        self.printer = "Bench Fax %d-%d" % (os.getpid(), Server.count)
        self.bin = private_install(build, os.path.join(work, "install"), self.printer)
        self.env = dict(os.environ)
        self.env["TREVN_INSTALL_DIR"] = self.bin
        self.env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        self.env["XDG_DOCUMENTS_DIR"] = os.path.join(work, "docs")
        self.out = os.path.join(work, "out")
        os.makedirs(self.out, exist_ok=True)
        folder = os.path.join(work, "config", "doredevezizuz50", self.printer)
        os.makedirs(folder, exist_ok=True)
        settings = dict(settings)
        settings.setdefault("save.ini", "[save]\r\nfolder=%s\r\nfilexistact=2\r\n" % self.out)
        for name, text in settings.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(utf16(text))
        self.stop()
        run([os.path.join(self.bin, "trevnprint"), "--printer", self.printer, "--sample", "--dpi", "50"],
            env=self.env, stdout=subprocess.DEVNULL)  # starts the server and warms it up

    def print(self, files, *opts):
        run([os.path.join(self.bin, "trevnprint"), "--printer", self.printer, *opts, *files], env=self.env)

    def stop(self):
        stop_servers(self.printer)


def tiff_g4(args, wl, work):
    pages = sorted(os.path.join(wl, "in1", p) for p in os.listdir(os.path.join(wl, "in1")) if p.endswith(".pbm"))
    srv = Server(args.build, work, {"image.ini": "[image]\r\nfileformat=1\r\ncompression=2\r\npagetype=0\r\n"})
    ours = lambda: srv.print(pages, "--dpi", "300", "--docname", "g4job")
    out = os.path.join(work, "peer.tif")

    def pnmtotiff():
        # -append adds a directory to the file -output names (it must exist); written to
        # standard output, each page would overwrite the one before
        open(out, "wb").close()
        for p in pages:
            run(["pnmtotiff", "-g4", "-append", "-output=" + out, p])

    raw = []
    for i, p in enumerate(pages):
        r = os.path.join(work, "raw%02d.tif" % i)
        with open(r, "wb") as f:
            run(["pnmtotiff", "-none", p], stdout=f)
        raw.append(r)
    tiffcp = lambda: run(["tiffcp", "-c", "g4", "-r", "3508", *raw, os.path.join(work, "floor.tif")])
    (t_ours, t_pnm, t_cp), (_, r_pnm, r_cp) = alternated([ours, pnmtotiff, tiffcp], args.runs)
    srv.stop()
    dirs = lambda f: subprocess.run(["tiffinfo", f], capture_output=True, text=True).stdout.count("TIFF Directory")
    print("20 pages 1-bit 300 dpi -> one G4 TIFF (%d directories; the pnmtotiff peer's file %d)"
          % (dirs(os.path.join(srv.out, "g4job.tif")), dirs(out)))
    print("  trevnprint + server  %.3f s" % t_ours)
    print("  pnmtotiff -g4        %.3f s   ratio %.2f (goal < 1.0)" % (t_pnm, r_pnm))
    print("  tiffcp -c g4 floor   %.3f s   ratio %.2f (goal <= 0.6)" % (t_cp, r_cp))


def _pages(wl, sub, ext):
    d = os.path.join(wl, sub)
    return sorted(os.path.join(d, p) for p in os.listdir(d) if p.endswith(ext))


def pdf_g4(args, wl, work):
    pages = _pages(wl, "in1", ".pbm")
    srv = Server(args.build, work, {"image.ini": "[image]\r\nfileformat=4\r\nimagecolor=0\r\npagetype=0\r\n"})
    ours = lambda: srv.print(pages, "--dpi", "300", "--docname", "g4pdf")
    tifs = [os.path.join(work, "g4_%02d.tif" % i) for i in range(len(pages))]

    def peer():
        for p, t in zip(pages, tifs):
            with open(t, "wb") as f:
                run(["pnmtotiff", "-g4", "-rowsperstrip", "100000", p], stdout=f)
        run(["img2pdf", "-o", os.path.join(work, "peer.pdf"), *tifs])

    peer()  # also makes the ready G4 TIFFs of the floor
    floor = lambda: run(["img2pdf", "-o", os.path.join(work, "floor.pdf"), *tifs])
    report(args, "20 pages 1-bit 300 dpi -> one PDF with G4 images", srv, ours,
           [("pnmtotiff -g4 + img2pdf", peer, "< 1.0"), ("img2pdf pass-through floor", floor, "<= 0.6")],
           os.path.join(srv.out, "g4pdf.pdf"))


def pdf_jpeg(args, wl, work):
    pages = _pages(wl, "in24", ".ppm")
    srv = Server(args.build, work, {"image.ini": "[image]\r\nfileformat=4\r\nimagecolor=3\r\npagetype=0\r\nqfactor=75\r\n"})
    ours = lambda: srv.print(pages, "--dpi", "200", "--docname", "jpgpdf")
    jpgs = [os.path.join(work, "c_%02d.jpg" % i) for i in range(len(pages))]

    def peer():
        for p, j in zip(pages, jpgs):
            run(["cjpeg", "-quality", "75", "-outfile", j, p])
        run(["img2pdf", "-o", os.path.join(work, "peer.pdf"), *jpgs])

    peer()
    floor = lambda: run(["img2pdf", "-o", os.path.join(work, "floor.pdf"), *jpgs])
    report(args, "20 pages RGB 200 dpi -> one PDF with JPEG images", srv, ours,
           [("cjpeg + img2pdf", peer, "<= 0.4"), ("img2pdf pass-through floor", floor, "<= 1.0")],
           os.path.join(srv.out, "jpgpdf.pdf"))


def per_page(pages, work, fn):
    """Runs fn(page, out) for every page: one process per page, as the peers work."""
    def run_all():
        for i, p in enumerate(pages):
            fn(p, os.path.join(work, "out%02d" % i))
    return run_all


def jpeg_files(args, wl, work):
    pages = _pages(wl, "in24", ".ppm")
    srv = Server(args.build, work, {"image.ini": "[image]\r\nfileformat=2\r\nimagecolor=3\r\nqfactor=75\r\n"})
    ours = lambda: srv.print(pages, "--dpi", "200", "--docname", "jpg")
    cjpeg = per_page(pages, work, lambda p, o: run(["cjpeg", "-quality", "75", "-outfile", o + ".jpg", p]))
    vips = per_page(pages, work, lambda p, o: run(["vips", "jpegsave", p, o + ".jpg", "--Q", "75"]))
    report(args, "20 pages RGB 200 dpi -> one JPEG per page", srv, ours,
           [("cjpeg per page", cjpeg, "<= 0.6"), ("vips jpegsave per page", vips, "< 1.0")])


def png_files(args, wl, work):
    pages = _pages(wl, "in24", ".ppm")
    srv = Server(args.build, work, {"image.ini": "[image]\r\nfileformat=3\r\nimagecolor=3\r\n"})
    ours = lambda: srv.print(pages, "--dpi", "200", "--docname", "png")
    def pnmtopng(p, o):
        with open(o + ".png", "wb") as f:
            run(["pnmtopng", p], stdout=f)
    vips = per_page(pages, work, lambda p, o: run(["vips", "pngsave", p, o + ".png"]))
    report(args, "20 pages RGB 200 dpi -> one PNG per page", srv, ours,
           [("pnmtopng per page", per_page(pages, work, pnmtopng), "<= 0.15"), ("vips pngsave per page", vips, "< 1.0")])
    size = lambda names: sum(os.path.getsize(n) for n in names)
    ours_png = [os.path.join(srv.out, n) for n in os.listdir(srv.out) if n.startswith("png") and n.endswith(".png")]
    peer_png = [os.path.join(work, "out%02d.png" % i) for i in range(len(pages))]
    print("  bytes: ours %d in %d files, pnmtopng %d" % (size(ours_png), len(ours_png), size(peer_png)))


def rotate_g4(args, wl, work):
    pages = _pages(wl, "in1", ".pbm")
    image = {"image.ini": "[image]\r\nfileformat=1\r\ncompression=2\r\npagetype=0\r\n"}
    srv = Server(args.build, work, image)
    adv = os.path.join(work, "config", "doredevezizuz50", srv.printer, "advimage.ini")

    def job(angle):
        # the settings are read again at every job's start, so one server serves both
        def go():
            with open(adv, "wb") as f:
                f.write(utf16("[rotate]\r\nenable=%d\r\nangle=%d\r\n" % (1 if angle else 0, angle)))
            srv.print(pages, "--dpi", "300", "--docname", "rot%d" % angle)
        return go

    out = os.path.join(work, "peer.tif")

    def netpbm():
        open(out, "wb").close()
        for p in pages:
            run("pamflip -cw '%s' | pnmtotiff -g4 -append -output='%s'" % (p, out), shell=True)

    vips = per_page(pages, work, lambda p, o: run(["vips", "rot", p, o + ".tif[compression=ccittfax4,bitdepth=1]", "d90"]))
    report(args, "20 pages 1-bit 300 dpi turned 90 degrees -> one G4 TIFF", srv, job(90),
           [("unrotated job", job(0), "<= 1.3"), ("pamflip -cw + pnmtotiff -g4", netpbm, "< 1.0"),
            ("vips rot per page", vips, "< 1.0")])


def reduce_png(args, wl, work):
    pages = _pages(wl, "in24", ".ppm")
    srv = Server(args.build, work, {"image.ini": "[image]\r\nfileformat=3\r\nimagecolor=1\r\n"})
    ours = lambda: srv.print(pages, "--dpi", "200", "--docname", "pal")
    magick = per_page(pages, work, lambda p, o: run(["convert", p, "-colors", "256", o + ".png"]))
    report(args, "20 pages RGB 200 dpi reduced to 256 colours -> one PNG per page", srv, ours,
           [("convert -colors 256 per page", magick, "< 1.0")])


def scale_g4(args, wl, work):
    pages = _pages(wl, "in1", ".pbm")
    srv = Server(args.build, work, {"image.ini": "[image]\r\nfileformat=1\r\ncompression=2\r\npagetype=0\r\n"})
    twenty = lambda: srv.print(pages, "--dpi", "300", "--docname", "p20")
    hundred = lambda: srv.print(pages * 5, "--dpi", "300", "--docname", "p100")
    report(args, "1-bit 300 dpi -> one G4 TIFF: 100 pages against 20", srv, hundred,
           [("20-page job", twenty, "<= 5.0")])


def _status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    return 0


def memory(args, wl, work):
    """Peak memory of trevnprint and of the server for 20 colour pages at 600 dpi (the first
    colour page of the workload scaled up threefold), one JPEG per page, as whole pages and
    in 64-row bands; then what the idle server keeps."""
    big = os.path.join(work, "p600.ppm")
    with open(big, "wb") as f:
        run(["pamscale", "-xscale", "3", "-yscale", "3", _pages(wl, "in24", ".ppm")[0]], stdout=f)
    with open(big, "rb") as f:
        f.readline()
        w, h = map(int, f.readline().split())
    page = w * h * 3
    print("20 pages RGB %d x %d (600 dpi A4, %.1f MB a page) -> one JPEG per page" % (w, h, page / 1e6))
    for mode, opts in (("whole pages", []), ("64-row bands", ["--bands", "64"])):
        srv = Server(args.build, os.path.join(work, mode.split()[0]),
                     {"image.ini": "[image]\r\nfileformat=2\r\nimagecolor=3\r\nqfactor=75\r\n"})
        pid = (server_pids(srv.printer) or [None])[0]
        t0 = time.perf_counter()
        child = subprocess.Popen([os.path.join(srv.bin, "trevnprint"), "--printer", srv.printer, "--dpi", "600", "--docname", "big", *opts,
                                  *[big] * 20], env=srv.env)
        _, status, usage = os.wait4(child.pid, 0)
        secs = time.perf_counter() - t0
        if status:
            sys.exit("trevnprint failed")
        time.sleep(1)
        srv_peak = _status(pid, "VmHWM") if pid else 0
        idle = (_status(pid, "VmRSS"), _status(pid, "RssShmem")) if pid else (0, 0)
        print("  %-12s %.2f s; peak: trevnprint %.0f MB (%.2f pages, goal <= 1.5), server %.0f MB (%.2f pages, goal <= 1.5); "
              "idle server after the job: %.0f MB resident, %.0f MB of it shared memory"
              % (mode, secs, usage.ru_maxrss * 1024 / 1e6, usage.ru_maxrss * 1024 / page, srv_peak / 1e6,
                 srv_peak / page, idle[0] / 1e6, idle[1] / 1e6))
        srv.stop()


def text_pdf(path, pages, lines=50):
    """A PDF of pages of Helvetica text, lines of words at 11 points, with a correct xref."""
    words = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
             "incididunt ut labore et dolore magna aliqua").split()
    objs = ["<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join("%d 0 R" % (4 + 2 * i) for i in range(pages)), pages),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"]
    for i in range(pages):
        body = "".join("BT /F1 11 Tf 56 %d Td (%s) Tj ET\n" % (780 - 14 * k, " ".join(
            words[(i * 7 + k * 3 + j) % len(words)] for j in range(14))) for k in range(lines))
        objs.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font << /F1 3 0 R >> >> "
                    "/Contents %d 0 R >>" % (5 + 2 * i))
        objs.append("<< /Length %d >>\nstream\n%sendstream" % (len(body), body))
    out, offsets = "%PDF-1.4\n", []
    for i, o in enumerate(objs):
        offsets.append(len(out))
        out += "%d 0 obj\n%s\nendobj\n" % (i + 1, o)
    xref = len(out)
    out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1) + "".join("%010d 00000 n \n" % o for o in offsets)
    out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    with open(path, "w") as f:
        f.write(out)


def pdf_text_g4(args, wl, work):
    pdf = os.path.join(work, "text20.pdf")
    text_pdf(pdf, 20)
    srv = Server(args.build, work, {"image.ini": "[image]\r\nfileformat=1\r\ncompression=2\r\npagetype=0\r\n"})
    ours = lambda: srv.print([pdf], "--dpi", "300", "--mono", "--docname", "textjob")
    gs = lambda: run(["gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=tiffg4", "-r300",
                      "-o", os.path.join(work, "gs.tif"), pdf])
    report(args, "20-page text PDF -> one G4 TIFF at 300 dpi", srv, ours,
           [("gs -sDEVICE=tiffg4 -r300", gs, "< 1.0")])
    # peak memory of the printing side for one A4 page at 600 dpi in colour
    one = os.path.join(work, "one.pdf")
    text_pdf(one, 1)
    srv = Server(args.build, work, {"image.ini": "[image]\r\nfileformat=3\r\nimagecolor=3\r\npagetype=1\r\n"})
    probe = ("import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True); "
             "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    peak = int(subprocess.run([sys.executable, "-c", probe, os.path.join(srv.bin, "trevnprint"), "--printer", srv.printer, "--dpi", "600",
                               "--docname", "peak", one], env=srv.env, capture_output=True, text=True,
                              check=True).stdout.split()[-1]) * 1024
    srv.stop()
    cups_path(args, work, pdf, gs)
    page = 4961 * 7016 * 3
    print("  peak memory, A4 600 dpi colour page: %.1f MiB for a page of %.1f MiB, ratio %.2f (goal <= 1.5)"
          % (peak / 2**20, page / 2**20, peak / page))


def cups_path(args, work, pdf, gs):
    """lp to file present through a private cupsd whose queue has the trevn backend."""
    filters, daemons = "/usr/lib/cups/filter", "/usr/lib/cups/daemon"
    if os.geteuid() != 0 or not os.path.exists("/usr/sbin/cupsd") or not os.path.isdir(filters):
        print("  CUPS path: skipped (needs root to make a job owner, and cupsd with cups-filters)")
        return
    import socket
    root = os.path.join(work, "cupsrun")
    os.makedirs(root)
    os.chmod(work, 0o755)
    os.chmod(root, 0o755)
    owner, home = "trevnb%d" % (os.getpid() % 100000), os.path.join(root, "owner")
    printer = "Bench Fax %d-cups" % os.getpid()
    install = private_install(args.build, os.path.join(root, "install"), printer)
    built = os.path.abspath(os.path.join(args.build, "installdir"))
    cups = os.path.join(root, "cups")
    for d in ("bin/backend", "bin/filter", "spool/temp", "log", "cache"):
        os.makedirs(os.path.join(cups, d))
    for name in os.listdir(filters):
        os.symlink(os.path.join(filters, name), os.path.join(cups, "bin/filter", name))
    os.symlink(daemons, os.path.join(cups, "bin/daemon"))
    shutil.copy(os.path.join(built, "trevn"), os.path.join(cups, "bin/backend/trevn"))
    os.chmod(os.path.join(cups, "bin/backend/trevn"), 0o700)
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    with open(os.path.join(cups, "cupsd.conf"), "w") as f:
        f.write("Listen 127.0.0.1:%d\nBrowsing Off\nWebInterface No\nLogLevel warn\nDefaultAuthType None\n"
                "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                "<Policy default>\n<Limit All>\nOrder deny,allow\n</Limit>\n</Policy>\n" % port)
    with open(os.path.join(cups, "cups-files.conf"), "w") as f:
        f.write("".join("%s %s\n" % kv for kv in [
            ("ServerRoot", cups), ("StateDir", cups), ("CacheDir", cups + "/cache"), ("ServerBin", cups + "/bin"),
            ("DataDir", "/usr/share/cups"), ("RequestRoot", cups + "/spool"), ("TempDir", cups + "/spool/temp"),
            ("AccessLog", cups + "/log/access_log"), ("ErrorLog", cups + "/log/error_log"),
            ("PageLog", cups + "/log/page_log"), ("SetEnv", "TREVN_INSTALL_DIR " + install)]))
    host = ["-h", "127.0.0.1:%d" % port]
    queue = printer.replace(" ", "_")
    cupsd = None
    made = subprocess.run(["useradd", "-M", "-d", home, "-s", "/bin/sh", owner]).returncode == 0
    try:
        if not made:
            print("  CUPS path: skipped (useradd failed)")
            return
        out = os.path.join(home, "out")
        folder = os.path.join(home, ".config", "doredevezizuz50", printer)
        os.makedirs(folder)
        os.makedirs(out)
        for name, text in {"general.ini": "[general]\r\ntrevnsrvresident=1\r\n",
                           "save.ini": "[save]\r\nfolder=%s\r\nfilexistact=2\r\n" % out,
                           "image.ini": "[image]\r\nfileformat=1\r\ncompression=2\r\npagetype=0\r\n"}.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(utf16(text))
        run(["chown", "-R", "%s:" % owner, home])
        shutil.copy(pdf, os.path.join(root, "text20.pdf"))
        cupsd = subprocess.Popen(["/usr/sbin/cupsd", "-f", "-c", cups + "/cupsd.conf", "-s", cups + "/cups-files.conf"])
        for _ in range(120):
            if b"running" in subprocess.run(["lpstat", *host, "-r"], capture_output=True).stdout:
                break
            time.sleep(0.25)
        run(["lpadmin", *host, "-p", queue, "-E", "-v", "trevn:/", "-P", os.path.join(built, "lumfax.ppd")],
            stderr=subprocess.DEVNULL)
        target = os.path.join(out, "cupsjob.tif")

        def lp():
            if os.path.exists(target):
                os.remove(target)
            run(["lp", *host, "-U", owner, "-d", queue, "-t", "cupsjob", "-o", "PageSize=A4", "-o", "Resolution=300dpi",
                 "-o", "ColorModel=BlackWhite", os.path.join(root, "text20.pdf")], stdout=subprocess.DEVNULL)
            for _ in range(2400):
                if os.path.exists(target) and not subprocess.run(["lpstat", *host, "-o", queue],
                                                                 capture_output=True).stdout.strip():
                    return
                time.sleep(0.05)
            raise RuntimeError("the CUPS job did not end")

        lp()  # starts the owner's server
        (t_cups, t_gs), (_, ratio) = alternated([lp, gs], args.runs)
        print("  CUPS path: lp to file present  %.3f s   gs %.3f s   ratio %.2f (goal <= 2.0)" % (t_cups, t_gs, ratio))
    finally:
        if made:
            stop_servers(printer)
        if cupsd:
            cupsd.terminate()
            cupsd.wait(timeout=20)
        if made:
            time.sleep(1)
            subprocess.run(["userdel", owner])


def status_g4(args, wl, work):
    """The tiff-g4 job with the status window shown on an X server of the run's own, against
    the same job with hidestsdialog 1."""
    pages = _pages(wl, "in1", ".pbm")
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        os.environ["DISPLAY"] = ":" + f.readline().strip()
    os.environ.pop("WAYLAND_DISPLAY", None)
    try:
        srv = Server(args.build, work, {"image.ini": "[image]\r\nfileformat=1\r\ncompression=2\r\npagetype=0\r\n"})
        general = os.path.join(work, "config", "doredevezizuz50", srv.printer, "general.ini")

        def job(hidden):
            # the settings are read again at every job's start, so one server serves both
            def go():
                with open(general, "wb") as f:
                    f.write(utf16("[general]\r\ntrevnsrvresident=1\r\nhidestsdialog=%d\r\n" % hidden))
                srv.print(pages, "--dpi", "300", "--docname", "sts%d" % hidden)
            return go

        report(args, "20 pages 1-bit 300 dpi -> one G4 TIFF with the status window shown", srv, job(0),
               [("same job, hidestsdialog 1", job(1), "<= 1.1")])
    finally:
        xvfb.kill()
        xvfb.wait()


def report(args, title, srv, ours, peers, check=None):
    medians, ratios = alternated([ours] + [fn for _, fn, _ in peers], args.runs)
    t_ours = medians[0]
    times = [(name, t, r, goal) for (name, _, goal), t, r in zip(peers, medians[1:], ratios[1:])]
    srv.stop()
    print(title)
    if check:
        ok = subprocess.run(["qpdf", "--check", check], capture_output=True).returncode == 0
        print("  %s: qpdf --check %s" % (os.path.basename(check), "passes" if ok else "FAILS"))
    print("  trevnprint + server  %.3f s" % t_ours)
    for name, t, r, goal in times:
        print("  %-26s %.3f s   ratio %.2f (goal %s)" % (name, t, r, goal))


TASKS = {"tiff-g4": tiff_g4, "pdf-g4": pdf_g4, "pdf-jpeg": pdf_jpeg, "jpeg-files": jpeg_files,
         "png-files": png_files, "rotate-g4": rotate_g4, "reduce-png": reduce_png, "scale-g4": scale_g4,
         "memory": memory, "pdf-text-g4": pdf_text_g4, "status-g4": status_g4}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("task", choices=sorted(TASKS))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--workload", default="/tmp/trevn-workload")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    args = ap.parse_args()
    if args.task != "pdf-text-g4" and not os.path.isdir(os.path.join(args.workload, "in1")):
        run(["bash", os.path.join(ROOT, "..", "shared", "bench", "make-workload.sh"), args.workload])
    work = tempfile.mkdtemp(prefix="trevnbench.")
    try:
        TASKS[args.task](args, args.workload, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
