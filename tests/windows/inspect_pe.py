#!/usr/bin/python3
"""Checks what Windows itself reads from Wendlow's two files without running
them: 64-bit machine type, the version resource shown in the file properties,
the application manifest, and the VST3 module's export table.

    inspect_pe.py VERSION <Wendlow.exe> <Wendlow.vst3>

VERSION is the project's version ("0.2.0"), which both files' properties show.

Prints one line per check; exits non-zero on a failure.
"""
import sys
import xml.etree.ElementTree as ET

import pefile

from checks import check, exit_status

IMAGE_FILE_MACHINE_AMD64 = 0x8664
RT_MANIFEST = 24


def fixed_version(version):
    """A version's four numbers (missing ones 0) as the fixed fields hold them:
    two 32-bit words, each with one number in its upper and one in its lower 16 bits."""
    numbers = [int(n) for n in version.split(".")] + [0, 0, 0]
    return (numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3])


def version_resource(pe, label, version):
    fixed = pe.VS_FIXEDFILEINFO[0]
    check(f"{label}: fixed file version", (fixed.FileVersionMS, fixed.FileVersionLS), fixed_version(version))
    check(f"{label}: fixed product version", (fixed.ProductVersionMS, fixed.ProductVersionLS), fixed_version(version))
    for field in ("FileFlagsMask", "FileFlags", "FileOS", "FileType", "FileSubtype"):
        check(f"{label}: {field}", getattr(fixed, field), 0)

    tables = {}
    translations = []
    for info in pe.FileInfo[0]:
        key = info.Key.decode()
        if key == "StringFileInfo":
            for table in info.StringTable:
                tables[table.LangID.decode()] = {k.decode(): v.decode() for k, v in table.entries.items()}
        elif key == "VarFileInfo":
            for var in info.Var:
                translations.append(var.entry)

    check(f"{label}: string tables", sorted(tables), ["040904E4"])
    check(f"{label}: strings", tables.get("040904E4"), {
        "CompanyName": "Halvern",
        "FileDescription": "Wendlow",
        "FileVersion": version,
        "ProductName": "Wendlow",
        "ProductVersion": version,
    })
    check(f"{label}: translation", translations, [{b"Translation": "0x0409 0x04e4"}])


def manifests(pe):
    found = {}
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != RT_MANIFEST:
            continue
        for resource in entry.directory.entries:
            for language in resource.directory.entries:
                data = language.data.struct
                found[resource.id] = pe.get_data(data.OffsetToData, data.Size)
    return found


def manifest_content(text, label):
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3"}
    root = ET.fromstring(text)
    levels = root.findall(".//v3:requestedExecutionLevel", ns)
    check(f"{label}: execution level",
          [(l.get("level"), l.get("uiAccess")) for l in levels], [("asInvoker", "false")])
    identities = root.findall("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", ns)
    check(f"{label}: dependencies",
          [(i.get("type"), i.get("name"), i.get("version"), i.get("publicKeyToken")) for i in identities],
          [("win32", "Microsoft.Windows.Common-Controls", "6.0.0.0", "6595b64144ccf1df")])


def inspect(path, label, is_module, version):
    pe = pefile.PE(path)
    check(f"{label}: machine x64", pe.FILE_HEADER.Machine, IMAGE_FILE_MACHINE_AMD64)
    check(f"{label}: PE32+", pe.OPTIONAL_HEADER.Magic, 0x20B)
    check(f"{label}: is a DLL", pe.is_dll(), is_module)
    if not is_module:
        # 2: a windowed program, which opens no console window
        check(f"{label}: GUI subsystem", pe.OPTIONAL_HEADER.Subsystem, 2)
    version_resource(pe, label, version)

    found = manifests(pe)
    # A program's manifest is resource 1; a DLL's is resource 2, which Windows
    # activates while the DLL is loaded.
    manifest_id = 2 if is_module else 1
    check(f"{label}: manifest resource ids", sorted(found), [manifest_id])
    if manifest_id in found:
        manifest_content(found[manifest_id], label)

    imports = sorted(d.dll.decode().lower() for d in pe.DIRECTORY_ENTRY_IMPORT)
    mingw_runtime = [d for d in imports if d.startswith(("libstdc++", "libgcc", "libwinpthread", "zlib", "libpng", "libjpeg"))]
    check(f"{label}: needs no MinGW or library DLLs", mingw_runtime, [])

    if is_module:
        exports = pe.DIRECTORY_ENTRY_EXPORT
        check(f"{label}: export directory name", pe.get_string_at_rva(exports.struct.Name).decode(), "Wendlow.vst3")
        check(f"{label}: exports",
              sorted(s.name.decode() for s in exports.symbols if s.name),
              ["ExitDll", "GetPluginFactory", "InitDll"])
        check(f"{label}: no exports by ordinal only", [s.ordinal for s in exports.symbols if not s.name], [])
    else:
        check(f"{label}: no exports", hasattr(pe, "DIRECTORY_ENTRY_EXPORT"), False)


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    version = sys.argv[1]
    inspect(sys.argv[2], "Wendlow.exe", False, version)
    inspect(sys.argv[3], "Wendlow.vst3", True, version)
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
