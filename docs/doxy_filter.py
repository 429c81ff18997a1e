#!/usr/bin/env python3
"""Doxygen input filter: the headers document their API with plain // line
comments; this turns them into Doxygen comments as the reference is built.
Every output line stands for the input line of the same number, so the
warnings point at the header's own lines.

- the opening banner `//===- NAME.h - purpose ---*- C++ -*-===//` documents
  the file, with the purpose as its brief (a header without it is still
  documented as a file, so that its undocumented functions and macros are
  reported);
- the header comment below it (up to the closing //===...===// line)
  documents the header's first top-level class or struct that has no comment
  of its own (when its first paragraph leads into an example with a colon,
  the banner's purpose is the class's brief); a header without such a class
  keeps it as the file's text;
- a run of // lines above a declaration becomes /// lines, so //@{ and //@}
  become member-group markers;
- a run of comment lines indented beyond the text around it (a table, a
  layout, an example) is kept preformatted, unless it is a bulleted list;
- `<name>` and `__NAME__` in comment text stay literal;
- a trailing `code; // text` becomes `code; ///< text`, and a comment-only
  line aligned under such a text continues it;
- other banner lines (//===...) and section markers (// ---- ...) stay plain,
  and so does a note right below a marker that a blank line ends;
- the archive's free value operators, `ar & m` and Transfer are listed on
  the archive's class page (\\relates).
"""
import re
import sys

BANNER = re.compile(r'^\s*//(===|-{3,}| -{3,})')
OPENING = re.compile(r'^//===-+\s*(\S+)\s+-\s+(.*?)[\s-]*(\*- C\+\+ -\*-)?-*===//\s*$')
LINE = re.compile(r'^(\s*)//(?!/)(.*)$')
TRAILING = re.compile(r'^(\s*[^/\s].*?[;{,])(\s*)//(?![/<])\s?(.*)$')
CLASS = re.compile(r'^(?:template\s*<.*>\s*)?(?:class|struct)\s+'
                   r'(?:[A-Z_]+_EXPORT\s+)?([A-Za-z_]\w*)\b(?!\s*<)(?!.*;\s*$)')
TEMPLATE = re.compile(r'^template\s*<')
MARKUP = re.compile(r'(`[^`]*`)|<(?=[A-Za-z_/])|\b(__\w+__)\b')


def escape(text):
    """Comment text kept literal where Doxygen would read markup: `<name>` as
    an HTML tag, `__NAME__` as bold. Code spans in backticks stay as written."""
    def sub(m):
        if m.group(1):
            return m.group(1)
        if m.group(2):
            return f'`{m.group(2)}`'
        return '\\<'
    return MARKUP.sub(sub, text)


def first_undocumented_class(lines):
    """The name of the first top-level class or struct definition (not a
    specialisation) whose declaration, template line included, has no
    comment directly above."""
    for i, line in enumerate(lines):
        m = CLASS.match(line)
        if not m:
            continue
        j = i - 1
        while j >= 0 and TEMPLATE.match(lines[j]) and not CLASS.match(lines[j]):
            j -= 1
        if j < 0 or not lines[j].lstrip().startswith('//'):
            return m.group(1)
    return None


def lead_in(comment):
    """Whether the first paragraph of a run of // lines ends with a colon."""
    last = ''
    for line in comment:
        text = line[2:].strip()
        if not text:
            break
        last = text
    return last.endswith(':')


def header_end(lines):
    """Index of the banner line that closes the header comment, or None."""
    if not lines or not OPENING.match(lines[0]):
        return None
    for i in range(1, len(lines)):
        if lines[i].startswith('//===') and lines[i].rstrip().endswith('===//'):
            return i
        if not lines[i].startswith('//'):
            return None
    return None


def main():
    with open(sys.argv[1], encoding='utf-8') as f:
        lines = [line.rstrip('\n') for line in f]

    out = list(lines)
    done = set()
    end = header_end(lines)
    if end is not None:
        name, purpose = OPENING.match(lines[0]).group(1, 2)
        purpose = purpose.rstrip('.') + '.'
        out[0] = f'/** \\file {name} \\brief {purpose} */'
        done.add(0)
        if end > 1 and lines[1].strip() == '//':
            target = first_undocumented_class(lines[end + 1:])
            out[1] = (f'/// \\class {target}' if target
                      else f'/// \\file {name} \\details')
            done.add(1)
            for i in range(2, end):
                out[i] = '///' + escape(lines[i][2:])
                done.add(i)
            if target and end > 2 and lead_in(lines[2:end]):
                # A first paragraph that leads into an example would be a
                # brief that stops at its colon: the banner's purpose is the
                # class's brief instead, and the paragraph opens the details.
                out[1] = f'/// \\brief {purpose} \\class {target}'
                out[2] = '/// \\details' + escape(lines[2][2:])

    trailing_col = None  # column of the last trailing comment's //
    for i, line in enumerate(lines):
        if i in done:
            continue
        if BANNER.match(line):
            trailing_col = None
            j = i + 1
            while j < len(lines) and LINE.match(lines[j]) \
                    and not BANNER.match(lines[j]):
                j += 1
            if j > i + 1 and (j == len(lines) or not lines[j].strip()):
                done.update(range(i + 1, j))
            continue
        m = LINE.match(line)
        if m:
            if trailing_col is not None and len(m.group(1)) == trailing_col:
                out[i] = f'{m.group(1)}///<{escape(m.group(2))}'
                continue
            trailing_col = None
            out[i] = f'{m.group(1)}///{escape(m.group(2))}'
            continue
        trailing_col = None
        m = TRAILING.match(line)
        if m and '"' not in line:
            trailing_col = len(m.group(1)) + len(m.group(2))
            out[i] = f'{m.group(1)} ///< {escape(m.group(3))}'

    if end is None:
        # No opening banner: still document the file, so that Doxygen checks
        # its free functions and macros instead of leaving them out unseen.
        for i, line in enumerate(out):
            code = line.strip()
            if code and not code.startswith(('//', '/*', '*')) \
                    and not code.endswith('\\'):
                out[i] += ' /** \\file */'
                break
    relate_to_archive(lines, out)
    keep_layout(out)
    sys.stdout.write('\n'.join(out) + '\n')


DOC = re.compile(r'^(\s*)///(?!<)(.*)$')
# A free function of the archive's interface: a value operator, `ar & m`
# or Transfer, whose first parameter is the archive.
RELATED = re.compile(r'^(?:template\s*<.*>\s*)?(?:inline\s+|MCL_EXPORT\s+)*'
                     r'[\w:&*<> ]*?\b(?:operator(?:<<|>>|&)|Transfer)\s*'
                     r'\(\s*CTOV_CArchive\s*&')


def relate_to_archive(lines, out):
    """Lists the archive's free operators and Transfer on its class page
    (Related Functions): \\relates goes at the end of the doc comment above
    each such declaration, or above the member group that holds it (once:
    the group's comment reaches each member). Doxygen carries a group's
    \\relates on to the next comment block after the group, so that block
    gets none of its own (a second one is a warning)."""
    in_group = carried = False
    for i, line in enumerate(lines):
        mark = out[i].strip()
        if mark == '///@{':
            in_group = True
        elif mark == '///@}':
            in_group = False
        if not RELATED.match(line):
            continue
        j = i - 1
        if j >= 0 and out[j].strip() == '///@{':
            j -= 1
        elif in_group:
            continue
        if j >= 0 and DOC.match(out[j]) and out[j].strip() != '///@}':
            if carried:
                carried = False
            elif '\\relates' not in out[j]:
                out[j] += ' \\relates CTOV_CArchive'
                carried = out[j + 1].strip() == '///@{'


def indent(text):
    return len(text) - len(text.lstrip(' '))


def keep_layout(out):
    """Wraps each run of doc lines whose text is indented by three or more
    spaces in <pre> ... </pre>, opened at the end of the line
    before the run and closed at the end of its last line, so no line is
    added. Inside a bulleted item (a line of text starting with "* "), three
    spaces only continue the item: a run there needs four or more. A run
    that is itself a bulleted list stays as it is."""
    orig = list(out)
    i = 1
    while i < len(out):
        m = DOC.match(orig[i])
        prev = DOC.match(orig[i - 1])
        if not (m and prev and indent(m.group(2)) >= 3):
            i += 1
            continue
        j = i
        while j < len(out):
            mj = DOC.match(orig[j])
            if not (mj and indent(mj.group(2)) >= 3):
                break
            j += 1
        least = min(indent(DOC.match(orig[k]).group(2)) for k in range(i, j))
        in_item = False
        for k in range(i - 1, -1, -1):
            mk = DOC.match(orig[k])
            if not mk:
                break
            text = mk.group(2)
            if text.strip() and indent(text) < 3:
                in_item = text.lstrip().startswith('* ')
                break
        listed = m.group(2).lstrip().startswith('* ')
        if not listed and least >= (4 if in_item else 3):
            out[i - 1] += ' <pre>'
            out[j - 1] += ' </pre>'
        i = j


main()
