#!/usr/bin/env python3
"""The installed desktop entry: valid for desktop-file-validate, starting
the installed program by its full path with %f and naming the picture types
it reads, whatever the prefix holds and with DESTDIR too.
    desktop_entry_test.py BUILD_DIR"""
import os
import subprocess
import sys
import tempfile

build = sys.argv[1]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


def exec_words(value):
    """The Exec value's words, unquoted as the desktop entry format says:
    the string escapes first, then double quotes with \\ before " ` $ \\."""
    unescaped, i = "", 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            unescaped += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[i + 1], "\\" + value[i + 1])
            i += 2
        else:
            unescaped += value[i]
            i += 1
    words, word, quoted, i = [], None, False, 0
    while i < len(unescaped):
        c = unescaped[i]
        if quoted:
            if c == "\\" and i + 1 < len(unescaped) and unescaped[i + 1] in '"`$\\':
                word += unescaped[i + 1]
                i += 1
            elif c == '"':
                quoted = False
            else:
                word += c
        elif c == '"':
            quoted, word = True, word or ""
        elif c == " ":
            if word is not None:
                words.append(word)
            word = None
        else:
            word = (word or "") + c
        i += 1
    if word is not None:
        words.append(word)
    return words


def entry_of(path):
    keys = {}
    for line in open(path, encoding="utf-8"):
        if "=" in line and not line.startswith("#"):
            key, value = line.rstrip("\n").split("=", 1)
            keys[key] = value
    return keys


with tempfile.TemporaryDirectory() as work:
    # A prefix with a blank, a quote and a dollar sign, which Exec must quote.
    cases = [
        ("plain prefix", os.path.join(work, "usr"), None),
        ("prefix needing quotes", os.path.join(work, 'my "apps" $HOME'), None),
        ("staged with DESTDIR", "/opt/mozarina", os.path.join(work, "stage")),
    ]
    for name, prefix, destdir in cases:
        env = dict(os.environ)
        if destdir:
            env["DESTDIR"] = destdir
        else:
            env.pop("DESTDIR", None)
        result = subprocess.run(["cmake", "--install", build, "--prefix", prefix], env=env,
                                capture_output=True, text=True, timeout=120)
        check(result.returncode == 0, f"{name}: cmake --install failed: {result.stderr}")
        root = (destdir or "") + prefix
        entry = os.path.join(root, "share", "applications", "mozarina.desktop")
        check(os.path.isfile(entry), f"{name}: no entry at {entry}")
        if not os.path.isfile(entry):
            continue
        validate = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True, timeout=60)
        check(validate.returncode == 0 and validate.stdout.strip() == "",
              f"{name}: desktop-file-validate: {validate.stdout}{validate.stderr}")
        keys = entry_of(entry)
        words = exec_words(keys.get("Exec", ""))
        program = os.path.join(prefix, "bin", "mozarina")
        check(words == [program, "%f"], f"{name}: Exec gives {words}, not [{program!r}, '%f']")
        installed = os.path.join(root, "bin", "mozarina")
        check(os.path.isfile(installed) and os.access(installed, os.X_OK), f"{name}: {installed} is not a program")
        types = set(filter(None, keys.get("MimeType", "").split(";")))
        check({"image/bmp", "image/jpeg", "image/gif", "image/png", "image/vnd.microsoft.icon"} <= types,
              f"{name}: MimeType lists {sorted(types)}")

sys.exit(1 if failures else 0)
