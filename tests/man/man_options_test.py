#!/usr/bin/python3
"""The manual pages list exactly the options of each command's --help.

usage: man_options_test.py CAMWARN MAN_DIR

Each docs/man/camwarn-COMMAND.1.scd lists its options in its OPTIONS
section, one per paragraph starting with the names ("*-o*, *--output*
_DB_"); `camwarn COMMAND --help` lists them under "Options:".  camwarn.1.scd
lists the commands of `camwarn --help` under COMMANDS.  Either side gaining
an option or a command the other lacks fails, naming it.
"""
import os
import pathlib
import re
import subprocess
import sys

camwarn, man_dir = sys.argv[1], pathlib.Path(sys.argv[2])


def section(scd_text, name):
    """The lines of one "# NAME" section of an scdoc page."""
    match = re.search(rf"^# {name}\n(.*?)(?=^# |\Z)", scd_text, re.M | re.S)
    if not match:
        raise SystemExit(f"no '# {name}' section")
    return match.group(1).splitlines()


def page_options(scd_text):
    names = set()
    for line in section(scd_text, "OPTIONS"):
        if line.startswith("*-"):  # a paragraph's head: its option names, then its argument
            names.update(re.findall(r"\*(--?[A-Za-z0-9][-A-Za-z0-9]*)\*", line))
    return names


def help_options(help_text):
    names, in_options = set(), False
    for line in help_text.splitlines():
        if line == "Options:":
            in_options = True
        elif in_options and not line.strip():
            break
        elif in_options and re.match(r"^  -", line):
            names.update(line.split()[0].split(","))
    return names


def run(*args):
    result = subprocess.run([camwarn, *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"camwarn {' '.join(args)} exited {result.returncode}: {result.stderr}")
    return result.stdout


failures = []
usage = run("--help")
commands = re.findall(r"^  ([a-z]+) ", usage, re.M)
if not commands:
    raise SystemExit("no commands in camwarn --help")
top = (man_dir / "camwarn.1.scd").read_text()
paged = {m for line in section(top, "COMMANDS") for m in re.findall(r"^\*([a-z]+)\*$", line)}
if paged != set(commands):
    failures.append(f"camwarn.1: commands {sorted(paged)} but --help lists {sorted(commands)}")

pages = {p.name for p in man_dir.glob("camwarn-*.1.scd")}
extra_pages = pages - {f"camwarn-{c}.1.scd" for c in commands}
if extra_pages:
    failures.append(f"pages of no command: {sorted(extra_pages)}")

# live's options exist only in a camwarn built with gpsd.
features = set(os.environ.get("CAMWARN_FEATURES", "osm,gpsd").split(","))
for command in commands:
    page = man_dir / f"camwarn-{command}.1.scd"
    if not page.exists():
        failures.append(f"{command}: no manual page {page.name}")
        continue
    if command == "live" and "gpsd" not in features:
        print("live: skipped, this camwarn has no gpsd support")
        continue
    in_page, in_help = page_options(page.read_text()), help_options(run(command, "--help"))
    if not in_help:
        failures.append(f"{command}: no options found in --help")
    if in_help - in_page:
        failures.append(f"{page.name} lacks {sorted(in_help - in_page)}")
    if in_page - in_help:
        failures.append(f"{page.name} lists {sorted(in_page - in_help)}, which --help does not")

for failure in failures:
    print(failure)
print(f"{len(commands)} commands checked, {len(failures)} differences")
sys.exit(1 if failures else 0)
