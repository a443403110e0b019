#!/usr/bin/python3
# A local SMTP server for the e-mail tests: listens on a free loopback port (written to the
# port file once it accepts), optionally with STARTTLS and a required login, and stores each
# message it receives as N.eml with a summary N.txt (key=value lines, decoded) and its
# attachments as N-K.bin.
import argparse
import email
import email.policy
import os
import signal
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def esc(s):
    return s.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n")


class Store:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            n = self.count
        raw = envelope.original_content or envelope.content
        base = os.path.join(self.folder, str(n))
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        lines = ["mail_from=" + envelope.mail_from, "rcpt=" + ",".join(envelope.rcpt_tos)]
        for h in ("From", "To", "Cc", "Bcc", "Subject", "X-Priority", "MIME-Version"):
            v = msg.get(h)
            lines.append(h.lower() + "=" + (esc(str(v)) if v is not None else "<none>"))
        k = 0
        for part in msg.walk():
            if part.is_multipart():
                continue
            name = part.get_filename()
            if name is None and part.get_content_maintype() == "text":
                lines.append("body_type=" + part.get_content_type())
                lines.append("body_charset=" + str(part.get_content_charset()))
                lines.append("body=" + esc(part.get_content().replace("\r\n", "\n")))
                continue
            k += 1
            data = part.get_payload(decode=True)
            path = "%s-%d.bin" % (base, k)
            with open(path, "wb") as f:
                f.write(data)
            lines.append("attachment=%s|%s|%s" % (name, part.get_content_type(), path))
        with open(base + ".eml", "wb") as f:
            f.write(raw)
        tmp = base + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(tmp, base + ".txt")
        return "250 Message accepted for delivery"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--user")
    ap.add_argument("--password")
    a = ap.parse_args()

    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()

    kwargs = {}
    if a.cert:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(a.cert, a.key)
        kwargs.update(tls_context=ctx, require_starttls=True)
    if a.user:
        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == a.user
                  and auth_data.password.decode() == a.password)
            return AuthResult(success=ok, handled=False)
        kwargs.update(authenticator=authenticator, auth_required=True, auth_require_tls=bool(a.cert))
    ctl = Controller(Store(a.dir), hostname="127.0.0.1", port=port, **kwargs)
    ctl.start()
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, a.port_file)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    stop.wait()
    ctl.stop()


if __name__ == "__main__":
    sys.exit(main())
