"""The typed surface: every extension module has a stub beside it, the stubs
agree with the built modules, and a type checker finds every name the
examples use.

The stubs are checked against the staged package that the tests import
(`velmora` from PYTHONPATH), with mypy's stub checker; the differences it may
not see are listed with their reasons in stubtest_allowlist.txt beside this
file. The methods of the facade and the clients carry signatures Python reads;
other pybind11 functions expose none, so the stub checker cannot compare their
parameters: the parameter names that pybind11 states (its signature lines, or
for a function whose help text has none, the parameter list it prints when it
refuses a call) are compared here instead. The stubs carry the help texts of
the facade's and the clients' methods (tools/stub_docs.py writes them there).
"""
import ast
import importlib
import inspect
import os
import pathlib
import re
import subprocess
import sys

import pytest

import velmora

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
PACKAGE = pathlib.Path(velmora.__file__).resolve().parent
STAGE = PACKAGE.parent
ALLOWLIST = HERE / "stubtest_allowlist.txt"


def extension_modules():
    names = []
    for path in sorted(PACKAGE.rglob("*.so")):
        relative = path.relative_to(STAGE).with_suffix("")
        parts = list(relative.parts)
        parts[-1] = parts[-1].split(".")[0]
        names.append(".".join(parts))
    return names


def run_mypy_tool(args, tmp_path, cwd):
    env = dict(os.environ, MYPYPATH=str(STAGE), MYPY_CACHE_DIR=str(tmp_path / "mypy-cache"))
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=600)


def test_every_extension_module_has_a_stub_and_the_package_is_typed():
    modules = extension_modules()
    assert modules, "no built module found beside " + str(PACKAGE)
    missing = [m for m in modules
               if not (STAGE / (m.replace(".", "/") + ".pyi")).is_file()]
    assert missing == []
    assert (PACKAGE / "py.typed").is_file()


@pytest.mark.parametrize("name", extension_modules())
def test_every_module_says_what_it_is(name):
    # The certificate result-code table is the one module that carries no
    # docstring of its own.
    module = importlib.import_module(name)
    if name == "velmora.sealkit.faultlist":
        assert module.__doc__ is None
    else:
        assert module.__doc__ and module.__doc__.strip()


def stub_modules():
    return sorted(".".join(path.relative_to(STAGE).with_suffix("").parts)
                  for path in PACKAGE.rglob("*.pyi"))


def narrowed_build():
    """The MODULES pattern of a build narrowed to some modules (Makefile), or None."""
    marker = STAGE.parent / ".modules"
    if not marker.is_file():
        return None
    pattern = marker.read_text().split(" ")[0].strip()
    return None if pattern == ".*" else pattern


def test_every_stub_has_its_module():
    orphans = sorted(set(stub_modules()) - set(extension_modules()))
    if orphans and narrowed_build():
        pytest.skip(f"build narrowed to {narrowed_build()!r}; not built: {orphans}")
    assert orphans == []


def test_stubs_agree_with_the_built_modules(tmp_path):
    # A narrowed build leaves the allowlist entries of the modules it left out unused.
    unused = ["--ignore-unused-allowlist"] if narrowed_build() else []
    result = run_mypy_tool(["mypy.stubtest", *extension_modules(), "--allowlist", str(ALLOWLIST),
                            *unused], tmp_path, cwd=STAGE)
    assert result.returncode == 0, result.stdout + result.stderr


def test_a_type_checker_finds_every_name_the_examples_use(tmp_path):
    # The examples also import the simulated broker of the tests, whose own
    # typing is not checked here (follow-imports=silent).
    result = run_mypy_tool(["mypy", "--follow-imports=silent", "--no-error-summary",
                            str(ROOT / "examples")], tmp_path, cwd=ROOT)
    assert result.returncode == 0, result.stdout + result.stderr


# --- parameters of the pybind11 functions -----------------------------------

SIGNATURE_LINE = re.compile(r"^(?:init|\w+)\((.*)\) -> .*$")


def split_parameters(text):
    parts, depth, current = [], 0, ""
    for ch in text:
        depth += ch in "([{"
        depth -= ch in ")]}"
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        parts.append(current.strip())
    return parts


PROBE_LINE = re.compile(r"^\s*1\. \((.*)\) -> .*$", re.M)


def probed_signature(function):
    """The parameter list pybind11 prints when no overload takes the call.

    For functions whose help text carries no signature line: a keyword that no
    function has makes pybind11 refuse the call before any of its code runs."""
    try:
        function(_velmora_stub_probe=None)
    except TypeError as error:
        match = PROBE_LINE.search(str(error))
        return match.group(1) if match else None
    return None


def signature_parameters(function):
    """(name, has default) of each parameter of a function whose signature
    Python reads (the methods of the clients and the facade), without `self`;
    None for one whose signature it cannot read."""
    try:
        signature = inspect.signature(function)
    except (TypeError, ValueError):
        return None
    kinds = {inspect.Parameter.VAR_POSITIONAL: "*", inspect.Parameter.VAR_KEYWORD: "**"}
    return [(kinds.get(p.kind, "") + p.name, p.default is not inspect.Parameter.empty)
            for p in signature.parameters.values() if p.name != "self"]


def runtime_parameters(function):
    """(name, has default) of each parameter from the function's signature, or
    else from pybind11's signature line, without `self`; None when neither says."""
    readable = signature_parameters(function)
    if readable is not None:
        return readable
    lines = (getattr(function, "__doc__", None) or "").strip().splitlines()
    match = SIGNATURE_LINE.match(lines[0]) if lines else None
    if match:
        signature = match.group(1)
    elif type(function).__name__ in ("builtin_function_or_method", "instancemethod"):
        signature = probed_signature(function)
        if signature is None:
            return None
    else:
        return None
    parameters = []
    for parameter in split_parameters(signature):
        name = parameter.split(":")[0].split("=")[0].strip()
        if name == "self":
            continue
        parameters.append((name, "=" in parameter))
    return parameters


def stub_functions(module_name):
    """Qualified name -> (name, has default) of each parameter, without self."""
    path = STAGE / (module_name.replace(".", "/") + ".pyi")
    found = {}

    def visit(body, prefix):
        for node in body:
            if isinstance(node, ast.ClassDef):
                visit(node.body, prefix + node.name + ".")
            elif isinstance(node, ast.FunctionDef):
                args = node.args
                positional = args.posonlyargs + args.args
                defaults = [False] * (len(positional) - len(args.defaults)) + [True] * len(args.defaults)
                params = [(a.arg, d) for a, d in zip(positional, defaults)]
                params += [("*" + args.vararg.arg, False)] if args.vararg else []
                params += [(a.arg, d is not None) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
                params += [("**" + args.kwarg.arg, False)] if args.kwarg else []
                if params and params[0][0] in ("self", "cls"):
                    params = params[1:]
                found[prefix + node.name] = params

    visit(ast.parse(path.read_text(encoding="utf-8")).body, "")
    return found


def runtime_functions(module):
    """Qualified name -> function, for the callables defined in `module`."""
    found = {}

    def visit(namespace, prefix, owner):
        for name, value in list(vars(namespace).items()):
            if name.startswith("_") and name != "__init__":
                continue
            if isinstance(value, staticmethod):
                value = value.__func__
            if inspect.isclass(value):
                if value.__module__ == module.__name__ and not name.startswith("_"):
                    visit(value, prefix + name + ".", value)
            elif callable(value) and (owner is not None or
                                      getattr(value, "__module__", None) in (None, module.__name__)):
                found[prefix + name] = value

    visit(module, "", None)
    return found


def normalise(parameters):
    # pybind11 writes `*args`, the stubs `*args: Any`: compare the names only.
    return [(name.lstrip("*"), default) for name, default in parameters]


@pytest.mark.parametrize("name", extension_modules())
def test_stub_parameters_match_the_signature_lines(name):
    module = importlib.import_module(name)
    stubs = stub_functions(name)
    differences = []
    for qualname, function in runtime_functions(module).items():
        runtime = runtime_parameters(function)
        if runtime is None or qualname not in stubs:
            continue
        if normalise(runtime) != normalise(stubs[qualname]):
            differences.append(f"{qualname}: built {runtime}, stub {stubs[qualname]}")
    assert differences == []


# --- attributes set by the constructors -------------------------------------

# Classes a script may create without a connection or settings; the stub
# checker sees class attributes only, so their instance attributes are
# compared here. Modules not built (a narrowed build) are left out.
CONSTRUCTED = [
    ("velmora.velmora", "Velmora", ()),
    ("velmora.quote.hmtape", "Hmtape", ()),
    ("velmora.quote.ovtape", "Ovtape", ()),
    ("velmora.quote.eqtape", "Eqtape", ()),
    ("velmora.trade.hmdeal", "Hmdeal", ()),
    ("velmora.trade.ovdeal", "Ovdeal", ()),
    ("velmora.account.hmledger", "Hmledger", ()),
    ("velmora.account.ovledger", "Ovledger", ()),
    ("velmora.trade.hmrules", "Hmrules", ()),
    ("velmora.trade.ovrules", "Ovrules", ()),
    ("velmora.trade.hmrules", "Hmrules.Send200", ()),
    ("velmora.trade.ovrules", "Ovrules.Send210", ()),
    ("velmora.core.wirelink", "Wirelink", ("127.0.0.1", 1)),
    ("velmora.core.limiter", "Limiter", (1, 1000)),
]


def declared_names(module_name, qualname):
    path = STAGE / (module_name.replace(".", "/") + ".pyi")
    body = ast.parse(path.read_text(encoding="utf-8")).body
    for part in qualname.split("."):
        body = next(n for n in body if isinstance(n, ast.ClassDef) and n.name == part).body
    return ({n.target.id for n in body if isinstance(n, ast.AnnAssign)}
            | {n.name for n in body if isinstance(n, ast.FunctionDef)})


@pytest.mark.parametrize("module_name, qualname, args", [
    pytest.param(*case, marks=pytest.mark.skipif(
        case[0] not in extension_modules(), reason=case[0] + " is not built"))
    for case in CONSTRUCTED])
def test_public_attributes_of_new_objects_are_in_the_stubs(module_name, qualname, args):
    cls = importlib.import_module(module_name)
    for part in qualname.split("."):
        cls = getattr(cls, part)
    instance = cls(*args)
    public = {name for name in vars(instance) if not name.startswith("_")}
    assert sorted(public - declared_names(module_name, qualname)) == []


# --- help texts of the facade and the clients -------------------------------

# The classes a script works with.
SCRIPT_CLASSES = [
    ("velmora.velmora", "Velmora"),
    ("velmora.quote.hmtape", "Hmtape"),
    ("velmora.quote.ovtape", "Ovtape"),
    ("velmora.quote.eqtape", "Eqtape"),
    ("velmora.trade.hmdeal", "Hmdeal"),
    ("velmora.trade.ovdeal", "Ovdeal"),
    ("velmora.account.hmledger", "Hmledger"),
    ("velmora.account.ovledger", "Ovledger"),
]


def built_classes():
    """SCRIPT_CLASSES as test parameters; a class whose module is not built is skipped."""
    return [pytest.param(module_name, class_name, marks=pytest.mark.skipif(
        module_name not in extension_modules(), reason=module_name + " is not built"))
        for module_name, class_name in SCRIPT_CLASSES]


def public_methods(cls):
    """Name -> method of the public methods the class defines (and __init__)."""
    return {name: getattr(cls, name) for name, value in vars(cls).items()
            if callable(value) and (name == "__init__" or not name.startswith("_"))}


@pytest.mark.parametrize("module_name, class_name", built_classes())
def test_stubs_carry_the_help_texts(module_name, class_name):
    # The editor's help (the stub's docstring) is the script's help (__doc__,
    # the help text without its signature line), word for word.
    cls = getattr(importlib.import_module(module_name), class_name)
    path = STAGE / (module_name.replace(".", "/") + ".pyi")
    stub = next(node for node in ast.parse(path.read_text(encoding="utf-8")).body
                if isinstance(node, ast.ClassDef) and node.name == class_name)
    stub_docs = {node.name: ast.get_docstring(node) for node in stub.body
                 if isinstance(node, ast.FunctionDef)}
    differences = []
    for name, method in public_methods(cls).items():
        runtime = inspect.cleandoc(method.__doc__) if method.__doc__ else None
        if stub_docs.get(name, "(not in the stub)") != runtime:
            differences.append(f"{name}: built {runtime!r}, stub {stub_docs.get(name, '(not in the stub)')!r}")
    assert differences == [], "PYTHONPATH=build/pkg python3 tools/stub_docs.py writes them"
