"""The package's version is the project's, from VERSION at the top of the checkout.

Installed from the checkout, and built as a release is: a source
distribution, then a wheel from that distribution unpacked where no
checkout is around it.
"""

from __future__ import annotations

import importlib
import importlib.metadata
import os
import shutil
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

import pytest
import ri3zed

CHECKOUT = Path(__file__).resolve().parents[2]
PROJECT_VERSION = (CHECKOUT / "VERSION").read_text(encoding="ascii").strip()


def test_the_installed_package_tells_the_project_version():
    assert ri3zed.__version__ == PROJECT_VERSION
    assert importlib.metadata.version("ri3zed") == PROJECT_VERSION


def test_the_build_wrote_the_version_into_the_package():
    if CHECKOUT / "python" / "src" in Path(ri3zed.__file__).resolve().parents:
        pytest.skip("ri3zed runs from the checkout, unbuilt")
    assert importlib.import_module("ri3zed._version").version == PROJECT_VERSION


def _build(hook: str, source: Path, target: Path) -> Path:
    """Runs setuptools' build hook (as `python3 -m build --no-isolation` does) in source."""
    target.mkdir()
    code = f"import sys; from setuptools import build_meta; print(build_meta.{hook}(sys.argv[1]))"
    completed = subprocess.run(
        [sys.executable, "-c", code, str(target)],
        cwd=source,
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert completed.returncode == 0, completed.stdout + completed.stderr
    return target / completed.stdout.strip().splitlines()[-1]


def test_a_wheel_built_from_the_source_distribution_has_the_version(tmp_path):
    # A copy of the checkout's python/ and VERSION, so that the build leaves
    # the checkout as it is.
    checkout = tmp_path / "checkout"
    shutil.copytree(
        CHECKOUT / "python",
        checkout / "python",
        ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__", "*.so"),
    )
    shutil.copy(CHECKOUT / "VERSION", checkout / "VERSION")

    sdist = _build("build_sdist", checkout / "python", tmp_path / "sdist")
    assert sdist.name == f"ri3zed-{PROJECT_VERSION}.tar.gz"
    # Unpacked beside a VERSION that is not the package's, which the build
    # must not take for the checkout's.
    unpacked = tmp_path / "unpacked"
    unpacked.mkdir()
    (unpacked / "VERSION").write_text("9.9.9\n", encoding="ascii")
    with tarfile.open(sdist) as archive:
        root = f"ri3zed-{PROJECT_VERSION}"
        carried = archive.extractfile(f"{root}/VERSION")
        assert carried is not None and carried.read().decode("ascii").strip() == PROJECT_VERSION
        archive.extractall(unpacked)

    wheel = _build("build_wheel", unpacked / root, tmp_path / "wheel")
    assert wheel.name.startswith(f"ri3zed-{PROJECT_VERSION}-")
    with zipfile.ZipFile(wheel) as archive:
        metadata = archive.read(f"ri3zed-{PROJECT_VERSION}.dist-info/METADATA").decode("utf-8")
        written = archive.read("ri3zed/_version.py").decode("ascii")
    assert f"\nVersion: {PROJECT_VERSION}\n" in metadata
    assert f'version = "{PROJECT_VERSION}"' in written
    # Nothing in the unpacked distribution changed its copy.
    assert (unpacked / root / "VERSION").read_text(encoding="ascii").strip() == PROJECT_VERSION
    assert not os.path.exists(checkout / "python" / "VERSION")
