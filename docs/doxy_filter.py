#!/usr/bin/env python3
"""Doxygen input filter: the headers document their API with plain // line
comments; this turns them into Doxygen comments as the reference is built.

- a run of // lines above a declaration becomes /// lines;
- a trailing `code; // text` becomes `code; ///< text`;
- banner lines (//===...) and section markers (// ---- ...) stay plain.
"""
import re
import sys

BANNER = re.compile(r'^\s*//(===|-{3,}| -{3,})')
LINE = re.compile(r'^(\s*)//(?!/)(.*)$')
TRAILING = re.compile(r'^(\s*[^/\s].*?[;{,])\s*//(?![/<])\s?(.*)$')

with open(sys.argv[1], encoding='utf-8') as f:
    for line in f:
        line = line.rstrip('\n')
        if BANNER.match(line):
            print(line)
            continue
        m = LINE.match(line)
        if m:
            print(f'{m.group(1)}///{m.group(2)}')
            continue
        m = TRAILING.match(line)
        if m and '"' not in line:
            print(f'{m.group(1)} ///< {m.group(2)}')
            continue
        print(line)
