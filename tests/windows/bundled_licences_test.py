#!/usr/bin/env python3
"""Every other project that the Windows programs contain has its licence text in the package.

    bundled_licences_test.py BUILD_DIR PACKAGE PROGRAM.map...

What a program contains is read from the linker's map of it: each archive member and object file
that went in, and for the project's own objects, the headers they were compiled from (from
Ninja's record of each object's headers), since header-only libraries leave no archive behind.
Each file from outside the project is traced to its owner: a Debian package (dpkg-query), or the
wxMSW build that scripts/build-wxmsw keeps in its cache. Each owner belongs to a component, and
each component has a licence file that PACKAGE (the zip, or a folder laid out as the install rules
lay it out) must carry with CRLF line ends and its copyright line. A file whose owner belongs to
no component fails the test: a newly linked library needs its licence in the package first.
"""
import os
import re
import subprocess
import sys
import zipfile

# Component: (licence file in the package's licenses folder, lines that its text must hold).
LICENCES = {
    "CLI11": ("CLI11.txt", ["Copyright (c) 2017-2020 University of Cincinnati"]),
    "JSON for Modern C++": ("nlohmann-json.txt", ["Copyright (c) 2013-2022 Niels Lohmann"]),
    # With the notices of the character set tables and the XPM decoder that wxbase and wxcore
    # hold.
    "wxWidgets": ("wxWidgets.txt", ["wxWindows Library Licence, Version 3.1",
                                    "Copyright (c) 1991-1999 Unicode, Inc.",
                                    "Copyright (c) John Cristy, Vaclav Slavik"]),
    # wxWidgets' regular expressions; the programs use none.
    "PCRE2": ("PCRE2.txt", ["University of Cambridge"]),
    "libpng": ("libpng.txt", ["PNG Reference Library License version 2"]),
    "zlib": ("zlib.txt", ["Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler"]),
    "GCC runtime": ("GCC-runtime.txt", ["GCC RUNTIME LIBRARY EXCEPTION",
                                        "GNU GENERAL PUBLIC LICENSE", "Hewlett-Packard Company"]),
    "mingw-w64": ("mingw-w64.txt", ["Copyright: 2009-2016 the mingw-w64 project"]),
}

# The Debian packages whose files may end up in a program, by component.
PACKAGES = {
    "libcli11-dev": "CLI11",
    "nlohmann-json3-dev": "JSON for Modern C++",
    "libz-mingw-w64-dev": "zlib",
    "gcc-mingw-w64-x86-64-posix": "GCC runtime",
    "g++-mingw-w64-x86-64-posix": "GCC runtime",
    "mingw-w64-x86-64-dev": "mingw-w64",
    "mingw-w64-common": "mingw-w64",
}

# Files of the wxMSW build (scripts/build-wxmsw), by their path inside it.
WXMSW_PARTS = [
    (re.compile(r"lib/libwxregexu\.a$"), "PCRE2"),
    (re.compile(r"lib/libwx\w+\.a$|include/|lib/mswu/"), "wxWidgets"),
    (re.compile(r"libpng/"), "libpng"),
]

MAP_MEMBER = re.compile(r"^(\S+\.a)\(([^()\s]+)\)")


def linked_inputs(map_file):
    """The archive members ((archive, member)) and object files (path, None) of a link map."""
    inputs = set()
    with open(map_file, encoding="utf-8", errors="replace") as lines:
        section = None
        for line in lines:
            line = line.rstrip("\n")
            if line.startswith("Archive member included"):
                section = "members"
            elif line.startswith(("Discarded input sections", "Memory Configuration")):
                section = None
            elif line.startswith("Linker script and memory map"):
                section = "load"
            elif section == "members":
                match = MAP_MEMBER.match(line)
                if match:
                    inputs.add((match.group(1), match.group(2)))
            elif section == "load" and line.startswith("LOAD "):
                path = line[5:].strip()
                if not path.endswith(".a"):
                    inputs.add((path, None))
    return inputs


def ninja_headers(build):
    """Each object file of the build (relative to it) with the headers it was compiled from."""
    result = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True,
                            check=True)
    headers = {}
    current = None
    for line in result.stdout.splitlines():
        if line and not line.startswith(" "):
            current = line.split(":", 1)[0]
            headers[current] = []
        elif line.strip() and current:
            headers[current].append(line.strip())
    return headers


def project_object(build, archive, member, headers):
    """The build's object file that an archive of the project holds as member."""
    folder = os.path.relpath(os.path.dirname(archive), build)
    target = re.sub(r"^lib|\.a$", "", os.path.basename(archive))
    prefix = os.path.normpath(os.path.join(folder, "CMakeFiles", target + ".dir")) + "/"
    found = [obj for obj in headers if obj.startswith(prefix) and obj.endswith("/" + member)]
    return found[0] if len(found) == 1 else None


def owners(paths, wxmsw, project_dirs):
    """Each path with its component, None for the project's own, or "?" and the reason."""
    result = {}
    debian = []
    for path in paths:
        real = os.path.realpath(path)
        if any(real.startswith(d + "/") for d in project_dirs):
            result[path] = None
        elif wxmsw and real.startswith(wxmsw + "/"):
            inside = real[len(wxmsw) + 1:]
            parts = [name for pattern, name in WXMSW_PARTS if pattern.search(inside)]
            result[path] = parts[0] if parts else "? a file of the wxMSW build: " + inside
        else:
            debian.append((path, real))
    if debian:
        query = subprocess.run(["dpkg-query", "-S"] + sorted({real for _, real in debian}),
                               capture_output=True, text=True)
        package_of = {}
        for line in query.stdout.splitlines():
            packages, _, file = line.partition(": ")
            package_of[file] = packages.split(",")[0].split(":")[0].strip()
        for path, real in debian:
            package = package_of.get(real)
            if package is None:
                result[path] = "? owned by no Debian package: " + real
            else:
                result[path] = PACKAGES.get(package, "? from the Debian package " + package)
    return result


def package_reader(package):
    """A function from a path inside the package to its bytes, or None where there is no file."""
    if zipfile.is_zipfile(package):
        archive = zipfile.ZipFile(package)
        names = {name.split("/", 1)[1]: name for name in archive.namelist() if "/" in name}
        return lambda path: archive.read(names[path]) if path in names else None

    def read(path):
        full = os.path.join(package, path)
        return open(full, "rb").read() if os.path.isfile(full) else None

    return read


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    build, package, maps = os.path.realpath(sys.argv[1]), sys.argv[2], sys.argv[3:]
    cache = open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8").read()
    source = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$", cache, re.M).group(1)
    wxmsw = re.search(r"^VENNIC_WXMSW_DIR:\w+=(.*)$", cache, re.M)
    wxmsw = os.path.realpath(wxmsw.group(1)) if wxmsw else None
    host_headers = os.path.join(build, "host-headers")
    project_dirs = [os.path.realpath(source)]
    headers = ninja_headers(build)
    failures = []

    # What each program contains, traced to the file it came from.
    contained = {}  # path -> the programs that contain it
    for map_file in maps:
        program = os.path.basename(map_file).removesuffix(".map")
        for archive, member in sorted(linked_inputs(map_file)):
            full = os.path.normpath(os.path.join(build, archive))
            inside_build = os.path.realpath(full).startswith(build + "/")
            if inside_build and member is not None:
                obj = project_object(build, full, member, headers)
                if obj is None:
                    failures.append(f"{program}: no object of the build for {archive}({member})")
                    continue
                full = os.path.join(build, obj)
            if inside_build:
                obj = os.path.relpath(full, build)
                for header in headers.get(obj, []):
                    header = os.path.normpath(os.path.join(build, header))
                    # The host's header-only libraries are offered through the build folder.
                    if header.startswith(build + "/") and not header.startswith(host_headers):
                        continue
                    contained.setdefault(header, set()).add(program)
                continue
            contained.setdefault(full, set()).add(program)

    # Which project each of those files belongs to; the files of no known one, by owner.
    components = {}
    unknown = {}
    for path, component in sorted(owners(contained, wxmsw, project_dirs + [build]).items()):
        if component is None:
            continue
        if component.startswith("?"):
            unknown.setdefault(re.sub(r":.*", "", component[2:]), []).append(path)
            continue
        components.setdefault(component, set()).update(contained[path])
    for owner, paths in sorted(unknown.items()):
        programs = ", ".join(sorted(set().union(*(contained[path] for path in paths))))
        failures.append(f"{len(paths)} file(s) in {programs}, {owner}, belong to no component "
                        f"with a licence in the package, e.g. {paths[0]}")

    # Each component's licence text, in the package.
    read = package_reader(package)
    for component in sorted(components):
        name, lines = LICENCES[component]
        text = read("licenses/" + name)
        where = f"{component} (in {', '.join(sorted(components[component]))})"
        if text is None:
            failures.append(f"{where}: the package has no licenses/{name}")
        elif b"\n" in text.replace(b"\r\n", b""):
            failures.append(f"{where}: licenses/{name} has line ends other than CRLF")
        elif any(line.encode() not in text for line in lines):
            failures.append(f"{where}: licenses/{name} lacks one of {lines}")
        else:
            print(f"ok   - {where}: licenses/{name}")
    for component in ("CLI11", "JSON for Modern C++", "GCC runtime", "mingw-w64"):
        if component not in components:
            failures.append(f"found nothing of {component} in the programs: the trace misses it")
    for failure in failures:
        print("FAIL - " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
