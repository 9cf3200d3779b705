"""help() and inspect as a Python user knows them: every public method of the
facade and the clients shows its parameters and its help text, and nothing of
pybind11's internals."""
import importlib
import inspect
import pydoc
import re

import pytest

from test_stubs import built_classes, public_methods


def load(module_name, class_name):
    return getattr(importlib.import_module(module_name), class_name)


@pytest.mark.parametrize("module_name, class_name", built_classes())
def test_every_public_method_has_a_signature_with_its_parameter_names(module_name, class_name):
    cls = load(module_name, class_name)
    instance = cls()
    unreadable = []
    for name, method in public_methods(cls).items():
        try:
            parameters = list(inspect.signature(method).parameters)
            bound = list(inspect.signature(getattr(instance, name)).parameters)
        except (TypeError, ValueError) as error:
            unreadable.append(f"{name}: {error}")
            continue
        if parameters[:1] != ["self"] or bound != parameters[1:] or \
                any(re.fullmatch(r"arg\d+", parameter) for parameter in parameters):
            unreadable.append(f"{name}: {parameters}, bound {bound}")
        if method.__doc__ and method.__doc__.startswith(method.__name__ + "("):
            unreadable.append(f"{name}: the help text starts with a signature line")
    assert unreadable == []


def test_signatures_carry_defaults_and_calls_keep_them():
    Hmledger = pytest.importorskip("velmora.account.hmledger").Hmledger
    Ovtape = pytest.importorskip("velmora.quote.ovtape").Ovtape

    signature = inspect.signature(Hmledger.get_position)
    assert str(signature) == "(self, actno, groupid='', trader='')"
    assert list(inspect.signature(Ovtape().subscribe).parameters) == [
        "exchange", "symbol", "ym", "cp", "strike"]
    # A method called through the class or by keyword reaches the same function.
    ledger = Hmledger()
    assert Hmledger.get_current_server(ledger) == ledger.get_current_server()
    assert ledger.set_sever_by_name(servername="nowhere") == ledger.set_sever_by_name("nowhere")


@pytest.mark.parametrize("module_name, class_name", built_classes())
def test_help_shows_each_method_with_its_parameters_and_no_pybind11_internals(module_name, class_name):
    cls = load(module_name, class_name)
    text = pydoc.render_doc(cls, renderer=pydoc.plaintext)
    assert "pybind11" not in text
    assert "(self: object" not in text and "-> object" not in text
    for name, method in public_methods(cls).items():
        assert f" {name}{inspect.signature(method)}\n" in text
        title = (method.__doc__ or "").strip().splitlines()[:1]
        assert all(line in text for line in title)
    instance = cls()
    for name in public_methods(cls):
        assert "pybind11" not in pydoc.render_doc(getattr(instance, name), renderer=pydoc.plaintext)
