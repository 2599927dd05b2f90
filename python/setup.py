"""The package's version, and the optional C part of the column functions.

The version is the project's, from the file VERSION at the top of the
checkout (one folder up). A source distribution carries a copy of it beside
this file, since it has no checkout around it; a wheel carries it as
ri3zed/_version.py, which ri3zed.__version__ reads.
"""

import os
import re

from setuptools import Extension, setup
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist

HERE = os.path.dirname(os.path.abspath(__file__))
# The copy in a source distribution comes first: an unpacked one has no
# checkout around it, and whatever VERSION its parent folder holds is not
# this package's.
VERSION_FILES = [os.path.join(HERE, "VERSION"), os.path.join(HERE, os.pardir, "VERSION")]


def read_version() -> str:
    for path in VERSION_FILES:
        try:
            with open(path, encoding="ascii") as file:
                text = file.read()
        except FileNotFoundError:
            continue
        version = text.strip()
        if not re.fullmatch(r"(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)", version):
            raise SystemExit(f"{os.path.normpath(path)} must hold one line MAJOR.MINOR.PATCH, not {text!r}")
        return version
    raise SystemExit(
        "cannot tell the package's version: neither "
        + " nor ".join(os.path.normpath(path) for path in VERSION_FILES)
        + " exists (build from the Ri3zed checkout or from its source distribution)"
    )


VERSION = read_version()


class BuildPyWithVersion(build_py):
    """Writes ri3zed/_version.py into the build, never into the source tree."""

    def run(self) -> None:
        super().run()
        if not self.dry_run:
            target = os.path.join(self.build_lib, "ri3zed", "_version.py")
            with open(target, "w", encoding="ascii") as file:
                file.write(f'"""Written when the package was built, from VERSION."""\n\nversion = "{VERSION}"\n')


class SdistWithVersion(sdist):
    """Puts a copy of VERSION beside setup.py in the source distribution."""

    def make_release_tree(self, base_dir, files) -> None:
        super().make_release_tree(base_dir, files)
        target = os.path.join(base_dir, "VERSION")
        if os.path.exists(target):
            os.remove(target)  # linked to the copy an unpacked distribution was made from
        with open(target, "w", encoding="ascii") as file:
            file.write(VERSION + "\n")


setup(
    version=VERSION,
    cmdclass={"build_py": BuildPyWithVersion, "sdist": SdistWithVersion},
    # optional: where no C compiler or Python headers are found, pip installs
    # the package without the extension and the column functions run in Python.
    ext_modules=[Extension("ri3zed._column_engine", ["src/ri3zed/_column_engine.c"], optional=True)],
)
