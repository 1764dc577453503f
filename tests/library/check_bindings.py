#!/usr/bin/env python3
"""The constants that the Python package and the web decoder restate from the public header agree
with it: the result codes (qv_status) by name and value, the pixel formats (qv_format) that they
name, and the fields of qv_info that the Python package lays out with ctypes.

Usage: check_bindings.py SOURCE_DIR  (exit status 1 and one line per disagreement when they differ)
"""
import ast
import re
import sys
from pathlib import Path


def header_enum(header, name, prefix):
    """{SHORT_NAME: value} of `typedef enum name {...} name;`, the prefix taken off each name."""
    body = re.search(r"typedef enum %s \{(.*?)\} %s;" % (name, name), header, re.S).group(1)
    body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
    values = {}
    for entry in body.split(","):
        m = re.match(r"\s*(\w+)\s*=\s*(\d+)\s*$", entry)
        if m:
            values[m.group(1)[len(prefix):] if m.group(1).startswith(prefix) else m.group(1)] = int(m.group(2))
    return values


def header_struct_fields(header, name):
    """Field names of `typedef struct name {...} name;` in order."""
    body = re.search(r"typedef struct %s \{(.*?)\} %s;" % (name, name), header, re.S).group(1)
    body = re.sub(r"/\*.*?\*/", "", body, flags=re.S)
    fields = []
    for declaration in body.split(";"):
        m = re.search(r"(\w+)\s*(\[\s*\d+\s*\])?\s*$", declaration.strip())
        if m and declaration.strip():
            fields.append(m.group(1))
    return fields


def python_class_constants(tree, class_name):
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and node.name == class_name:
            return {t.targets[0].id: t.value.value for t in node.body
                    if isinstance(t, ast.Assign) and isinstance(t.value, ast.Constant)}
    return None


def python_module_constants(tree, prefix):
    return {node.targets[0].id[len(prefix):]: node.value.value for node in tree.body
            if isinstance(node, ast.Assign) and isinstance(node.targets[0], ast.Name)
            and node.targets[0].id.startswith(prefix) and isinstance(node.value, ast.Constant)}


def python_ctypes_fields(tree, class_name):
    for node in tree.body:
        if isinstance(node, ast.ClassDef) and node.name == class_name:
            for item in node.body:
                if isinstance(item, ast.Assign) and item.targets[0].id == "_fields_":
                    return [element.elts[0].value for element in item.value.elts]
    return None


def main(source):
    header = (source / "include/quorvane/quorvane.h").read_text()
    statuses = {("OK" if k == "OK" else k[len("ERROR_"):]): v
                for k, v in header_enum(header, "qv_status", "QV_").items()}
    formats = header_enum(header, "qv_format", "QV_FORMAT_")
    faults = []

    package = ast.parse((source / "python/quorvane/__init__.py").read_text())
    native = ast.parse((source / "python/quorvane/_native.py").read_text())
    if python_class_constants(package, "Status") != statuses:
        faults.append("python/quorvane/__init__.py Status %s differs from qv_status %s"
                      % (python_class_constants(package, "Status"), statuses))
    for name, value in python_module_constants(native, "FORMAT_").items():
        if formats.get(name) != value:
            faults.append("python/quorvane/_native.py FORMAT_%s = %s, the header has %s" % (name, value, formats.get(name)))
    if python_ctypes_fields(native, "QvInfo") != header_struct_fields(header, "qv_info"):
        faults.append("python/quorvane/_native.py QvInfo fields %s differ from qv_info's %s"
                      % (python_ctypes_fields(native, "QvInfo"), header_struct_fields(header, "qv_info")))

    codec = (source / "web/codec.js").read_text()
    m = re.search(r"export const Status = Object\.freeze\(\{(.*?)\}\);", codec, re.S)
    web = {k: int(v) for k, v in re.findall(r"(\w+):\s*(\d+)", m.group(1))} if m else None
    if web != statuses:
        faults.append("web/codec.js Status %s differs from qv_status %s" % (web, statuses))
    for name, value in re.findall(r"const FORMAT_(\w+) = (\d+);", codec):
        if formats.get(name) != int(value):
            faults.append("web/codec.js FORMAT_%s = %s, the header has %s" % (name, value, formats.get(name)))

    for fault in faults:
        print(fault)
    if not faults:
        print("Python and web constants agree with the header: %d status codes, %d formats"
              % (len(statuses), len(formats)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1])))
