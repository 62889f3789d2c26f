#!/usr/bin/python3
"""Side-by-side timings of KXMail's mail sessions and Python's poplib and
smtplib against the same test servers (Dovecot, aiosmtpd), in one run.

  mail_net_bench.py BENCH_EXE STATE   (WINE64 names the Wine loader)

Cases: receiving 1,000 messages of 20 KB; receiving one message of 5, 10
and 20 MB (time against size); sending one message with a 10 MB
attachment. Each case runs VQ_BENCH_REPS times (default 5), the two
clients taking turns; medians and ratios are printed. VQ_BENCH_BASELINE may
name an earlier build of the bench program: it then takes its turn as well
and gets a column of its own, so a change is measured in the same run.
"""
import os
import poplib
import pwd
import random
import re
import shutil
import smtplib
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVERS = os.path.join(HERE, "..", "..", "testing", "mailservers", "mailservers.py")
USER, PASSWORD = "tester", "kx-pop-secret"


def message(i, size):
    head = (f"From: Bench Sender <bench{i}@example.org>\r\nTo: tester@example.org\r\n"
            f"Subject: bench {i}\r\nMessage-ID: <{i}@bench>\r\n\r\n")
    line = "." + "abcdefghijklmnopqrstuvwxyz0123456789" * 2 + "\r\n"  # dotted: stuffing both ways
    n = max(0, (size - len(head)) // len(line))
    return (head + line * n).encode()


def fill(state, sizes):
    box = os.path.join(state, "mail", USER, "Maildir")
    for sub in ("new", "cur"):
        shutil.rmtree(os.path.join(box, sub), ignore_errors=True)
        os.makedirs(os.path.join(box, sub))
    for name in os.listdir(box):
        if name.startswith("dovecot"):
            os.remove(os.path.join(box, name))
    mail = pwd.getpwnam("mail")
    for sub in ("new", "cur"):
        os.chown(os.path.join(box, sub), mail.pw_uid, mail.pw_gid)
    for i, size in enumerate(sizes):
        path = os.path.join(box, "new", "%010d.B%06d.bench" % (1700000000, i))
        with open(path, "wb") as f:
            f.write(message(i + 1, size))


def python_pop():
    start = time.perf_counter()
    p = poplib.POP3("127.0.0.1", 110)
    p.user(USER)
    p.pass_(PASSWORD)
    count, _ = p.stat()
    total = 0
    for n in range(1, count + 1):
        _, lines, octets = p.retr(n)
        total += octets
    p.quit()
    return (time.perf_counter() - start) * 1000, count


def ours(exe, *args):
    out = subprocess.run([os.environ["WINE64"], exe, *args], capture_output=True, text=True, timeout=600)
    m = re.search(r"ms=([0-9.]+)", out.stdout)
    if out.returncode != 0 or not m:
        raise SystemExit(f"bench program failed: {out.stdout} {out.stderr}")
    return float(m.group(1)), out.stdout.strip()


def python_smtp(data):
    start = time.perf_counter()
    with smtplib.SMTP("127.0.0.1", 25) as s:
        s.sendmail("tester@127.0.0.1", ["tester@example.org"], data)
    return (time.perf_counter() - start) * 1000


def winpath(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    exe, state = sys.argv[1], os.path.abspath(sys.argv[2])
    reps = int(os.environ.get("VQ_BENCH_REPS", "5"))
    baseline = os.environ.get("VQ_BENCH_BASELINE")
    subprocess.run(["/usr/bin/python3", SERVERS, "start", state], check=True)
    open(os.path.join(state, "no-parse"), "w").close()
    rows = []
    try:
        cases = [("receive 1000 x 20 KB", [20 * 1024] * 1000)]
        cases += [(f"receive 1 x {mb} MB", [mb * 1024 * 1024]) for mb in (5, 10, 20)]
        only = os.environ.get("VQ_BENCH_ONLY", "")  # a part of the case names to run
        for name, sizes in cases:
            if only not in name:
                continue
            fill(state, sizes)
            py, us, was = [], [], []
            for _ in range(reps):
                t, count = python_pop()
                assert count == len(sizes), count
                py.append(t)
                for program, times in ((exe, us), (baseline, was)):
                    if not program:
                        continue
                    t, text = ours(program, "pop3", "127.0.0.1")
                    assert f"messages={len(sizes)} " in text, text
                    if os.environ.get("VQ_BENCH_VERBOSE"):
                        print(name, os.path.basename(os.path.dirname(program)), text)
                    times.append(t)
            rows.append((name, sum(sizes), py, us, was))
        # Sending: the same message text, built by KXMail's builder.
        if only not in "send 10 MB attachment":
            return finish(rows, reps, baseline)
        attachment = os.path.join(state, "attachment.bin")
        with open(attachment, "wb") as f:
            f.write(random.Random(1).randbytes(10 * 1024 * 1024))
        dump = os.path.join(state, "sent.eml")
        py, us, was = [], [], []
        for _ in range(reps):
            for program, times in ((exe, us), (baseline, was)):
                if not program:
                    continue
                fill(state, [])
                t, _ = ours(program, "smtp", winpath(attachment), winpath(dump))
                times.append(t)
            with open(dump, "rb") as f:
                data = f.read()
            fill(state, [])
            py.append(python_smtp(data))
        rows.append(("send 10 MB attachment", len(data), py, us, was))
    finally:
        subprocess.run(["/usr/bin/python3", SERVERS, "stop", state])
    finish(rows, reps, baseline)


def finish(rows, reps, baseline):
    head = f"\n{'case':26} {'bytes':>10} {'python ms':>10} {'KXMail ms':>10} {'ratio':>6} {'KXMail MB/s':>11}"
    if baseline:
        head += f" {'before ms':>10} {'ratio':>6}"
    print(head)
    for name, size, py, us, was in rows:
        p, u = statistics.median(py), statistics.median(us)
        line = f"{name:26} {size:10d} {p:10.1f} {u:10.1f} {u / p:6.2f} {size / u / 1000:11.1f}"
        if baseline:
            b = statistics.median(was)
            line += f" {b:10.1f} {b / p:6.2f}"
        print(line)
    print(f"(medians of {reps} runs each, the two clients taking turns)")


if __name__ == "__main__":
    main()
