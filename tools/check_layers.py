#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a folder above its own.

The folders, lowest first: compat < util < crypto < script < chain < net < wallet < node < rpc <
daemon, gui. A file may include headers of its own folder and of every folder below it; daemon/
and gui/ are peers and include neither each other. Includes are written from src/
("chain/block.h"); a quoted include without a folder is refused too, since it cannot be placed.
"""
import os
import re
import sys

ORDER = ["compat", "util", "crypto", "script", "chain", "net", "wallet", "node", "rpc", "daemon", "gui"]
RANK = {name: i for i, name in enumerate(ORDER)}
RANK["gui"] = RANK["daemon"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def check(root):
    problems = []
    src = os.path.join(root, "src")
    for dirpath, _dirs, files in os.walk(src):
        rel_dir = os.path.relpath(dirpath, src)
        folder = rel_dir.split(os.sep)[0]
        for name in sorted(files):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            shown = os.path.relpath(path, root)
            if folder not in RANK:
                problems.append(f"{shown}: not inside a known folder ({', '.join(ORDER)})")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    target_folder = target.split("/")[0] if "/" in target else None
                    if target_folder is None or target_folder not in RANK:
                        # Generated Qt headers (ui_*.h, moc output) sit beside the build, not in src/.
                        if folder == "gui" and (target.startswith("ui_") or target.endswith(".moc")):
                            continue
                        problems.append(f"{shown}:{lineno}: include \"{target}\" names no folder under src/")
                        continue
                    if target_folder == folder:
                        continue
                    if RANK[target_folder] >= RANK[folder]:
                        problems.append(f"{shown}:{lineno}: {folder}/ may not include \"{target}\" "
                                        f"({target_folder}/ is not below {folder}/)")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check(os.path.abspath(root))
    for p in problems:
        print(p)
    if problems:
        print(f"layers: {len(problems)} include(s) against the folder order")
        return 1
    print("layers: every include runs downwards")
    return 0


if __name__ == "__main__":
    sys.exit(main())
