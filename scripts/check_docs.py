#!/usr/bin/env python3
"""Checks the links of README.md and the manuals in doc/: every relative
link names a file of the checkout, every #anchor a heading of its file, and
every manual is linked from README.md. Exits 1, listing what is wrong."""
import os
import re
import sys
import unicodedata

LINK = re.compile(r'(?<!\!)\[[^\]]*\]\(([^)\s]+)\)')
HEADING = re.compile(r'^(#{1,6})\s+(.*?)\s*#*\s*$')
FENCE = re.compile(r'^\s*(```|~~~)')


def slug(heading):
    """The anchor GitHub gives a heading."""
    text = re.sub(r'`([^`]*)`', r'\1', heading).strip().lower()
    out = []
    for ch in text:
        if ch in ' -':
            out.append('-')
        elif ch == '_' or unicodedata.category(ch)[0] in 'LN':
            out.append(ch)
    return ''.join(out)


def outside_code(path):
    """The lines of a Markdown file that are not inside fenced code."""
    inside = False
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            if FENCE.match(line):
                inside = not inside
                continue
            if not inside:
                yield number, line


def anchors(path):
    seen = {}
    result = set()
    for _, line in outside_code(path):
        m = HEADING.match(line)
        if not m:
            continue
        base = slug(m.group(2))
        n = seen.get(base, 0)
        seen[base] = n + 1
        result.add(base if n == 0 else f'{base}-{n}')
    return result


def main(top):
    docs = sorted(os.path.join('doc', name) for name in os.listdir(os.path.join(top, 'doc'))
                  if name.endswith('.md'))
    faults = []
    linked_from_readme = set()
    for rel in ['README.md'] + docs:
        path = os.path.join(top, rel)
        for number, line in outside_code(path):
            for target in LINK.findall(re.sub(r'`[^`]*`', '', line)):
                if re.match(r'^[a-z][a-z0-9+.-]*:', target):
                    continue  # another site
                file_part, _, anchor = target.partition('#')
                dest = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
                where = f'{rel}:{number}: {target}'
                if not os.path.exists(dest):
                    faults.append(f'{where}: no such file')
                    continue
                if rel == 'README.md':
                    linked_from_readme.add(os.path.relpath(dest, top))
                if anchor and (not dest.endswith('.md') or anchor not in anchors(dest)):
                    faults.append(f'{where}: no such heading')
    for rel in docs:
        if rel not in linked_from_readme:
            faults.append(f'README.md: no link to {rel}')
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else '.'))
