"""The optional C part of the column functions; the package works without it."""

from setuptools import Extension, setup

# optional: where no C compiler or Python headers are found, pip installs the
# package without the extension and the column functions run in Python.
setup(ext_modules=[Extension("ri3zed._column_engine", ["src/ri3zed/_column_engine.c"], optional=True)])
