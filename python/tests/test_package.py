"""The installed package: its documented examples hold, and it ships its type hints."""

from __future__ import annotations

import doctest
import io
import os

import pytest
import ri3zed

DOCUMENTED = [
    ri3zed.des_encrypt,
    ri3zed.des_decrypt,
    ri3zed.zu_encrypt,
    ri3zed.zu_decrypt,
    ri3zed.get_index_key,
    ri3zed.key_check_value,
    ri3zed.des_encrypt_many,
    ri3zed.des_decrypt_many,
    ri3zed.zu_encrypt_many,
    ri3zed.zu_decrypt_many,
]


@pytest.mark.parametrize("function", DOCUMENTED, ids=lambda function: function.__name__)
def test_docstring_example_holds(function):
    [examples] = doctest.DocTestFinder(recurse=False).find(function, globs={})
    assert examples.examples, "no example in the docstring"
    report = io.StringIO()
    runner = doctest.DocTestRunner()
    result = runner.run(examples, out=report.write)
    assert result.failed == 0, report.getvalue()


def test_type_hints_are_shipped():
    assert os.path.isfile(os.path.join(os.path.dirname(ri3zed.__file__), "py.typed"))
