#!/usr/bin/python3
"""Every fenced code block of the README, run as a new user pastes it.

    readme_test.py README BUILD_DIR

Each block runs in a folder of its own that holds the two samples (flowers.bmp, jar.bmp) and a
PNG copy of one (photo.png), with the build's tool first on PATH and its libraries on the
loader's path: shell blocks under bash, Python blocks under python3, C and C++ blocks compiled
against the source tree's headers and the build's libraries and run when they have a main;
a C block that only shows the header's records must show the same fields in the same order.
CMake blocks are pieces of a user's own project, which the install and add_subdirectory tests
build; they are named and not run here. A block passes when it exits 0 and prints nothing on
standard error; a block that shows a failure on purpose is also held to what it promises.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\w*)\n(.*?)^```", re.S | re.M)


def blocks(readme):
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    for match in FENCE.finditer(text):
        line = text.count("\n", 0, match.start()) + 1
        yield line, match.group(1), match.group(2)


def main():
    readme, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    source = os.path.dirname(readme)
    # The Python package from the source tree, over the build's libraries.
    env = dict(os.environ, PATH=build + os.pathsep + os.environ["PATH"], LD_LIBRARY_PATH=build, LC_ALL="C.UTF-8",
               PYTHONPATH=os.path.join(source, "python"),
               VARNELITH_IMAGE_LIBRARY=os.path.join(build, "libvarnelith-image.so.1"),
               VARNELITH_LIBRARY=os.path.join(build, "libvarnelith.so.1"))
    failures, passed, named = [], 0, 0
    for line, language, code in blocks(readme):
        where = f"README.md:{line} ({language or 'no language'})"
        if language == "cmake":
            print(f"{where}: a piece of a user's CMake project, built by the install tests")
            named += 1
            continue
        folder = tempfile.mkdtemp(prefix="readme-")
        try:
            for sample in ("flowers.bmp", "jar.bmp"):
                shutil.copy(os.path.join(source, "examples", sample), folder)
            subprocess.run(["convert", "flowers.bmp", "photo.png"], cwd=folder, check=True)
            run = run_block(language, code, folder, source, build, env)
        finally:
            shutil.rmtree(folder)
        if run is None:
            failures.append(f"{where}: no way to run a block in this language")
            continue
        problem = judge(code, run)
        if problem:
            failures.append(f"{where}: {problem}\n--- stdout\n{run.stdout}--- stderr\n{run.stderr}")
        else:
            passed += 1
            print(f"{where}: ran")
    for failure in failures:
        print("FAILED " + failure)
    print(f"{passed} passed, {len(failures)} failed ({named} CMake pieces named, not run)")
    return 1 if failures or passed == 0 else 0


def run_block(language, code, folder, source, build, env):
    def run(command, **kwargs):
        return subprocess.run(command, cwd=folder, env=env, capture_output=True, text=True, timeout=120, **kwargs)

    if language == "sh":
        return run(["bash", "-c", code])
    if language == "python":
        return run(["/usr/bin/python3", "-c", code])
    if language == "c" and "#include" not in code:
        return same_records(code, os.path.join(source, "include", "varnelith", "image.h"))
    if language in ("c", "cpp"):
        path = os.path.join(folder, "block." + language)
        with open(path, "w") as f:
            f.write(code)
        compiler = ["cc", "-std=c11"] if language == "c" else ["c++", "-std=c++14"]
        flags = ["-Wall", "-Werror", "-I", os.path.join(source, "include")]
        if "main(" not in code:  # a declaration to show: it must compile
            return run(compiler + flags + ["-c", path, "-o", os.devnull])
        built = run(compiler + flags + [path, "-o", os.path.join(folder, "block"), "-L", build,
                                        "-lvarnelith-image", "-lvarnelith"])
        return built if built.returncode != 0 else run([os.path.join(folder, "block")])
    return None


RECORD = re.compile(r"typedef struct (\w+) \{(.*?)\} \1;", re.S)


def fields(body):
    """The fields of a record's body, one "type name" each, comments and spacing gone."""
    body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
    result = []
    for declaration in filter(None, (d.strip() for d in body.split(";"))):
        declaration = re.sub(r"\s*\*\s*", "* ", re.sub(r"\s+", " ", declaration))
        first, *more = [part.strip() for part in declaration.split(",")]
        kind = first.rsplit(" ", 1)[0]
        result.append(first)
        result += [f"{kind} {name}" for name in more]
    return result


def same_records(code, header):
    """A block that shows the header's records: the same fields, in the same order."""
    with open(header, encoding="utf-8") as f:
        declared = {name: fields(body) for name, body in RECORD.findall(f.read())}
    shown = RECORD.findall(code)
    problems = [f"{name} differs from the header: {fields(body)} against {declared.get(name)}"
                for name, body in shown if fields(body) != declared.get(name)]
    if not shown:
        problems.append("a C block with no #include and no record of the header")
    return subprocess.CompletedProcess([], 1 if problems else 0, "", "\n".join(problems) + ("\n" if problems else ""))


def judge(code, run):
    if run.returncode != 0:
        return f"exit status {run.returncode}"
    # The script example fails on purpose (its variables are unset): it must show the tool's
    # own exit status, not the 0 of a negated test.
    if "failed (" in code:
        shown = re.search(r"failed \((\d+)\)", run.stdout)
        if not shown or shown.group(1) == "0":
            return "the failure example does not show the tool's exit status"
        return None
    if run.stderr:
        return "printed on standard error"
    return None


if __name__ == "__main__":
    sys.exit(main())
