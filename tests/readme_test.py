#!/usr/bin/python3
"""Every code block of the README and of the pages in docs/, fenced or indented, run as a new
user pastes it, and every relative link of those pages followed.

    readme_test.py SOURCE_DIR BUILD_DIR [PICTURE_FORMS]

The pages are SOURCE_DIR/README.md and every SOURCE_DIR/docs/*.md, so a new page is run without
being named here; its blocks are found as CommonMark reads the page (markdown-it), so an
indented block inside a list item counts as well. Each block runs in a folder of its own that
holds the two samples (flowers.bmp, jar.bmp), a PNG copy of one (photo.png) and a copy of the
checkout's python/ folder, with the build's tool first on PATH, then Debian's programs
(/usr/bin), and the build's libraries on the loader's path: shell blocks and indented blocks
under bash, Python blocks under python3, C and C++ blocks compiled against the source tree's
headers and the build's libraries and run when they have a main; a C block that only shows the
header's records must show the same fields in the same order. CMake blocks are pieces of a
user's own project, which the install and add_subdirectory tests build; they are named and not
run here. A block passes when it exits 0 and prints nothing on standard error; a block that
shows a failure on purpose is also held to what it promises.

A block that reads or writes PNG, JPEG or WebP has the line

    <!-- needs the picture forms -->

just before it; where PICTURE_FORMS is 0 (a build that reads and writes BMP only) it is named
and not run, as the tool there would refuse those files.

A block that cannot run as it stands (a synopsis, a message, a command that needs a file or a
machine of the reader's own) has the line

    <!-- not run: the reason -->

just before it, hidden on the rendered page; it is named with its reason and not run. A mark
with no reason, or with no code block after it, fails.

A link outside code to a file of the source tree (not a web address) must name a file or folder
that is there, and a link with a #fragment a heading of that page (or of the page itself), as
GitHub names headings: lower case, punctuation dropped, spaces made hyphens, "-1" on a repeat.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from markdown_it import MarkdownIt

CODE = ("fence", "code_block")
NOT_RUN = re.compile(r"<!--\s*not run:(.*?)-->\s*\Z", re.S)
NEEDS_FORMS = re.compile(r"<!--\s*needs the picture forms\s*-->\s*\Z")


def pages(source):
    docs = os.path.join(source, "docs")
    found = [os.path.join(docs, name) for name in sorted(os.listdir(docs)) if name.endswith(".md")] \
        if os.path.isdir(docs) else []
    return [os.path.join(source, "README.md")] + found


def tokens(page):
    with open(page, encoding="utf-8") as f:
        return MarkdownIt("commonmark").parse(f.read())


def blocks(page):
    """(line, language, code, reason not run or None, whether it needs the picture forms) of
    every code block of the page, and the problems of its marks. An indented block is a shell
    block."""
    found, problems = [], []
    parsed = tokens(page)
    for k, token in enumerate(parsed):
        html = token.content if token.type == "html_block" else ""
        mark, forms = NOT_RUN.match(html), NEEDS_FORMS.match(html)
        if (mark or forms) and not (k + 1 < len(parsed) and parsed[k + 1].type in CODE):
            problems.append(f"{token.map[0] + 1}: a mark with no code block after it")
        if mark and not mark.group(1).strip():
            problems.append(f"{token.map[0] + 1}: a not-run mark without its reason")
        if token.type in CODE:
            before = parsed[k - 1].content if k and parsed[k - 1].type == "html_block" else ""
            not_run = NOT_RUN.match(before)
            language = (token.info.split() or [""])[0] if token.type == "fence" else "sh"
            found.append((token.map[0] + 1, language, token.content, not_run.group(1).strip() if not_run else None,
                          bool(NEEDS_FORMS.match(before))))
    return found, problems


def main():
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    picture_forms = len(sys.argv) < 4 or sys.argv[3] != "0"
    # The Python package from the source tree, over the build's libraries.
    # Debian's python3 before any other on PATH, as on the machine the pages are written for.
    env = dict(os.environ, PATH=os.pathsep.join([build, "/usr/bin", os.environ["PATH"]]), LD_LIBRARY_PATH=build,
               LC_ALL="C.UTF-8",
               PYTHONPATH=os.path.join(source, "python"),
               VARNELITH_IMAGE_LIBRARY=os.path.join(build, "libvarnelith-image.so.1"),
               VARNELITH_LIBRARY=os.path.join(build, "libvarnelith.so.1"))
    # Dask's workers keep their locks and spill files in a folder of this run's own, not in the
    # /tmp/dask-worker-space that every other Dask process on the machine shares.
    dask_folder = tempfile.mkdtemp(prefix="readme-dask-")
    env["DASK_TEMPORARY_DIRECTORY"] = dask_folder
    failures, passed, named = [], 0, 0
    every_block = []
    for page in pages(source):
        found, problems = blocks(page)
        every_block += [(page, block) for block in found]
        failures += [f"{os.path.relpath(page, source)}:{problem}" for problem in problems]
    for page, (line, language, code, not_run, needs_forms) in every_block:
        where = f"{os.path.relpath(page, source)}:{line} ({language or 'no language'})"
        if language == "cmake":
            print(f"{where}: a piece of a user's CMake project, built by the install tests")
            named += 1
            continue
        if not_run is not None:
            print(f"{where}: not run: {not_run}")
            named += 1
            continue
        if needs_forms and not picture_forms:
            print(f"{where}: not run: PNG, JPEG or WebP, and this build reads and writes BMP only")
            named += 1
            continue
        folder = tempfile.mkdtemp(prefix="readme-")
        try:
            for sample in ("flowers.bmp", "jar.bmp"):
                shutil.copy(os.path.join(source, "examples", sample), folder)
            subprocess.run(["convert", "flowers.bmp", "photo.png"], cwd=folder, check=True)
            shutil.copytree(os.path.join(source, "python"), os.path.join(folder, "python"),
                            ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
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
    links = 0
    for page in pages(source):
        problems, count = broken_links(page, source)
        failures += problems
        links += count
    shutil.rmtree(dask_folder, ignore_errors=True)
    for failure in failures:
        print("FAILED " + failure)
    print(f"{passed} passed, {len(failures)} failed ({named} CMake pieces and marked blocks named, not run; "
          f"{links} links followed)")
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
        # The headers of the checkout, and the one the build writes (the image API's version).
        flags = ["-Wall", "-Werror", "-I", os.path.join(source, "include"), "-I",
                 os.path.join(build, "generated", "include")]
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


INLINE_CODE = re.compile(r"(`+).*?\1", re.S)
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def prose(page):
    """The page without its code blocks and code spans, line numbers kept."""
    with open(page, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for token in tokens(page):
        if token.type in CODE:
            lines[token.map[0]:token.map[1]] = [""] * (token.map[1] - token.map[0])
    text = "\n".join(lines)
    return INLINE_CODE.sub(lambda match: re.sub(r"[^\n]", " ", match.group(0)), text)


def anchors(page):
    """The fragments GitHub gives a page's headings (a code span's text is part of its heading)."""
    parsed = tokens(page)
    headings = [parsed[k + 1].content for k, token in enumerate(parsed) if token.type == "heading_open"]
    seen, result = {}, set()
    for heading in headings:
        slug = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        repeat = seen.get(slug, 0)
        seen[slug] = repeat + 1
        result.add(slug if repeat == 0 else f"{slug}-{repeat}")
    return result


def broken_links(page, source):
    """Relative links of a page that name no file, or a heading the page they name lacks."""
    text = prose(page)
    problems, count = [], 0
    for match in LINK.finditer(text):
        target = match.group(1)
        if re.match(r"[a-z][a-z0-9+.-]*:", target, re.I):  # https:, mailto:
            continue
        count += 1
        where = f"{os.path.relpath(page, source)}:{text.count(chr(10), 0, match.start()) + 1}"
        path, _, fragment = target.partition("#")
        named = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        if not os.path.exists(named):
            problems.append(f"{where}: link to {target}: no such file")
        elif fragment and (not named.endswith(".md") or fragment not in anchors(named)):
            problems.append(f"{where}: link to {target}: no such heading in {os.path.relpath(named, source)}")
    return problems, count


def judge(code, run):
    if run.returncode != 0:
        return f"exit status {run.returncode}"
    # Every command but a block's last may fail without changing its status: a block that prints
    # on standard error has a failing command somewhere (the failure example sends its own
    # messages to a file).
    if run.stderr:
        return "printed on standard error"
    # The script example fails on purpose (its variables are unset): it must show the tool's
    # own exit status, not the 0 of a negated test.
    if "failed (" in code:
        shown = re.search(r"failed \((\d+)\)", run.stdout)
        if not shown or shown.group(1) == "0":
            return "the failure example does not show the tool's exit status"
    return None


if __name__ == "__main__":
    sys.exit(main())
