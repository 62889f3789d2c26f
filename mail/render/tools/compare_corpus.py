#!/usr/bin/env python3
"""Compares the viewer's page text with the part Python's email parser
finds displayable, for every message of a corpus folder.

  compare_corpus.py <render_corpus binary> <corpus folder>

Prints one line per message: the renderer's kind, whether the texts agree
(same words, in order), and when they do not, what each shows first.
"""
import email
import email.policy
import html.parser
import os
import re
import subprocess
import sys
import tempfile


class _Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out, self.skip = [], 0

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style", "head", "object", "iframe", "applet"):
            self.skip += 1

    def handle_endtag(self, tag):
        if tag in ("script", "style", "head", "object", "iframe", "applet") and self.skip:
            self.skip -= 1

    def handle_data(self, data):
        if not self.skip:
            self.out.append(data)


def words(text):
    return re.findall(r"\w+", text)


def displayable(msg):
    part = msg.get_body(preferencelist=("html", "plain"))
    if part is None:
        return "", "none"
    try:
        content = part.get_content()
    except Exception as e:  # undecodable: what a reader cannot show either
        return "", "undecodable (%s)" % type(e).__name__
    if not isinstance(content, str):
        return "", part.get_content_type()
    if part.get_content_type() == "text/html":
        p = _Text()
        p.feed(content)
        content = " ".join(p.out)
    return content, part.get_content_type()


def main():
    tool, corpus = sys.argv[1], sys.argv[2]
    files = sorted(os.path.join(corpus, f) for f in os.listdir(corpus) if f.startswith("msg_"))
    with tempfile.TemporaryDirectory() as scratch:
        out = subprocess.run([tool, os.path.join(scratch, "TempFolder")] + files,
                             capture_output=True, check=True).stdout.decode("utf-8", "replace")
    rendered = {}
    for block in out.split("=== ")[1:]:
        lines = block.split("\n")
        fields = dict(l.split(": ", 1) for l in lines[1:] if ": " in l)
        rendered[lines[0]] = fields
    same = 0
    for f in files:
        with open(f, "rb") as fh:
            msg = email.message_from_binary_file(fh, policy=email.policy.default)
        text, ctype = displayable(msg)
        r = rendered.get(f, {})
        ours, theirs = words(r.get("page", "")), words(text)
        agree = ours == theirs or (theirs and " ".join(theirs) in " ".join(ours) and len(ours) <= len(theirs) + 40)
        same += bool(agree)
        print("%-11s %-8s py:%-26s %s" % (os.path.basename(f), r.get("kind", "?"), ctype,
                                           "same" if agree else "DIFF"))
        if not agree:
            print("    ours  : %s" % " ".join(ours[:18]))
            print("    python: %s" % " ".join(theirs[:18]))
    print("%d of %d agree" % (same, len(files)))


if __name__ == "__main__":
    main()
