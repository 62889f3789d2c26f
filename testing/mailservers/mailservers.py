#!/usr/bin/python3
"""The mail servers the mail client's tests talk to, all on the loopback.

  mailservers.py start STATE   Dovecot (POP3, 127.0.0.1:110), an aiosmtpd SMTP
                               server (127.0.0.1:25) delivering into the
                               mailbox Dovecot serves, and the scripted POP3
                               server (127.0.0.2:110); returns once all listen
  mailservers.py stop STATE    stops them

Everything lives in the folder STATE: the private Dovecot configuration, the
test user's Maildir (STATE/mail/tester/Maildir), the servers' logs, the SMTP
dialogue log (smtp.log), the parser's report of every delivered message
(smtp-parsed/*.json), the scripted server's instructions (pop3-script.json)
and the commands it received (pop3-script.log).

Test user: "tester", password "kx-pop-secret" (plain login; loopback only).
"""
import asyncio
import email
import email.policy
import hashlib
import json
import logging
import mailbox
import os
import pwd
import signal
import socket
import subprocess
import sys
import threading
import time

USER = "tester"
PASSWORD = "kx-pop-secret"
POP3_ADDRESS = ("127.0.0.1", 110)
SMTP_ADDRESS = ("127.0.0.1", 25)
SCRIPT_ADDRESS = ("127.0.0.2", 110)
MAIL_USER = "mail"  # Dovecot reads the mailbox as this system user


def maildir(state):
    return os.path.join(state, "mail", USER, "Maildir")


def dovecot_config(state):
    return f"""
base_dir = {state}/run
state_dir = {state}/dovecot-state
log_path = {state}/dovecot.log
protocols = pop3
listen = {POP3_ADDRESS[0]}
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
first_valid_uid = 1
mail_location = maildir:{state}/mail/%u/Maildir
pop3_uidl_format = %g
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {state}/users
}}
userdb {{
  driver = static
  args = uid={MAIL_USER} gid={MAIL_USER} home={state}/mail/%u
}}
service pop3-login {{
  inet_listener pop3 {{
    address = {POP3_ADDRESS[0]}
    port = {POP3_ADDRESS[1]}
  }}
}}
service anvil {{
  chroot =
}}
service imap-login {{
  inet_listener imap {{
    port = 0
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
service stats {{
  unix_listener stats-reader {{
    mode = 0600
  }}
  unix_listener stats-writer {{
    mode = 0600
  }}
}}
"""


def wait_listening(address, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        try:
            with socket.create_connection(address, timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def chown_mail(path):
    entry = pwd.getpwnam(MAIL_USER)
    for root, dirs, files in os.walk(path):
        os.chown(root, entry.pw_uid, entry.pw_gid)
        for name in files:
            os.chown(os.path.join(root, name), entry.pw_uid, entry.pw_gid)


def start(state):
    state = os.path.abspath(state)
    stop(state, quiet=True)
    os.makedirs(state, exist_ok=True)
    for sub in ("run", "dovecot-state", "smtp-parsed"):
        os.makedirs(os.path.join(state, sub), exist_ok=True)
    os.makedirs(os.path.dirname(maildir(state)), exist_ok=True)
    mailbox.Maildir(maildir(state), create=True)
    chown_mail(os.path.join(state, "mail"))
    with open(os.path.join(state, "users"), "w") as f:
        f.write(f"{USER}:{{PLAIN}}{PASSWORD}::::::\n")
    with open(os.path.join(state, "dovecot.conf"), "w") as f:
        f.write(dovecot_config(state))
    for name in ("smtp.log", "pop3-script.log", "dovecot.log"):
        open(os.path.join(state, name), "w").close()
    pids = {}
    log = open(os.path.join(state, "servers.out"), "a")
    dovecot = subprocess.Popen(["dovecot", "-F", "-c", os.path.join(state, "dovecot.conf")],
                               stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    pids["dovecot"] = dovecot.pid
    for role in ("smtp", "script"):
        p = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve-" + role, state],
                             stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        pids[role] = p.pid
    with open(os.path.join(state, "pids.json"), "w") as f:
        json.dump(pids, f)
    for address in (POP3_ADDRESS, SMTP_ADDRESS, SCRIPT_ADDRESS):
        if not wait_listening(address):
            sys.stderr.write(f"nothing listens on {address[0]}:{address[1]}; see {state}/servers.out\n")
            stop(state)
            return 1
    print(f"mail servers up in {state}")
    return 0


def stop(state, quiet=False):
    path = os.path.join(os.path.abspath(state), "pids.json")
    if not os.path.exists(path):
        return 0
    with open(path) as f:
        pids = json.load(f)
    for pid in pids.values():
        try:
            os.killpg(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    end = time.time() + 10
    for pid in pids.values():
        while time.time() < end:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
            time.sleep(0.05)
        else:
            try:
                os.killpg(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    os.remove(path)
    if not quiet:
        print("mail servers stopped")
    return 0


# ---- SMTP: aiosmtpd delivering into the Maildir -------------------------

def report(state, name, raw):
    """What Python's email parser makes of a delivered message."""
    message = email.message_from_bytes(raw, policy=email.policy.default)
    parts = []
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        parts.append({
            "content_type": part.get_content_type(),
            "filename": part.get_filename(),
            "size": len(payload),
            "sha256": hashlib.sha256(payload).hexdigest(),
            "text": payload.decode("latin-1") if part.get_content_maintype() == "text" else None,
        })
    result = {
        "file": name,
        "from": str(message.get("From", "")),
        "to": str(message.get("To", "")),
        "subject": str(message.get("Subject", "")),
        "date": str(message.get("Date", "")),
        "multipart": message.is_multipart(),
        "boundary": message.get_boundary(),
        "defects": [type(d).__name__ for p in message.walk() for d in p.defects],
        "parts": parts,
    }
    target = os.path.join(state, "smtp-parsed", name + ".json")
    with open(target + ".tmp", "w") as f:
        json.dump(result, f, indent=1)
    os.replace(target + ".tmp", target)


class MaildirDelivery:
    def __init__(self, state):
        self.state = state
        self.box = mailbox.Maildir(maildir(state), create=False)
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        # The server's own trace line goes in front of the message as sent.
        stamp = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime())
        trace = (f"Received: from {session.host_name} ([{session.peer[0]}]) by kxmail-test-smtp "
                 f"with SMTP; {stamp}\r\n").encode()
        raw = envelope.original_content
        self.count += 1
        key = self.box.add(trace + raw)
        path = os.path.join(maildir(self.state), "new", key)
        entry = pwd.getpwnam(MAIL_USER)
        os.chown(path, entry.pw_uid, entry.pw_gid)
        if not os.path.exists(os.path.join(self.state, "no-parse")):
            threading.Thread(target=report, args=(self.state, key, raw), daemon=True).start()
        return "250 OK delivered"


def serve_smtp(state):
    from aiosmtpd.smtp import SMTP

    dialogue = open(os.path.join(state, "smtp.log"), "a", buffering=1, encoding="latin-1")

    class Commands(logging.Handler):
        def emit(self, record):
            if record.msg == "%r >> %r":
                line = record.args[1]
                text = line.decode("latin-1") if isinstance(line, bytes) else str(line)
                dialogue.write("C: " + text + "\n")

    mail_log = logging.getLogger("mail.log")
    mail_log.setLevel(logging.INFO)
    mail_log.addHandler(Commands())
    mail_log.propagate = False

    class LoggedSMTP(SMTP):
        async def push(self, status):
            text = status.decode("latin-1") if isinstance(status, bytes) else status
            dialogue.write("S: " + text + "\n")
            await super().push(status)

    handler = MaildirDelivery(state)

    async def main():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(
            lambda: LoggedSMTP(handler, hostname="kxmail-test-smtp", ident="test server",
                               data_size_limit=256 * 1024 * 1024, decode_data=False),
            SMTP_ADDRESS[0], SMTP_ADDRESS[1], reuse_address=True)
        async with server:
            await server.serve_forever()

    asyncio.run(main())


# ---- The scripted POP3 server -------------------------------------------

def script_message(i, size):
    head = (f"From: Script Sender {i} <script{i}@example.org>\r\nSubject: scripted {i}\r\n"
            f"Message-ID: <{i}@script>\r\n\r\n")
    line = ("%05d " % i) + "x" * 70 + "\r\n"
    body = ""
    while len(head) + len(body) < size:
        body += line
    return head + body + ".dotted line\r\n"


def stuff(text):
    return "\r\n".join("." + l if l.startswith(".") else l for l in text.split("\r\n"))


class ScriptedConnection:
    """One connection, played as pop3-script.json says:
      count: messages in the maildrop (default 3); size: bytes each (200)
      stat: the STAT reply instead of the true one
      chunk: send every reply in pieces of this many bytes (with a pause)
      split_terminator: the last "\\r\\n" of each RETR reply comes later
      error_at: GREETING, USER, PASS, STAT, RETR, DELE or QUIT is answered -ERR
      error_retr: the message number whose RETR gets -ERR
      drop_in: the message number in whose middle the connection drops
      reset: drop with a reset instead of a close
      silent: accept and never answer
      hold_retr: the message number whose RETR reply stops halfway until the
        file "pop3-release" appears in the state folder (at most 60 s)
    """

    def __init__(self, conn, number, state, script):
        self.conn, self.number, self.state, self.s = conn, number, state, script
        self.log = open(os.path.join(state, "pop3-script.log"), "a", buffering=1)

    def send(self, text):
        data = text.encode("latin-1")
        chunk = self.s.get("chunk")
        if chunk:
            for i in range(0, len(data), chunk):
                self.conn.sendall(data[i:i + chunk])
                time.sleep(0.02)
        else:
            self.conn.sendall(data)

    def reply(self, command, text):
        if self.s.get("error_at") == command:
            self.send(f"-ERR scripted refusal of {command}\r\n")
            return False
        self.send(text)
        return True

    def drop(self):
        if self.s.get("reset"):
            import struct
            self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.conn.close()

    def run(self):
        s = self.s
        count, size = s.get("count", 3), s.get("size", 200)
        if s.get("silent"):
            self.log.write(f"{self.number} (silent)\n")
            try:
                while self.conn.recv(4096):
                    pass
            except OSError:
                pass
            return
        if not self.reply("GREETING", "+OK scripted server ready\r\n"):
            return
        buffer = b""
        while True:
            data = self.conn.recv(65536)
            if not data:
                return
            buffer += data
            while b"\r\n" in buffer:
                line, buffer = buffer.split(b"\r\n", 1)
                command = line.decode("latin-1")
                self.log.write(f"{self.number} {command}\n")
                verb, _, arg = command.partition(" ")
                verb = verb.upper()
                if verb in ("USER", "PASS", "DELE"):
                    if not self.reply(verb, "+OK\r\n"):
                        return
                elif verb == "STAT":
                    text = s.get("stat", f"+OK {count} {count * size}\r\n")
                    if not self.reply("STAT", text):
                        return
                elif verb == "RETR":
                    n = int(arg)
                    if s.get("error_at") == "RETR" and s.get("error_retr", 1) == n:
                        self.send("-ERR no such message\r\n")
                        return
                    body = stuff(script_message(n, size))
                    whole = f"+OK {len(body)} octets\r\n" + body + ".\r\n"
                    if s.get("drop_in") == n:
                        self.send(whole[: len(whole) // 2])
                        time.sleep(0.2)
                        self.drop()
                        return
                    if s.get("hold_retr") == n:
                        half = len(whole) // 2
                        self.send(whole[:half])
                        release = os.path.join(self.state, "pop3-release")
                        deadline = time.monotonic() + 60
                        while not os.path.exists(release) and time.monotonic() < deadline:
                            time.sleep(0.02)
                        self.send(whole[half:])
                    elif s.get("split_terminator"):
                        self.send(whole[:-2])
                        time.sleep(0.3)
                        self.send(whole[-2:])
                    else:
                        self.send(whole)
                elif verb == "QUIT":
                    self.reply("QUIT", "+OK bye\r\n")
                    self.conn.close()
                    return
                else:
                    self.send("-ERR unknown command\r\n")


def serve_script(state):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(SCRIPT_ADDRESS)
    listener.listen(8)
    number = 0
    while True:
        conn, _ = listener.accept()
        number += 1
        try:
            with open(os.path.join(state, "pop3-script.json")) as f:
                script = json.load(f)
        except (OSError, ValueError):
            script = {}
        connection = ScriptedConnection(conn, number, state, script)

        def run(c=connection):
            try:
                c.run()
            except OSError:
                pass
            finally:
                try:
                    c.conn.close()
                except OSError:
                    pass

        threading.Thread(target=run, daemon=True).start()


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    command, state = argv[1], argv[2]
    if command == "start":
        return start(state)
    if command == "stop":
        return stop(state)
    if command == "serve-smtp":
        serve_smtp(os.path.abspath(state))
        return 0
    if command == "serve-script":
        serve_script(os.path.abspath(state))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
