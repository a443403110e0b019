#!/usr/bin/env python3
"""Prints a hash of every output file of a fixed set of jobs, one line per job and file, so
that two builds can be compared byte for byte (a change that must not alter any output file
prints the same lines before and after).

    bench/outputhash.py --build DIR [--workload DIR] [--pages N]

The jobs: every format in every colour mode and compression it takes, one file per job and
one file per page, whole pages and bands, landscape with automatic rotation, watermarks, and
the sample document, on the first pages of the standard workload (made with the shared
make-workload.sh when missing). Dates, times, the random PDF file identifier and the
printer's name in the PDF producer are blanked before hashing; everything else counts.
"""
import argparse, hashlib, os, re, shutil, subprocess, sys, tempfile

from benchserver import private_install, stop_servers

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# (name, image.ini [image] keys, extra trevnprint options, input set)
FORMATS = {"bmp": 0, "tiff": 1, "jpeg": 2, "png": 3, "pdf": 4, "gif": 5, "jp2": 6}
JOBS = []
for colour in (0, 1, 2, 3):
    for comp in (0, 1, 2, 3, 4, 5, 6):
        JOBS.append(("tiff-c%d-i%d" % (comp, colour), {"fileformat": 1, "imagecolor": colour, "compression": comp}))
    JOBS.append(("pdf-i%d" % colour, {"fileformat": 4, "imagecolor": colour}))
    JOBS.append(("bmp-i%d" % colour, {"fileformat": 0, "imagecolor": colour, "compression": 0}))
    JOBS.append(("bmprle-i%d" % colour, {"fileformat": 0, "imagecolor": colour, "compression": 20}))
    JOBS.append(("gif-i%d" % colour, {"fileformat": 5, "imagecolor": colour}))
    JOBS.append(("png-i%d" % colour, {"fileformat": 3, "imagecolor": colour}))
    JOBS.append(("jpeg-i%d" % colour, {"fileformat": 2, "imagecolor": colour}))
    JOBS.append(("jp2-i%d" % colour, {"fileformat": 6, "imagecolor": colour, "qfactor": 20}))
JOBS += [
    ("tiff-perpage", {"fileformat": 1, "imagecolor": 3, "compression": 6, "pagetype": 1}),
    ("pdf-perpage", {"fileformat": 4, "imagecolor": 2, "pagetype": 1}),
    ("tiff-rows1", {"fileformat": 1, "imagecolor": 2, "compression": 3, "rowsperstrip": 1}),
    ("tiff-rows2", {"fileformat": 1, "imagecolor": 0, "compression": 2, "rowsperstrip": 2}),
    ("jpeg-q30-sub2", {"fileformat": 2, "imagecolor": 3, "qfactor": 30, "jpgsubsampling": 2}),
    ("gif-interleaved", {"fileformat": 5, "imagecolor": 2, "interleaved": 1}),
]
FAX = "[tiff-fax]\r\npagenumber=1\r\nadjustwidth=1\r\nadjustheight=1\r\nforcefaxdpi=1\r\nsoftware=trevn\r\n"
ADV = ("[rotate]\r\nenable=1\r\nangle=90\r\n[crop]\r\nenable=1\r\noriginx=10\r\noriginy=20\r\n"
       "dimx=1000\r\ndimy=1200\r\nunit=0\r\n[invert]\r\nenable=1\r\n")
WATERMARK = ("[watermark]\r\nenable=1\r\n[watermark_1]\r\nenable=1\r\ntype=0\r\nwatermark=TREVN [%Page]\r\n"
             "font=DejaVu Sans\r\nsize=48\r\ncolor=200, 0, 0\r\nopacity=50\r\nposition=6\r\nangle=30\r\n")


def utf16(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


def normalise(data):
    data = re.sub(rb"\(D:\d{14}\)", b"(D:00000000000000)", data)
    data = re.sub(rb"/Producer \(Hash Fax \d{7}\)", b"/Producer (Hash Fax 0000000)", data)
    data = re.sub(rb"/ID\[<[0-9A-F]{32}><[0-9A-F]{32}>\]", b"/ID[<0><0>]", data)
    return re.sub(rb"\d{4}:\d\d:\d\d \d\d:\d\d:\d\d", b"0000:00:00 00:00:00", data)


class Printer:
    """A printer of the run's own (its name has the process id, so that runs at the same time
    never share a server); the PDF producer that names it is blanked before hashing."""

    def __init__(self, build, work):
        self.printer = "Hash Fax %07d" % os.getpid()  # one length, so that PDF offsets never move
        self.bin = private_install(build, os.path.join(work, "install"), self.printer)
        self.env = dict(os.environ)
        self.env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        self.env["XDG_DOCUMENTS_DIR"] = os.path.join(work, "docs")
        self.env["TREVN_INSTALL_DIR"] = self.bin
        self.folder = os.path.join(work, "config", "doredevezizuz50", self.printer)
        self.out = os.path.join(work, "out")

    def job(self, image, extra_ini, files, opts):
        shutil.rmtree(self.folder, ignore_errors=True)
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(self.folder)
        os.makedirs(self.out)
        ini = "[image]\r\n" + "".join("%s=%s\r\n" % kv for kv in image.items())
        settings = {"image.ini": ini + extra_ini.get("image.ini", ""),
                    "save.ini": "[save]\r\nfolder=%s\r\nbasefilename=[%%DocName]\r\nfilexistact=2\r\n" % self.out,
                    "general.ini": "[general]\r\ntrevnsrvresident=0\r\n"}
        for k, v in extra_ini.items():
            if k != "image.ini":
                settings[k] = v
        for name, text in settings.items():
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(utf16(text))
        stop_servers(self.printer)
        r = subprocess.run([os.path.join(self.bin, "trevnprint"), "--printer", self.printer, "--docname", "job", *opts,
                            *files], env=self.env, capture_output=True)
        stop_servers(self.printer)
        lines = ["  exit %d" % r.returncode]
        for name in sorted(os.listdir(self.out)):
            with open(os.path.join(self.out, name), "rb") as f:
                lines.append("  %s %s" % (name, hashlib.sha256(normalise(f.read())).hexdigest()[:20]))
        return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--workload", default="/tmp/trevn-workload")
    ap.add_argument("--pages", type=int, default=2)
    args = ap.parse_args()
    if not os.path.isdir(os.path.join(args.workload, "in1")):
        subprocess.run(["bash", os.path.join(ROOT, "..", "shared", "bench", "make-workload.sh"), args.workload],
                       check=True)
    mono = sorted(os.path.join(args.workload, "in1", p) for p in os.listdir(os.path.join(args.workload, "in1")))
    colour = sorted(os.path.join(args.workload, "in24", p) for p in os.listdir(os.path.join(args.workload, "in24")))
    mono = [p for p in mono if p.endswith(".pbm")][: args.pages]
    colour = [p for p in colour if p.endswith(".ppm")][: args.pages]
    work = tempfile.mkdtemp(prefix="trevn-outputhash-")
    try:
        p = Printer(os.path.abspath(args.build), work)
        runs = []
        for name, image in JOBS:
            runs.append((name + " colour", image, {}, colour, ["--dpi", "200"]))
            if image.get("imagecolor") == 0:
                runs.append((name + " mono", image, {}, mono, ["--dpi", "300", "--mono"]))
        runs += [
            ("fax-g3 mono", {"fileformat": 1, "compression": 1}, {"image.ini": FAX}, mono, ["--dpi", "300", "--mono"]),
            ("fax-g4 mono", {"fileformat": 1, "compression": 2}, {"image.ini": FAX}, mono, ["--dpi", "204x196", "--mono"]),
            ("bands tiff", {"fileformat": 1, "imagecolor": 3, "compression": 6}, {}, colour, ["--bands", "100"]),
            ("bands pdf mono", {"fileformat": 4, "imagecolor": 0}, {}, mono, ["--bands", "333", "--mono", "--dpi", "300"]),
            ("landscape png", {"fileformat": 3, "imagecolor": 2}, {"orientation.ini": "[landscape]\r\nautorotate=1\r\nangle=270\r\n"},
             colour, ["--landscape"]),
            ("geometry tiff", {"fileformat": 1, "imagecolor": 0, "compression": 2}, {"advimage.ini": ADV}, mono, ["--mono", "--dpi", "300"]),
            ("geometry png", {"fileformat": 3, "imagecolor": 3}, {"advimage.ini": ADV}, colour, []),
            ("palette pdf", {"fileformat": 4, "imagecolor": 1}, {"advimage.ini": ADV}, colour, []),
            ("watermark pdf", {"fileformat": 4, "imagecolor": 3}, {"watermark.ini": WATERMARK}, colour, []),
            ("watermark tiff", {"fileformat": 1, "imagecolor": 0}, {"watermark.ini": WATERMARK}, mono, ["--mono"]),
            ("sample tiff", {"fileformat": 1}, {}, [], ["--sample"]),
        ]
        for name, image, extra, files, opts in runs:
            print(name)
            for line in p.job(image, extra, files, opts):
                print(line)
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
