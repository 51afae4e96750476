#!/usr/bin/env python3
"""The options the Ansible collection knows, held against vennic-cli's own table of options.

vennic-cli lists every option of its update command, with what its value is (INT, a|b for a
choice, FILE, none for a flag), through its hidden completion-words command. Each of them must
be known to both modules, vennic_update (Python) and win_vennic_update (PowerShell), as a
parameter of the right type and choices, and the transfer options also to the role, as a
variable it documents, validates, defaults and passes on in its Linux and its Windows steps.
An option added to the table that a module or the role does not know fails this test, as does a
module passing an option the table does not have. The test shows it can fail: an invented
option added to the table's words must be named.

  option_lists_test.py --cli PATH
ansible-doc must find the collection (ANSIBLE_COLLECTIONS_PATH), as run.sh installs it.
"""
import argparse
import ast
import importlib.util
import json
import os
import re
import subprocess
import sys

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
COLLECTION = os.path.join(os.path.dirname(os.path.dirname(HERE)), "contrib", "ansible")
MODULES = os.path.join(COLLECTION, "plugins", "modules")
ROLE = os.path.join(COLLECTION, "roles", "vennic_update")
sys.dont_write_bytecode = True  # no __pycache__ left in the source tree

# The update options that the modules take otherwise than as a parameter of the same name: the
# parameter that becomes each (both modules' sources must pass the option), or None where the
# modules leave the option out on purpose.
TAKEN_OTHERWISE = {
    "--help": None,
    "--address": "devices",
    "--addresses-file": None,  # devices is the list itself
    "--file": "image",
    "--device": "model",
    "--report": "report",
    "--records": "reports_dir",  # a new file there for each run, and the devices it skips
    "--force": "force",
    "--dry-run": "check mode",
    "--end-with-parent": "every run (vennic-cli ends with the module)",
}

# What a value shown in the table is, as a parameter's type.
VALUE_TYPES = {"INT": "int", "UINT": "int", "N": "int", "FILE": "path", "REPORT": "path"}


def table_options(words):
    """{--option: what its value is} of update, from completion-words' lines."""
    options = {}
    for line in words:
        parts = line.split()
        if len(parts) >= 3 and parts[:2] == ["option", "update"]:
            options[parts[2]] = parts[3] if len(parts) > 3 else None
    return options


def python_module():
    """The Linux module's parameters and its {parameter: --option} of the passed-on options, read
    from its source (ARGUMENT_SPEC, UPDATE_OPTIONS) without running it."""
    with open(os.path.join(MODULES, "vennic_update.py"), encoding="utf-8") as f:
        tree = ast.parse(f.read())

    def value(node):
        # ARGUMENT_SPEC is written as dict(name=dict(type=..., ...), ...).
        if isinstance(node, ast.Call) and getattr(node.func, "id", None) == "dict":
            return dict((k.arg, value(k.value)) for k in node.keywords)
        return ast.literal_eval(node)

    found = {}
    for statement in tree.body:
        if isinstance(statement, ast.Assign) and len(statement.targets) == 1:
            found[getattr(statement.targets[0], "id", None)] = statement.value
    return value(found["ARGUMENT_SPEC"]), dict(value(found["UPDATE_OPTIONS"]))


def powershell_module():
    """The same of the PowerShell module, read from its $argument_spec and $transferOptions."""
    with open(os.path.join(MODULES, "win_vennic_update.ps1"), encoding="utf-8") as f:
        text = f.read()
    options = re.search(r"\n    options = @\{\n(.*?)\n    \}\n", text, re.S).group(1)
    parameters = {}
    for name, body in re.findall(r"^\s+(\w+) = @\{ (.*) \}$", options, re.M):
        parameter = dict(type=re.search(r'type = "(\w+)"', body).group(1))
        choices = re.search(r"choices = (.*?)(?:;|$)", body)
        if choices:
            parameter["choices"] = [
                int(c) if c.strip().isdigit() else c.strip().strip('"')
                for c in choices.group(1).split(",")
            ]
        parameters[name] = parameter
    passed = re.search(r"\$transferOptions = \[ordered\]@\{\n(.*?)\n\}", text, re.S).group(1)
    return parameters, dict(re.findall(r'^\s+(\w+) = "(--[\w-]+)"$', passed, re.M))


def documented_options():
    """The options the modules' shared documentation describes."""
    loaded = importlib.util.spec_from_file_location(
        "fragment", os.path.join(COLLECTION, "plugins", "doc_fragments", "vennic_update.py"))
    fragment = importlib.util.module_from_spec(loaded)
    loaded.loader.exec_module(fragment)
    return yaml.safe_load(fragment.ModuleDocFragment.DOCUMENTATION)["options"]


def role_files():
    def load(*path):
        with open(os.path.join(ROLE, *path), encoding="utf-8") as f:
            return f.read()

    return dict(
        defaults=yaml.safe_load(load("defaults", "main.yml")),
        arguments=yaml.safe_load(load("meta", "argument_specs.yml"))["argument_specs"]["main"][
            "options"],
        steps={name: load("tasks", name) for name in ("update_posix.yml", "update_windows.yml")},
    )


def mismatches(words, modules, role, sources):
    """What the modules and the role lack or get wrong against the table, one sentence each."""
    table = table_options(words)
    found = []
    for module_name, (parameters, passed) in modules.items():
        by_option = dict((option, name) for name, option in passed.items())
        for option, value in table.items():
            if option in TAKEN_OTHERWISE:
                if TAKEN_OTHERWISE[option] and option not in sources[module_name]:
                    found.append("%s never passes %s" % (module_name, option))
                continue
            name = by_option.get(option)
            if name is None:
                found.append("%s does not know %s" % (module_name, option))
                continue
            parameter = parameters.get(name, {})
            if value is not None and "|" in value:
                if sorted(map(str, parameter.get("choices", []))) != sorted(value.split("|")):
                    found.append("%s: %s takes %s, not %s"
                                 % (module_name, name, value, parameter.get("choices")))
            elif parameter.get("type") != VALUE_TYPES.get(value):
                found.append("%s: %s is of type %s, %s takes %s"
                             % (module_name, name, parameter.get("type"), option, value))
        for name, option in passed.items():
            if option not in table:
                found.append("%s passes %s, which vennic-cli update does not take"
                             % (module_name, option))
    # The role passes on the transfer options (and a second pass) under its own names.
    parameters, passed = modules["vennic_update"]
    for name, option in passed.items():
        variable = "vennic_" + name
        loaded = role["arguments"].get(variable)
        if loaded is None:
            found.append("the role's argument_specs.yml lacks " + variable)
        elif name != "retry_failed" and (loaded.get("type"), loaded.get("choices")) != (
                parameters[name].get("type"), parameters[name].get("choices")):
            found.append("the role's %s is not of the type and choices of %s" % (variable, name))
        for step, text in role["steps"].items():
            if not re.search(r"^\s+%s: .*\b%s\b" % (name, variable), text, re.M):
                found.append("%s does not pass %s" % (step, variable))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True, help="the built vennic-cli")
    args = parser.parse_args()
    words = subprocess.run([args.cli, "completion-words"], capture_output=True, text=True,
                           check=True).stdout.splitlines()
    sources = {}
    for name in ("vennic_update.py", "win_vennic_update.ps1"):
        with open(os.path.join(MODULES, name), encoding="utf-8") as f:
            sources[os.path.splitext(name)[0]] = f.read()
    modules = {"vennic_update": python_module(), "win_vennic_update": powershell_module()}
    role = role_files()
    failed = []

    failed += mismatches(words, modules, role, sources)
    if not table_options(words).get("--timeout-ms"):
        failed.append("completion-words lists no update option with a value: %s" % words)

    # Both modules take the same parameters, the ones their shared documentation describes.
    python_parameters = modules["vennic_update"][0]
    for name, parameter in python_parameters.items():
        other = modules["win_vennic_update"][0].get(name)
        if other is None or (other["type"], other.get("choices")) != (
                parameter["type"], parameter.get("choices")):
            failed.append("win_vennic_update's %s is not vennic_update's: %s" % (name, other))
    if sorted(modules["win_vennic_update"][0]) != sorted(python_parameters):
        failed.append("the modules' parameters differ")
    if sorted(documented_options()) != sorted(python_parameters):
        failed.append("the documentation's options are not the parameters: %s"
                      % sorted(set(documented_options()) ^ set(python_parameters)))

    # Every variable the role defaults is documented; those without a default are the folder
    # of the records and the options passed on only when set.
    undocumented = set(role["defaults"]) - set(role["arguments"])
    if undocumented:
        failed.append("argument_specs.yml lacks %s" % sorted(undocumented))
    passed_on = set("vennic_" + name for name in modules["vennic_update"][1])
    without_default = set(role["arguments"]) - set(role["defaults"])
    if without_default - passed_on != {"vennic_reports_dir"}:
        failed.append("defaults/main.yml lacks %s"
                      % sorted(without_default - passed_on - {"vennic_reports_dir"}))
    shown = subprocess.run(["ansible-doc", "-t", "role", "--json", "vennic.fleet.vennic_update"],
                           capture_output=True, text=True)
    try:
        documented = json.loads(shown.stdout)["vennic.fleet.vennic_update"]["entry_points"][
            "main"]["options"]
    except (ValueError, KeyError):
        documented = {}
    if sorted(documented) != sorted(role["arguments"]):
        failed.append("ansible-doc -t role does not show the role's variables: %s"
                      % (shown.stdout[-500:] + shown.stderr[-500:]))

    # The test can fail: an option added to the table that nobody knows is named.
    invented = mismatches(words + ["option update --invented-option INT"], modules, role, sources)
    if not any("--invented-option" in m for m in invented):
        failed.append("an option unknown to the modules passes unnoticed: %s" % invented)

    for message in failed:
        print("FAILED: " + message)
    print("%d check(s) failed" % len(failed) if failed else "all checks passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
