#!/usr/bin/env python3
"""What a Windows DLL of this project exports, read with mingw's objdump.

    check_dll_exports.py OBJDUMP DLL FACE [--expect-problem REGEX]...

FACE is flat (talvor_shared_api.dll), java (talvor_java_api.dll) or csharp
(talvor_csharp_api.dll). The tables below are the exports callers rely on,
written out here (not read from the build's own list) so a fault in the
generated .def files shows:

  - the export names exactly, nothing missing and nothing extra; on i686
    with the decorations a 32-bit caller looks for; on x86_64, which has
    no decoration, the plain names;
  - for the flat DLL, the ordinals (alphabetical order of the names, then
    talvor_version);
  - on i686, that every export is stdcall with the right argument size:
    the disassembly of the function behind it returns with `ret $N`, N the
    bytes of its arguments (plain `ret` for none);
  - that it imports only system DLLs: the runtime is linked in, so the DLL
    stands alone.

With --expect-problem the script checks itself on a DLL made wrong on
purpose: it passes only when problems were found and each REGEX matches one.
"""
import re
import subprocess
import sys

# Ordinal, name, arguments (4 bytes each on i686).
FLAT = [
    (1, "TalvorAltGetValue", 4),
    (2, "TalvorAltRunProgram", 6),
    (3, "TalvorClose", 1),
    (4, "TalvorConnect", 1),
    (5, "TalvorCreateNewRecord", 1),
    (6, "TalvorDeleteRecord", 1),
    (7, "TalvorDisconnect", 0),
    (8, "TalvorError", 0),
    (9, "TalvorGetCurrentPosition", 1),
    (10, "TalvorGetValue", 2),
    (11, "TalvorLocked", 1),
    (12, "TalvorParent", 1),
    (13, "TalvorRemoveRecord", 1),
    (14, "TalvorReparent", 3),
    (15, "TalvorRunProgram", 4),
    (16, "TalvorSearch", 7),
    (17, "TalvorSetCurrentPosition", 2),
    (18, "TalvorSetValue", 3),
    (19, "TalvorSort", 2),
    (20, "TalvorSubSet", 2),
    (21, "TalvorTotal", 1),
    # After the list's functions, so their ordinals stay as they were.
    (22, "talvor_version", 0),
]

# The decorated i686 names; the x86_64 names are these without the leading
# underscore and the "@N".
JAVA = [
    "_Java_talvor_1java_1apiJNI_TalvorConnect@12",
    "_Java_talvor_1java_1apiJNI_TalvorDisconnect@8",
    "_Java_talvor_1java_1apiJNI_TalvorSearch@36",
    "_Java_talvor_1java_1apiJNI_TalvorClose@12",
    "_Java_talvor_1java_1apiJNI_TalvorTotal@12",
    "_Java_talvor_1java_1apiJNI_TalvorSort@16",
    "_Java_talvor_1java_1apiJNI_TalvorSetCurrentPosition@16",
    "_Java_talvor_1java_1apiJNI_TalvorGetCurrentPosition@12",
    "_Java_talvor_1java_1apiJNI_TalvorLocked@12",
    "_Java_talvor_1java_1apiJNI_TalvorGetValue@16",
    "_Java_talvor_1java_1apiJNI_TalvorSetValue@20",
    "_Java_talvor_1java_1apiJNI_TalvorCreateNewRecord@12",
    "_Java_talvor_1java_1apiJNI_TalvorRemoveRecord@12",
    "_Java_talvor_1java_1apiJNI_TalvorDeleteRecord@12",
    "_Java_talvor_1java_1apiJNI_TalvorRunProgram@24",
    "_Java_talvor_1java_1apiJNI_TalvorSubSet@16",
    "_Java_talvor_1java_1apiJNI_TalvorParent@12",
    "_Java_talvor_1java_1apiJNI_TalvorReparent@20",
    # The last-error code, as in the Linux module.
    "_Java_talvor_1java_1apiJNI_TalvorError@8",
]

CSHARP = [
    "_SWIGRegisterExceptionCallbacks_talvor_csharp_api@44",
    "_SWIGRegisterExceptionArgumentCallbacks_talvor_csharp_api@12",
    "_SWIGRegisterStringCallback_talvor_csharp_api@4",
    "_CSharp_TalvorConnect@4",
    "_CSharp_TalvorDisconnect@0",
    "_CSharp_TalvorSearch@28",
    "_CSharp_TalvorClose@4",
    "_CSharp_TalvorTotal@4",
    "_CSharp_TalvorSort@8",
    "_CSharp_TalvorSetCurrentPosition@8",
    "_CSharp_TalvorGetCurrentPosition@4",
    "_CSharp_TalvorLocked@4",
    "_CSharp_TalvorGetValue@8",
    "_CSharp_TalvorSetValue@12",
    "_CSharp_TalvorCreateNewRecord@4",
    "_CSharp_TalvorRemoveRecord@4",
    "_CSharp_TalvorDeleteRecord@4",
    "_CSharp_TalvorRunProgram@16",
    "_CSharp_TalvorSubSet@8",
    "_CSharp_TalvorParent@4",
    "_CSharp_TalvorReparent@12",
    "_CSharp_TalvorError@0",
]

# Windows' own DLLs; mingw-w64's C runtime is the system's msvcrt.dll.
SYSTEM_DLLS = {"kernel32.dll", "ws2_32.dll", "msvcrt.dll", "advapi32.dll", "user32.dll"}


def expected(face, i686):
    """{name: (ordinal or None, argument bytes)}"""
    if face == "flat":
        return {name: (ordinal, 4 * args) for ordinal, name, args in FLAT}
    table = {"java": JAVA, "csharp": CSHARP}[face]
    out = {}
    for decorated in table:
        m = re.fullmatch(r"_(.+)@(\d+)", decorated)
        out[decorated if i686 else m.group(1)] = (None, int(m.group(2)))
    return out


def run(*cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def read_headers(objdump, dll):
    text = run(objdump, "-p", dll)
    image_base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", text, re.M).group(1), 16)
    i686 = re.search(r"^Magic\s+010b", text, re.M) is not None
    imports = re.findall(r"^\s*DLL Name: (\S+)", text, re.M)
    exports = {}
    count = 0
    m = re.search(r"^Ordinal Base\s+(\d+)", text, re.M)
    if m:
        base = int(m.group(1))
        count = int(re.search(r"Export Address Table\s+([0-9a-fA-F]+)", text).group(1), 16)
        rvas = {int(i): int(rva, 16) for i, rva in
                re.findall(r"^\s*\[\s*(\d+)\] \+base\[\s*\d+\]\s+([0-9a-fA-F]+) Export RVA", text, re.M)}
        table = text.split("[Ordinal/Name Pointer] Table", 1)[1]
        for line in table.splitlines()[1:]:
            n = re.match(r"^\s*\[\s*(\d+)\] (\S+)$", line)
            if not n:
                break
            index = int(n.group(1))
            exports[n.group(2)] = (index + base, image_base + rvas[index])
    return i686, imports, exports, count


def read_functions(objdump, dll):
    """{address: (label, [(address, instruction)])} from the disassembly."""
    functions = {}
    current = None
    for line in run(objdump, "-d", "--no-show-raw-insn", dll).splitlines():
        label = re.match(r"^([0-9a-f]+) <(.+)>:$", line)
        if label:
            current = []
            functions[int(label.group(1), 16)] = (label.group(2), current)
            continue
        insn = re.match(r"^\s*([0-9a-f]+):\s+(.*\S)\s*$", line)
        if insn and current is not None:
            current.append((int(insn.group(1), 16), insn.group(2)))
    return functions


def bytes_removed(functions, address, depth=0):
    """The argument bytes each return of the function at address removes,
    following a tail jump into another function."""
    label, body = functions[address]
    removed = set()
    for _, insn in body:
        ret = re.match(r"^ret[lw]?(?:\s+\$0x([0-9a-f]+))?", insn)
        if ret:
            removed.add(int(ret.group(1) or "0", 16))
        jump = re.match(r"^jmp\s+([0-9a-f]+) <", insn)
        if jump and depth < 3:
            target = int(jump.group(1), 16)
            if target in functions and target != address:
                removed |= bytes_removed(functions, target, depth + 1)
    return removed


def check(objdump, dll, face):
    problems = []
    i686, imports, exports, count = read_headers(objdump, dll)
    want = expected(face, i686)

    for name in sorted(set(want) - set(exports)):
        problems.append(f"missing export: {name}")
    for name in sorted(set(exports) - set(want)):
        problems.append(f"extra export: {name}")
    if count != len(exports):
        problems.append(f"{count} exported addresses for {len(exports)} names (exports by ordinal only?)")

    for name, (ordinal, _) in sorted(want.items()):
        if ordinal is not None and name in exports and exports[name][0] != ordinal:
            problems.append(f"{name}: ordinal {exports[name][0]}, expected {ordinal}")

    if i686:
        functions = read_functions(objdump, dll)
        for name, (_, size) in sorted(want.items()):
            if name not in exports:
                continue
            address = exports[name][1]
            if address not in functions:
                problems.append(f"{name}: no function at {address:#x}")
                continue
            label = functions[address][0]
            decoration = re.search(r"@(\d+)$", label)
            if not decoration:
                problems.append(f"{name}: {label} is not stdcall (no @N in its name)")
            elif int(decoration.group(1)) != size:
                problems.append(f"{name}: {label} takes {decoration.group(1)} bytes, expected {size}")
            removed = bytes_removed(functions, address)
            if removed != {size}:
                shown = " or ".join(str(r) for r in sorted(removed)) if removed else "no"
                problems.append(f"{name}: {label} removes {shown} argument bytes on return, expected {size}")

    for lib in imports:
        if lib.lower() not in SYSTEM_DLLS:
            problems.append(f"imports {lib}, not a system DLL")

    arch = "i686" if i686 else "x86_64"
    return problems, f"{len(exports)} exports ({arch}), imports {', '.join(imports)}"


def main():
    args = sys.argv[1:]
    patterns = []
    while "--expect-problem" in args:
        i = args.index("--expect-problem")
        patterns.append(args[i + 1])
        del args[i:i + 2]
    objdump, dll, face = args
    problems, summary = check(objdump, dll, face)
    for p in problems:
        print(f"{'found' if patterns else 'FAIL'}: {p}")
    if patterns:
        unmatched = [p for p in patterns if not any(re.search(p, q) for q in problems)]
        for p in unmatched:
            print(f"FAIL: no problem reported that matches {p!r}")
        return 1 if unmatched or not problems else 0
    if problems:
        return 1
    print(f"ok: {dll}: {summary}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
