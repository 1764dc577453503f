"""Builds the quorvane wheel (pyproject.toml): the version from the library's header, libquorvane
copied into the package, and a platform tag that says which glibc the library needs.

QUORVANE_WHEEL_LIBRARY names the library to bundle, built with the C++ runtime linked in (the CMake
target quorvane_bundled); without it the build makes one in build-wheel/ beside this folder.
QUORVANE_SOURCE names the source tree (default: this folder's parent)."""
import os
import pathlib
import platform
import re
import shutil
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py
from wheel.bdist_wheel import bdist_wheel

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = pathlib.Path(os.environ.get("QUORVANE_SOURCE", HERE.parent))
LIBRARY_NAME = "libquorvane.so.1"
# The system libraries every glibc system has; anything else would have to travel with the wheel.
SYSTEM_LIBRARIES = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1",
                    "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"}


def version():
    header = (SOURCE / "include" / "quorvane" / "quorvane.h").read_text()
    parts = [re.search(r"^#define QV_VERSION_%s +(\d+)" % part, header, re.M) for part in ("MAJOR", "MINOR", "PATCH")]
    if not all(parts):
        raise SystemExit("quorvane.h lacks the QV_VERSION_ macros")
    return ".".join(p.group(1) for p in parts)


def library():
    given = os.environ.get("QUORVANE_WHEEL_LIBRARY")
    if given:
        return pathlib.Path(given).resolve()
    build = SOURCE / "build-wheel"
    subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                    "-DQUORVANE_TESTS=OFF"], check=True)
    subprocess.run(["cmake", "--build", str(build), "--target", "quorvane_bundled"], check=True)
    return build / "python" / "bundled" / LIBRARY_NAME


def platform_tag(path):
    """manylinux_2_N for the newest glibc symbol version the library needs (PEP 600), when it needs
    no other library than glibc's; else the plain tag of this machine."""
    dynamic = subprocess.run(["objdump", "-p", "-T", str(path)], check=True, capture_output=True, text=True).stdout
    needed = set(re.findall(r"^\s+NEEDED\s+(\S+)", dynamic, re.M))
    glibc = [tuple(map(int, v.split("."))) for v in re.findall(r"\bGLIBC_(\d+\.\d+(?:\.\d+)?)\b", dynamic)]
    machine = platform.machine()
    if needed <= SYSTEM_LIBRARIES and glibc:
        newest = max(glibc)
        return "manylinux_%d_%d_%s" % (newest[0], newest[1], machine)
    return "linux_" + machine


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        target = pathlib.Path(self.build_lib) / "quorvane"
        target.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(library(), target / LIBRARY_NAME)
        (target / LIBRARY_NAME).chmod(0o755)
        # Debug information stays with the build; the wheel carries the code.
        if shutil.which("objcopy"):
            subprocess.run(["objcopy", "--strip-debug", str(target / LIBRARY_NAME)], check=True)
        (target / "_version.py").write_text('"""The package\'s version, the library\'s."""\nVERSION = "%s"\n' % version())


class WithLibrary(Distribution):
    """Not pure Python: the package holds a library (platlib, the wheel's root)."""

    def has_ext_modules(self):
        return True


class PlatformWheel(bdist_wheel):
    """No Python ABI in the tag: the package reaches the library through ctypes."""

    def get_tag(self):
        path = pathlib.Path(self.bdist_dir) / "quorvane" / LIBRARY_NAME
        return "py3", "none", platform_tag(path if path.exists() else library())


setup(version=version(), distclass=WithLibrary, cmdclass={"build_py": BuildWithLibrary, "bdist_wheel": PlatformWheel})
