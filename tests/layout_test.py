#!/usr/bin/env python3
"""README's Layout table against the checkout and the build: one line for each folder of src/
that holds code, naming the library target named after the folder, and each library target it
names one that CMake defines (in this build, or by an add_library line for another).

    layout_test.py SOURCE_DIR TARGET,TARGET,...
"""
import os
import re
import sys


def main():
    source, targets = sys.argv[1], set(sys.argv[2].split(","))
    # And those of other builds (the Windows on ARM runtime), by their add_library lines.
    for folder, _, files in os.walk(source):
        if os.path.basename(folder).startswith(("build", ".")):
            continue
        for name in files:
            if name == "CMakeLists.txt" or name.endswith(".cmake"):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    targets.update(re.findall(r"add_library\((\w+)", f.read()))
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    table = readme[readme.index("## Layout"):]
    table = table[:table.index("\n## ", 1)]
    rows = {}
    for line in table.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        match = re.fullmatch(r"`([^`]+)/`", cells[0]) if cells else None
        if match and len(cells) == 3:
            rows[match.group(1)] = cells[1]
    folders = set()
    for folder, _, files in os.walk(os.path.join(source, "src")):
        if any(name.endswith((".cpp", ".c", ".h")) for name in files):
            folders.add(os.path.relpath(folder, source).replace(os.sep, "/"))
    # A folder of the runtime's imports is part of its folder's line.
    folders = {f for f in folders if not any(f.startswith(other + "/") for other in folders)}
    failures = []
    listed = {folder for folder in rows if folder.startswith("src/")}
    for folder in sorted(folders - listed):
        failures.append(f"{folder}/ has no line in README's Layout table")
    for folder in sorted(listed - folders):
        failures.append(f"README's Layout table names {folder}/, which holds no code")
    for folder in sorted(listed & folders):
        named = re.findall(r"`([A-Za-z0-9_]+)`", rows[folder])
        if not named and folder != "src/module":
            failures.append(f"{folder}/ names no library target in README's Layout table")
        for target in named:
            if target not in targets:
                failures.append(f"README's Layout table names {target} for {folder}/, which CMake does not define")
        leaf = folder.split("/")[-1]
        if folder != "src/module" and "varnelith_" + leaf not in named:
            failures.append(f"{folder}/'s target is not named after it (varnelith_{leaf})")
    for failure in failures:
        print("FAILED", failure)
    print(f"{len(listed & folders)} folders of src/ with their targets, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
