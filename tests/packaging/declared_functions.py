#!/usr/bin/env python3
"""The out-of-line functions the installed headers declare, as mangled symbol names, one a line.

clang parses one file that includes every header under INCLUDE_DIR/quenda and dumps its syntax
tree; every function, method, constructor and destructor declared in those headers that a
program links against the library for is listed: not inline, not a template, not defined in
the header, not deleted or defaulted there, not pure virtual. Variables with external linkage
declared there (extern objects such as quenda::aout) are listed too.
Usage: declared_functions.py CLANG INCLUDE_DIR
"""
import json
import os
import subprocess
import sys


def main():
    clang, include_dir = sys.argv[1], os.path.realpath(sys.argv[2])
    headers = sorted(name for name in os.listdir(os.path.join(include_dir, "quenda"))
                     if name.endswith(".h"))
    source = "".join(f"#include <quenda/{name}>\n" for name in headers)
    dump = subprocess.run([clang, "-x", "c++", "-std=c++20", "-fsyntax-only", "-I", include_dir,
                           "-Xclang", "-ast-dump=json", "-"],
                          input=source.encode(), capture_output=True, check=False)
    if dump.returncode != 0:
        sys.stderr.write(dump.stderr.decode(errors="replace"))
        return 1
    tree = json.loads(dump.stdout)
    symbols = set()
    walk(tree, include_dir, {"file": ""}, symbols, False)
    for symbol in sorted(symbols):
        print(symbol)
    return 0


FUNCTIONS = {"FunctionDecl", "CXXMethodDecl", "CXXConstructorDecl", "CXXDestructorDecl",
             "CXXConversionDecl"}


# The dump names a location's file only when it differs from the file of the location it
# printed before (its loc, then its range's begin and end, node after node); `state` carries
# that file along. A node's own file is the one of its loc (where a macro expanded it).
def follow(location, state):
    if "spellingLoc" in location:
        follow(location["spellingLoc"], state)
        follow(location["expansionLoc"], state)
    elif "file" in location:
        state["file"] = location["file"]
    return state["file"]


def walk(node, include_dir, state, symbols, in_template):
    own_file = follow(node.get("loc", {}), state)
    for end in ("begin", "end"):
        follow(node.get("range", {}).get(end, {}), state)
    kind = node.get("kind")
    if kind in ("FunctionTemplateDecl", "ClassTemplateDecl",
                "ClassTemplatePartialSpecializationDecl", "ClassTemplateSpecializationDecl"):
        in_template = True
    ours = own_file.startswith(include_dir + "/quenda/")
    if ours and not in_template and not node.get("isImplicit"):
        if kind in FUNCTIONS and wanted_function(node):
            symbols.add(node["mangledName"])
        elif kind == "VarDecl" and node.get("storageClass") == "extern" and "mangledName" in node:
            symbols.add(node["mangledName"])
    for child in node.get("inner", []):
        walk(child, include_dir, state, symbols, in_template)


def wanted_function(node):
    if node.get("inline") or node.get("constexpr") or node.get("pure"):
        return False
    if node.get("explicitlyDeleted") or node.get("explicitlyDefaulted"):
        return False
    if "mangledName" not in node:
        return False
    # A body in the header: nothing to link against.
    return not any(child.get("kind") == "CompoundStmt" for child in node.get("inner", []))


if __name__ == "__main__":
    sys.exit(main())
