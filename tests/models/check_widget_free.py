#!/usr/bin/env python3
"""Fails when a file under src/models reaches a widget header, directly or through the headers it
includes: one of the widget layer (src/common/widgets, src/desktop, src/app, src/plugin/widgets)
or of Qt's widget modules. Models ask the person through models/person_prompts.h instead.

Usage: check_widget_free.py <src dir> <Qt widget include dir>...
"""
import os
import re
import sys

WIDGET_FOLDERS = ("common/widgets/", "desktop/", "app/", "plugin/widgets/")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)

# Still reaching into the widget layer. The list only shrinks: a file on it that no longer reaches
# a widget header fails the check too, so that it comes off.
PENDING = set()


def main():
    src = os.path.abspath(sys.argv[1])
    qt_dirs = [d for d in sys.argv[2:] if os.path.isdir(d)]
    if not qt_dirs:
        print("no Qt widget include folder given or found:", sys.argv[2:])
        return 2
    qt_widget_names = set()
    for d in qt_dirs:
        qt_widget_names.update(os.listdir(d))  # <QWidget>, <qwidget.h>
        qt_widget_names.add(os.path.basename(d.rstrip("/")))  # <QtWidgets>, <QtWidgets/...>

    cache = {}

    def reach(rel):
        """The first widget header `rel` (a path under src) reaches, with the chain to it."""
        if rel in cache:
            return cache[rel]
        cache[rel] = None  # a cycle reaches nothing new
        path = os.path.join(src, rel)
        try:
            text = open(path, encoding="utf-8").read()
        except OSError:
            return None
        found = None
        for kind, name in INCLUDE.findall(text):
            if kind == "<":
                if name.split("/")[0] in qt_widget_names:
                    found = [f"<{name}>"]
                    break
                continue
            if name.startswith(WIDGET_FOLDERS):
                found = [name]
                break
            if os.path.isfile(os.path.join(src, name)):
                sub = reach(name)
                if sub:
                    found = [name] + sub
                    break
        cache[rel] = found
        return found

    failures = []
    models = os.path.join(src, "models")
    seen = set()
    for root, _, files in os.walk(models):
        for f in sorted(files):
            if not f.endswith((".h", ".cpp")):
                continue
            rel = os.path.relpath(os.path.join(root, f), src)
            seen.add(rel)
            chain = reach(rel)
            if chain and rel not in PENDING:
                failures.append(f"{rel} reaches a widget header: " + " -> ".join(chain))
            elif not chain and rel in PENDING:
                failures.append(f"{rel} no longer reaches a widget header: take it off PENDING")
    for rel in sorted(PENDING - seen):
        failures.append(f"{rel} is on PENDING but does not exist")
    for line in failures:
        print(line)
    if failures:
        return 1
    print(f"{len(seen)} model files, none reaches a widget header ({len(PENDING)} still pending)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
