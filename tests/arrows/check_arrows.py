#!/usr/bin/env python3
"""Fails when a folder includes what HACKING.md's arrows say it may not.

The arrows are read from HACKING.md itself ("The arrows point one way:
app → engine, controls, platform; ..."), so the table and this check
cannot drift apart. Also checks that no engine or platform header names a
widget header: only platform/wndproc may know widgets."""

import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
hacking = (root / "HACKING.md").read_text(encoding="utf-8")
sentence = re.search(r"The arrows point one way:(.*?)\.\s", hacking, re.S)
if not sentence:
    sys.exit("HACKING.md: no sentence 'The arrows point one way: ...'")

allowed = {}
for arrow in " ".join(sentence.group(1).split()).split(";"):
    source, _, targets = arrow.partition("→")
    allowed[source.strip()] = {t.strip() for t in targets.split(",") if t.strip()}
layers = set(allowed) | {t for ts in allowed.values() for t in ts}

include = re.compile(r'^\s*#\s*include\s*"([^"/]+)/')
widget_header = re.compile(r"^\s*#\s*include\s*<(QtWidgets/|QWidget|QApplication|QDialog|QLabel|QScrollBar|QFileDialog|QMessageBox|QMainWindow)")
problems = []
for layer in sorted(layers):
    for path in sorted((root / layer).rglob("*")):
        if path.suffix not in {".h", ".cpp"}:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            where = f"{path.relative_to(root)}:{number}"
            m = include.match(line)
            if m and m.group(1) in layers and m.group(1) != layer and m.group(1) not in allowed.get(layer, set()):
                problems.append(f"{where}: {layer}/ may not include {m.group(1)}/ ({line.strip()})")
            if (
                layer in {"engine", "platform"}
                and path.suffix == ".h"
                and not path.name.startswith("wndproc")
                and widget_header.match(line)
            ):
                problems.append(f"{where}: {layer} headers include no widget headers ({line.strip()})")

for problem in problems:
    print(problem)
if problems:
    sys.exit(1)
print("arrows kept:", "; ".join(source + " → " + ", ".join(sorted(allowed[source])) for source in sorted(allowed)))
