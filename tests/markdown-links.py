#!/usr/bin/env python3
"""Every relative link in the project's Markdown files resolves: the file it
names is there, and the heading its anchor names is in that file, with the
anchor made as the code hosts make one (lower case, punctuation dropped, each
blank a hyphen, a repeated heading numbered).

    markdown-links.py ROOT
"""
import os
import re
import subprocess
import sys

LINK = re.compile(r"(?<!!)\[[^\]]*\]\(([^)\s]+)\)")


def slug(heading):
    s = heading.strip().lower()
    s = re.sub(r"[^\w\- ]", "", s)
    return s.replace(" ", "-")


def anchors(path):
    seen = {}
    out = set()
    fenced = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                fenced = not fenced
                continue
            m = None if fenced else re.match(r"#{1,6} (.*)", line)
            if not m:
                continue
            base = slug(m.group(1))
            n = seen.get(base, 0)
            seen[base] = n + 1
            out.add(base if n == 0 else "%s-%d" % (base, n))
    return out


def links(path):
    fenced = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("```"):
                fenced = not fenced
                continue
            if fenced or line.startswith("    "):
                continue
            # Inline code holds no link.
            for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
                yield number, target


def main():
    root = os.path.abspath(sys.argv[1])
    # The files git knows, or, where there is no git (a fresh system), every
    # Markdown file outside the build folder.
    try:
        files = subprocess.run(["git", "-C", root, "ls-files", "--cached", "--others", "--exclude-standard", "*.md"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False).stdout.decode().split()
    except OSError:
        files = []
    if not files:
        build = os.path.join(root, "build")
        files = [os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root)
                 if not (d + os.sep).startswith(build + os.sep) and os.sep + ".git" not in d
                 for f in fs if f.endswith(".md")]
    broken = 0
    checked = 0
    for name in sorted(files):
        path = os.path.join(root, name)
        for number, target in links(path):
            if re.match(r"[a-z]+:", target):
                continue  # another site's page: not the project's to check
            checked += 1
            file_part, _, anchor = target.partition("#")
            dest = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            if not os.path.exists(dest):
                print("%s:%d: %s names no file" % (name, number, target))
                broken += 1
            elif anchor and (not dest.endswith(".md") or anchor not in anchors(dest)):
                print("%s:%d: %s names no heading of %s" % (name, number, target, os.path.relpath(dest, root)))
                broken += 1
    print("markdown links: %d checked in %d files, %d broken" % (checked, len(files), broken))
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
