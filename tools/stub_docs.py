"""Writes the help texts of the built methods into the stubs.

An editor shows a method's help from the stub (src/velmora/**/*.pyi), a
script's help() from the built module; both must say the same. This script
takes each public method's help text from the built package and writes it as
the docstring of the method in the stub, leaving the rest of the stub as it
is. tests/test_stubs.py checks that they agree.

Run it against the staged build:

    make build && PYTHONPATH=build/pkg python3 tools/stub_docs.py
"""
import ast
import importlib
import inspect
import pathlib
import sys

SOURCE = pathlib.Path(__file__).resolve().parent.parent / "src"

# The classes a script works with: the facade and the seven clients.
CLASSES = [
    ("velmora.velmora", "Velmora"),
    ("velmora.quote.hmtape", "Hmtape"),
    ("velmora.quote.ovtape", "Ovtape"),
    ("velmora.quote.eqtape", "Eqtape"),
    ("velmora.trade.hmdeal", "Hmdeal"),
    ("velmora.trade.ovdeal", "Ovdeal"),
    ("velmora.account.hmledger", "Hmledger"),
    ("velmora.account.ovledger", "Ovledger"),
]


def public(name):
    return name == "__init__" or not name.startswith("_")


def help_text(cls, name):
    """The method's help text as help() shows it (no signature line), or None."""
    doc = getattr(getattr(cls, name, None), "__doc__", None)  # a method the build lacks: the stub checker says so
    return inspect.cleandoc(doc) if doc else None


def docstring(text, indent):
    """A docstring literal of `text` for a body indented by `indent`."""
    text = text.replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    if text.endswith('"'):
        text = text[:-1] + '\\"'
    lines = text.split("\n")
    if len(lines) == 1:
        return f'"""{text}"""'
    body = "\n".join((indent + line) if line else "" for line in lines[1:])
    return f'"""{lines[0]}\n{body}\n{indent}"""'


def rewrite(stub_text, class_name, cls):
    """The stub text with the docstrings of the class's public methods taken from `cls`."""
    lines = stub_text.split("\n")
    tree = ast.parse(stub_text)
    node = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == class_name)
    functions = [f for f in node.body if isinstance(f, ast.FunctionDef) and public(f.name)]
    # From the bottom up, so that the line numbers of the functions above stay right.
    for function in sorted(functions, key=lambda f: f.lineno, reverse=True):
        text = help_text(cls, function.name)
        first = function.body[0]  # the docstring, or the `...` of a body without one
        has_doc = isinstance(first, ast.Expr) and isinstance(first.value, ast.Constant) \
            and isinstance(first.value.value, str)
        if text is None and not has_doc:
            continue
        start, end = first.lineno - 1, first.end_lineno - 1
        head, tail = lines[start][:first.col_offset], lines[end][first.end_col_offset:]
        indent = " " * (function.col_offset + 4)
        if text is None:
            replacement = "..."
        elif head.strip():  # `def f(self) -> None: ...`: the docstring goes below
            head, replacement = head.rstrip(), "\n" + indent + docstring(text, indent)
        else:
            replacement = docstring(text, indent)
        lines[start:end + 1] = (head + replacement + tail).split("\n")
    return "\n".join(lines)


def main():
    for module_name, class_name in CLASSES:
        try:
            cls = getattr(importlib.import_module(module_name), class_name)
        except ImportError as error:
            print(f"skipped {module_name}: {error}", file=sys.stderr)
            continue
        path = SOURCE / (module_name.replace(".", "/") + ".pyi")
        old = path.read_text(encoding="utf-8")
        new = rewrite(old, class_name, cls)
        if new != old:
            path.write_text(new, encoding="utf-8")
            print("wrote", path.relative_to(SOURCE.parent))


if __name__ == "__main__":
    main()
