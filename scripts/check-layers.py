#!/usr/bin/env python3
"""Checks the house's floors: every project include is allowed by scripts/layers.txt, and every
test folder mirrors a source folder. Prints each violation; exits 1 when there is any."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE_TREES = ("zerran-core", "orbalin", "tavora", "tools")
# Test folders that are not mirrors: whole-system tests and what tests share.
TEST_FOLDERS_OUTSIDE_MIRROR = ("integration", "e2e", "support", "testdata")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def read_rules(path):
    rules = {}
    for number, line in enumerate(path.read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        folder, sep, allowed = line.partition(":")
        if not sep:
            sys.exit(f"{path.name}:{number}: expected 'folder: allowed...'")
        rules[folder.strip()] = allowed.split()
    return rules


def under(path, prefix):
    return path == prefix or path.startswith(prefix + "/")


def rule_for(rules, file):
    """The deepest folder with a rule that holds the file, or None."""
    best = None
    for folder in rules:
        if under(file, folder) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def project_include(target):
    """A quoted include names a project file when it starts with one of our top folders; the
    generated Protocol Buffers headers sit beside their package."""
    return target.split("/", 1)[0] in SOURCE_TREES


def check_includes(rules):
    problems = []
    for tree in SOURCE_TREES:
        for file in sorted((ROOT / tree).rglob("*")):
            if file.suffix not in (".h", ".hpp", ".cpp", ".cc") or not file.is_file():
                continue
            rel = file.relative_to(ROOT).as_posix()
            folder = rule_for(rules, rel)
            if folder is None:
                problems.append(f"{rel}: no rule in layers.txt covers this folder")
                continue
            allowed = [folder] + rules[folder]
            text = file.read_text(errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if not project_include(target) or any(under(target, a) for a in allowed):
                    continue
                line = text.count("\n", 0, match.start()) + 1
                problems.append(f"{rel}:{line}: {folder} may not include \"{target}\"")
    return problems


def check_test_mirror():
    problems = []
    tests = ROOT / "tests"
    for file in sorted(tests.rglob("*_test.cpp")):
        folder = file.parent.relative_to(tests)
        if folder.parts[0] in TEST_FOLDERS_OUTSIDE_MIRROR:
            continue
        if not (ROOT / folder).is_dir():
            problems.append(f"tests/{folder.as_posix()}: no source folder {folder.as_posix()} to mirror")
    return sorted(set(problems))


def main():
    problems = check_includes(read_rules(ROOT / "scripts" / "layers.txt")) + check_test_mirror()
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
