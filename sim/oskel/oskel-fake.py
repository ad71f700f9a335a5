#!/usr/bin/env python3
"""Stand-in for the update manager, written from the update manager's side.

lay-out.sh copies this file into an update manager's folder as
x64/qorvaoskel_bin_x64 (branded edition) or x64/oskel_bin_x64 (debranded
edition); the edition follows from the name it is run under. It checks what
the agent hands it strictly (argument grammar, the key line on standard
input, the encrypted input file, the root variable of a stage run) and
answers from the scenario of its fixture folder.

Fixture folder: $VANTIS_FAKE_DIR/oskel, else $VANTIS_ROOT/fake/oskel.
  scenario.json   what each operation does (see README.md)
  calls.log       one line per call: the program name and its arguments,
                  separated by tabs
  runs/<n>/       argv, env (both root variables), cwd, input (the decoded
                  input text, 0600), result (exit code and reason)
Without VANTIS_ROOT it refuses to run (255); it writes only under that root.
"""

import json
import os
import re
import subprocess
import sys
import time

BAD_PARAMETER = 254
GENERAL_FAILURE = 255

KEY_LINE = re.compile(r"[0-9a-f]{32}\n")
ROOT_VARIABLES = ("QORVAOSKEL_ROOT", "OSKEL_ROOT")
INPUT_FILES = {
    "stageinputfile.txt": "stage",
    "deployinputfile.txt": "deploy",
    "verifyinputfile.txt": "verify",
}
OPTION_KEYS = ("FORCEALL", "ROMONLY", "SOFTWAREONLY", "REWRITE", "DOWNGRADE")
TARGET_BLOCK = ("[TARGETS]", "HOST=localhost", "USECURRENTCREDENTIAL=YES", "BXO_USERNAME=", "BXO_PASSWORD=",
                "[END]")
DEFAULT_VERSION = "Oskel 8.1.0"
COMPONENT_SUFFIXES = (".rpm", ".dcexe", ".zip")


class Breach(Exception):
    """What the agent handed over breaks the update manager's contract."""


class Edition:
    def __init__(self, program):
        self.debranded = not program.startswith("qorvaoskel")
        prefix = "OSKEL" if self.debranded else "QORVAOSKEL"
        self.root_variable = "OSKEL_ROOT" if self.debranded else "QORVAOSKEL_ROOT"
        self.combined_report = prefix + "_Combined_Report_%d.xml"
        if self.debranded:
            self.install_details = "/var/log/oskel/localhost/OSKEL_InstallDetails.xml"
        else:
            self.install_details = "/var/qorva/log/localhost/QORVAOSKEL_InstallDetails.xml"


class Fake:
    def __init__(self, root, program):
        # Spelt as the agent spells it (trailing "/" dropped), so that a path it
        # has already put under the root is recognised; writes are checked
        # against the root with its links resolved.
        self.root = root.rstrip("/") or "/"
        self.real_root = os.path.realpath(root)
        self.program = program
        self.edition = Edition(program)
        fake_root = os.environ.get("VANTIS_FAKE_DIR") or os.path.join(self.root, "fake")
        self.fixtures = os.path.join(fake_root, "oskel")
        os.makedirs(self.fixtures, exist_ok=True)
        scale = os.environ.get("VANTIS_TIME_SCALE", "1")
        try:
            self.time_scale = float(scale) if float(scale) > 0 else 1.0
        except ValueError:
            self.time_scale = 1.0
        self.run_dir = None

    # ---- paths under the root ----

    def rooted(self, path):
        """A fixed absolute path mapped under the root, as the agent maps its own."""
        if path == self.root or path.startswith(self.root + "/"):
            return path
        return self.root + path

    def writable(self, path):
        """The path, when it lies under the root once links are resolved."""
        real = os.path.realpath(path)
        if real != self.real_root and not real.startswith(self.real_root + "/"):
            raise Breach("refusing to write outside the root: %s" % path)
        return path

    def write_text(self, path, text, mode=0o644):
        path = self.writable(path)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        temporary = "%s.%d.tmp" % (path, os.getpid())
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
        with os.fdopen(fd, "w", encoding="utf-8") as handle:
            handle.write(text)
        os.replace(temporary, path)

    def sleep(self, logical_seconds):
        time.sleep(max(0.0, float(logical_seconds)) / self.time_scale)

    def wait_for(self, path):
        """Waits until a test makes the file: the run's middle, held open
        for as long as the test needs (at most an hour)."""
        deadline = time.monotonic() + 3600
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                raise OSError("%s never appeared" % path)
            time.sleep(0.05)

    # ---- record ----

    def record_call(self, arguments):
        fields = [self.program] + [a.replace("\n", "\\n") for a in arguments]
        with open(os.path.join(self.fixtures, "calls.log"), "a", encoding="utf-8") as handle:
            handle.write("\t".join(fields) + "\n")

    def open_run(self, arguments):
        runs = os.path.join(self.fixtures, "runs")
        os.makedirs(runs, exist_ok=True)
        number = len([n for n in os.listdir(runs) if n.isdigit()]) + 1
        while True:
            try:
                os.mkdir(os.path.join(runs, str(number)), 0o700)
                break
            except FileExistsError:
                number += 1
        self.run_number = number
        self.run_dir = os.path.join(runs, str(number))
        self.put("argv", json.dumps([self.program] + arguments) + "\n")
        env = {name: os.environ.get(name) for name in ROOT_VARIABLES}
        self.put("env", json.dumps(env) + "\n")
        self.put("cwd", os.getcwd() + "\n")

    def put(self, name, text, mode=0o644):
        if self.run_dir is None:
            return
        fd = os.open(os.path.join(self.run_dir, name), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
        with os.fdopen(fd, "w", encoding="latin-1") as handle:
            handle.write(text)

    def finish(self, code, reason, operation=None):
        self.put("result", json.dumps({"operation": operation, "exit": code, "reason": reason}) + "\n")
        if code == BAD_PARAMETER:
            print("BadParameter: " + reason, file=sys.stderr)
        return code

    # ---- scenario ----

    def scenario(self):
        path = os.path.join(self.fixtures, "scenario.json")
        if not os.path.exists(path):
            return {}
        with open(path, encoding="utf-8") as handle:
            data = json.load(handle)
        if not isinstance(data, dict):
            raise ValueError("scenario.json must hold an object")
        return data

    # ---- the run ----

    def main(self, arguments):
        self.record_call(arguments)
        self.open_run(arguments)
        try:
            scenario = self.scenario()
        except (OSError, ValueError) as error:
            return self.finish(GENERAL_FAILURE, "unreadable scenario: %s" % error)
        if arguments == ["-v"]:
            if scenario.get("version_hang"):
                # A query that never answers: the agent kills it at its limit.
                self.sleep(86400)
            print(scenario.get("version", DEFAULT_VERSION))
            return self.finish(0, "version query")
        try:
            operation, input_path = parse_arguments(arguments)
            key = read_key_line()
            text = decode_input(input_path, key)
            # Recorded before its lines are judged, so a test sees what arrived.
            self.put("input", text, 0o600)
            lines = check_input(text, operation, self.edition.debranded)
            self.check_root_variable(operation, lines["SOURCEPATH"])
        except Breach as breach:
            return self.finish(BAD_PARAMETER, str(breach))
        steps = scenario.get(operation, {})
        try:
            code = self.act(operation, lines, steps)
        except Breach as breach:
            return self.finish(GENERAL_FAILURE, str(breach), operation)
        return self.finish(code, "done", operation)

    def check_root_variable(self, operation, source_path):
        value = os.environ.get(self.edition.root_variable)
        other = [v for v in ROOT_VARIABLES if v != self.edition.root_variable][0]
        if os.environ.get(other) is not None:
            raise Breach("%s is set for this edition" % other)
        if operation == "stage":
            if value is None:
                raise Breach("stage run without %s" % self.edition.root_variable)
            if value != source_path:
                raise Breach("%s is not the SOURCEPATH" % self.edition.root_variable)
        elif value is not None:
            raise Breach("%s is set for a %s run" % (self.edition.root_variable, operation))

    def act(self, operation, lines, steps):
        details = self.rooted("/var/log/oskel/OSKEL_Execution_Details_%d_%d.xml" % (self.run_number, os.getpid()))
        self.write_text(details, execution_details(steps.get("execution_details", {})))
        if steps.get("db_side_files"):
            self.write_text(self.rooted("/tmp/QORVAOSKEL/x.pdb-wal"), "")
        for step in steps.get("progress", []):
            self.sleep(step.get("after", 0))
            self.write_text(details, execution_details(step))
        if steps.get("wait_for"):
            self.wait_for(os.path.join(self.fixtures, steps["wait_for"]))
        hang = steps.get("hang")
        if hang:
            # Past any limit the agent sets: it kills the child.
            self.sleep(hang if not isinstance(hang, bool) else 86400)
        applicable = self.applicable(lines["SOURCEPATH"], steps, operation)
        if operation in ("stage", "verify"):
            report = combined_report(applicable, steps)
            folder = self.rooted(lines["REPORTDIR"])
            for n in range(1, int(steps.get("combined_reports", 1)) + 1):
                self.write_text(os.path.join(folder, self.edition.combined_report % n), report)
        code = int(steps.get("exit", 0))
        if operation == "deploy":
            components = steps.get("install_details", applicable)
            self.write_text(self.rooted(self.edition.install_details), install_details(components, code, steps))
        return code

    def applicable(self, source_path, steps, operation):
        if "needs_install" in steps:
            return [component(c) for c in steps["needs_install"]]
        if operation == "verify":
            return []
        folder = self.rooted(source_path)
        names = sorted(n for n in os.listdir(folder) if n.lower().endswith(COMPONENT_SUFFIXES)) \
            if os.path.isdir(folder) else []
        return [component(n) for n in names]


# ---- what the agent hands over ----

def parse_arguments(arguments):
    """The operation and the input file of a run; Breach for any other list."""
    rest = list(arguments)
    if rest and rest[0] in ("-tpmbypass", "-ignore_tpm"):
        rest.pop(0)
    flags = []
    while rest and rest[0] in ("-overridedb", "-ignore_warnings"):
        flags.append(rest.pop(0))
    if len(rest) != 2 or rest[0] != "-inputfileenc":
        raise Breach("unexpected arguments: %s" % " ".join(arguments))
    path = rest[1]
    operation = INPUT_FILES.get(os.path.basename(path))
    if operation is None:
        raise Breach("unknown input file name: %s" % os.path.basename(path))
    allowed = {"stage": [["-overridedb"]], "deploy": [[], ["-ignore_warnings"]], "verify": [[]]}
    if flags not in allowed[operation]:
        raise Breach("arguments %s do not suit a %s run" % (" ".join(flags), operation))
    return operation, path


def read_key_line():
    line = sys.stdin.readline(64)
    if not KEY_LINE.fullmatch(line):
        raise Breach("the standard input does not hold one line of 32 lower-case hexadecimal digits")
    return line.strip()


def decode_input(path, key):
    """The input text: hexadecimal, AES-128-CBC with a zero IV, one leading
    block and p trailing bytes of the value p."""
    try:
        with open(path, "rb") as handle:
            hex_text = handle.read()
    except OSError as error:
        raise Breach("input file unreadable: %s" % error.strerror)
    if not re.fullmatch(rb"([0-9a-fA-F]{32})+", hex_text):
        raise Breach("input file is not whole blocks of hexadecimal text")
    result = subprocess.run(["openssl", "enc", "-d", "-aes-128-cbc", "-K", key, "-iv", "0" * 32, "-nopad"],
                            input=bytes.fromhex(hex_text.decode("ascii")), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, check=False)
    plain = result.stdout
    if result.returncode != 0 or len(plain) < 16 or len(plain) % 16 != 0:
        raise Breach("input file does not decrypt")
    p = plain[0]
    if p > 15 or plain[:16] != bytes([p]) * 16:
        raise Breach("leading block is not 16 bytes of the filler count")
    if p and plain[-p:] != bytes([p]) * p:
        raise Breach("trailing filler does not match the leading block")
    body = plain[16:len(plain) - p]
    if p and len(body) % 16 != 16 - p:
        raise Breach("filler count does not suit the text length")
    return body.decode("latin-1")


def check_input(text, operation, debranded):
    """The key=value lines in the agent's order; their values by key."""
    lines = text.split("\n")
    if "" in lines:
        blank = lines.index("")
        lines, block = lines[:blank], lines[blank + 1:]
        check_target_block(block)
    values = {}
    expected = []
    if lines and lines[0] == "TPMBYPASS=YES":
        expected.append("TPMBYPASS")
    if debranded:
        expected.append("DEBUGLOGDIR")
    expected += ["SILENT", "SOURCEPATH"]
    if operation != "deploy":
        expected += ["DRYRUN", "COMBINED_REPORT", "ONFAILEDDEPENDENCY", "REPORTDIR"]
    elif len(lines) > len(expected) and lines[len(expected)] == "ONFAILEDDEPENDENCY=OMITCOMPONENT":
        expected.append("ONFAILEDDEPENDENCY")
    fixed = {"TPMBYPASS": "YES", "SILENT": "YES", "DRYRUN": "YES", "COMBINED_REPORT": "YES",
             "ONFAILEDDEPENDENCY": "OMITCOMPONENT"}
    for index, name in enumerate(expected):
        if index >= len(lines) or not lines[index].startswith(name + "="):
            raise Breach("line %d is not %s=" % (index + 1, name))
        value = lines[index][len(name) + 1:]
        if name in fixed and value != fixed[name]:
            raise Breach("%s=%s is not %s" % (name, value, fixed[name]))
        if name in ("SOURCEPATH", "REPORTDIR", "DEBUGLOGDIR") and not value.startswith("/"):
            raise Breach("%s is not an absolute path" % name)
        values[name] = value
    options = lines[len(expected):]
    allowed = ("ROMONLY", "SOFTWAREONLY") if operation == "verify" else OPTION_KEYS
    seen = set()
    for line in options:
        name = line.split("=", 1)[0]
        if line != name + "=YES" or name not in allowed or name in seen:
            raise Breach("unexpected option line %r for a %s run" % (line.split("=", 1)[0], operation))
        seen.add(name)
    if len(seen & {"ROMONLY", "SOFTWAREONLY", "FORCEALL"}) > 1:
        raise Breach("conflicting component options")
    return values


def check_target_block(block):
    if len(block) != len(TARGET_BLOCK):
        raise Breach("the credentials block is not [TARGETS] ... [END]")
    for line, expected in zip(block, TARGET_BLOCK):
        if expected.endswith("=") and (not line.startswith(expected) or line == expected):
            raise Breach("credentials block line is not %s<value>" % expected)
        if not expected.endswith("=") and line != expected:
            raise Breach("credentials block line is not %s" % expected)


# ---- what the update manager writes ----

def component(spec):
    if isinstance(spec, str):
        spec = {"filename": spec}
    stem = os.path.splitext(spec["filename"])[0]
    item = {"filename": spec["filename"], "name": stem + " component", "version": "1.1",
            "installedversion": "1.0", "reboot_required": "No",
            "typeofcomponent": "Software" if spec["filename"].lower().endswith(".rpm") else "Firmware"}
    item.update(spec)
    # A member given as null is left out of the report.
    return {k: v for k, v in item.items() if v is not None}


def escape(text):
    return str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def element(name, value, indent):
    return "%s<%s>%s</%s>\n" % (" " * indent, name, escape(value), name)


def component_xml(item, keys, indent):
    body = "".join(element(k, item[k], indent + 2) for k in keys if k in item)
    return "%s<component>\n%s%s</component>\n" % (" " * indent, body, " " * indent)


def combined_report(applicable, steps):
    keys = ("filename", "name", "version", "installedversion", "reboot_required", "typeofcomponent")
    out = ["<combinedreport>\n", "  <updatetobeappliedreport><system>\n"]
    if applicable:
        out.append("    <needs_install>\n")
        out += [component_xml(c, keys, 6) for c in applicable]
        out.append("    </needs_install>\n")
    failed = [component(c) for c in steps.get("failed_dependencies", [])]
    out.append(element("has_failed_dependencies", "true" if failed else "false", 4))
    out.append(element("has_omitted_components", "true" if steps.get("omitted") else "false", 4))
    out.append("  </system></updatetobeappliedreport>\n")
    inventory = [component(c) for c in steps.get("inventory", applicable)]
    out.append("  <inventoryreport>\n")
    out += [component_xml(c, ("filename", "typeofcomponent"), 4) for c in inventory]
    out.append("  </inventoryreport>\n")
    if failed:
        out.append("  <faileddependencyreport><system>\n")
        for c in failed:
            out.append("    <component>\n")
            out += [element(k, c[k], 6) for k in ("filename", "name", "version")]
            out.append("      <failed_dependencies_list>\n")
            out.append(element("failed_dependency", c.get("reason", "dependency not met"), 8))
            out.append("      </failed_dependencies_list>\n    </component>\n")
        out.append("  </system></faileddependencyreport>\n")
    out.append("</combinedreport>\n")
    return "".join(out)


def execution_details(step):
    out = ["<executiondetails>\n",
           element("startuperror", "true" if step.get("startuperror") else "false", 2)]
    if "error_code" in step:
        out.append("  <errorreport>%s</errorreport>\n" % element("errorcode", step["error_code"], 0).strip())
    out.append("  <noderesults><node>\n")
    out.append(element("name", "localhost", 4))
    out.append(element("status_code", step.get("status_code", "Reg.1.0.DeploymentInProgress"), 4))
    if "status_args" in step:
        out.append(element("status_args", step["status_args"], 4))
    if "node_error" in step:
        out.append("    <error>%s</error>\n" % element("code", step["node_error"], 0).strip())
    out.append("  </node></noderesults>\n")
    if "baseline_status" in step:
        out.append("  <baselineresults><baseline>%s</baseline></baselineresults>\n"
                   % element("status_code", step["baseline_status"], 0).strip())
    out.append("</executiondetails>\n")
    return "".join(out)


def install_details(components, code, steps):
    signed = code - 256 if code > 127 else code
    success = code in (0, 1, 3)
    # Members of the report named in "omit" are left out of it.
    omit = set(steps.get("omit", []))
    top = [("IsInstallerSuccess", "true" if success else "false"),
           ("HasFailedDependencies", "true" if steps.get("failed_dependencies") else "false"),
           ("HasOmittedComponents", "true" if steps.get("omitted") else "false"),
           ("NodeReturnCode", signed), ("NodeStatus", "Success" if success else "Failed"), ("DryRun", "false"),
           ("ComponentCount", len(components))]
    out = ["<installdetails>\n"] + [element(k, v, 2) for k, v in top if k not in omit]
    if "ComponentResults" in omit:
        out.append("</installdetails>\n")
        return "".join(out)
    out.append("  <ComponentResults>\n")
    for spec in components:
        c = component(spec)
        result = {"ComponentName": c["filename"], "ComponentDescription": c["name"],
                  "InstalledVersion": c["version"], "PreviousVersion": c["installedversion"],
                  "ResultCode": 1 if code == 1 else 0, "IsComponentSuccess": "true" if success else "false",
                  "ComponentReturnCode": "SuccessRebootRequired" if code == 1 else "Success",
                  "ComponentSize": 1024, "ComponentInstallTimeInSecs": 5,
                  "ComponentStartTime": "2024-01-01T10:00:00", "ComponentEndTime": "2024-01-01T10:00:05"}
        result.update({k: v for k, v in spec.items() if k[:1].isupper()} if isinstance(spec, dict) else {})
        out.append("    <Component>\n")
        out += [element(k, v, 6) for k, v in result.items() if v is not None]
        out.append("    </Component>\n")
    out.append("  </ComponentResults>\n</installdetails>\n")
    return "".join(out)


def main():
    root = os.environ.get("VANTIS_ROOT", "")
    if not root.startswith("/") or not os.path.isdir(root):
        print("VANTIS_ROOT is not set to a folder; the fake update manager does not run outside a test root",
              file=sys.stderr)
        return GENERAL_FAILURE
    fake = None
    try:
        fake = Fake(root, os.path.basename(sys.argv[0]))
        return fake.main(sys.argv[1:])
    except Exception as error:
        # Python's own exit status for an uncaught error is 1, which the agent
        # reads as a success with a reboot required: any fault of the stand-in
        # is a general failure instead.
        kind = "I/O failure" if isinstance(error, OSError) else type(error).__name__
        reason = "%s: %s" % (kind, error)
        if fake is None:
            print("the fake update manager cannot start: " + reason, file=sys.stderr)
            return GENERAL_FAILURE
        try:
            return fake.finish(GENERAL_FAILURE, reason)
        except OSError:
            return GENERAL_FAILURE


if __name__ == "__main__":
    sys.exit(main())
