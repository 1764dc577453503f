"""Prints the folder of Python packages under PREFIX that this interpreter reads, from its sysconfig
schemes (Debian's python3: lib/python3/dist-packages under /usr, lib/python3.X/dist-packages under
/usr/local; a venv's site-packages). For a prefix it does not read, the folder its posix_prefix
scheme gives under that prefix (the package then needs PYTHONPATH)."""
import os
import sys
import sysconfig


def prefix_of(path):
    """The prefix of a packages folder: the parent of its lib (or lib64) component."""
    head = path
    while head != os.path.dirname(head):
        head, name = os.path.dirname(head), os.path.basename(head)
        if name in ("lib", "lib64"):
            return head
    return None


def packages_dir(prefix):
    prefix = os.path.normpath(prefix)
    read = {os.path.normpath(entry) for entry in sys.path if entry}
    schemes = [sysconfig.get_default_scheme()] + sorted(sysconfig.get_scheme_names())
    for scheme in schemes:
        if scheme.startswith(("nt", "osx")):
            continue
        try:
            path = os.path.normpath(sysconfig.get_path("purelib", scheme))
        except KeyError:
            continue
        if path in read and prefix_of(path) == prefix:
            return path
    return sysconfig.get_path("purelib", "posix_prefix", vars={"base": prefix, "platbase": prefix})


if __name__ == "__main__":
    print(packages_dir(sys.argv[1]))
