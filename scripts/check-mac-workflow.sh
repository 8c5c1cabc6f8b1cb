#!/usr/bin/env bash
# Checks the macOS workflow (.github/workflows/macos.yml) as far as that can be done
# without a Mac, so that it is right on its first run there:
#   1. the YAML parses and has the steps and artefacts the smoke run relies on;
#   2. every `run:` step passes `bash -n`, and every script it names exists and does too;
#   3. the build targets it names exist, and the paths it expects are where a build puts
#      them (the bundle folder is where the Linux build puts the launcher);
#   4. scripts/mac-smoke.sh runs its install and launch steps here (--no-window), with the
#      project's ditto stand-in and the system's opener in place of macOS's.
# Installs python3-yaml from Debian when it is missing.
#
#   scripts/check-mac-workflow.sh BUILD_DIR   (a built test build whose sign-in and
#                                              manifest addresses are http://127.0.0.1:PORT)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "${1:?usage: check-mac-workflow.sh BUILD_DIR}" && pwd)

if ! dpkg-query -W -f='${Status}' python3-yaml 2>/dev/null | grep -q "install ok installed"; then
  echo "check-mac-workflow: installing python3-yaml"
  sudo_cmd=()
  ((EUID == 0)) || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    python3-yaml >/dev/null
fi

echo "1-3. the workflow's YAML, shell steps, targets and paths"
# Debian's own Python, the one python3-yaml serves (another python3 may come first on PATH).
/usr/bin/python3 - "$ROOT" "$BUILD" <<'PY'
import os, re, subprocess, sys, tempfile
import yaml

root, build = sys.argv[1], sys.argv[2]
workflow = os.path.join(root, ".github/workflows/macos.yml")
problems = []
doc = yaml.safe_load(open(workflow))
# YAML 1.1 reads the key `on` as true.
triggers = doc.get("on", doc.get(True))
if not isinstance(triggers, dict) or "workflow_dispatch" not in triggers:
    problems.append("the workflow is not started by hand (workflow_dispatch)")

runs = []
uploads = []
for job_name, job in doc["jobs"].items():
    if "runs-on" not in job or not job.get("steps"):
        problems.append(f"job {job_name} has no runs-on or no steps")
        continue
    for number, step in enumerate(job["steps"], 1):
        name = step.get("name", step.get("uses", f"step {number}"))
        if "run" in step:
            runs.append((name, step["run"]))
        elif "uses" not in step:
            problems.append(f"{name}: neither run nor uses")
        if str(step.get("uses", "")).startswith("actions/upload-artifact"):
            uploads.append((step.get("if"), step["with"]["path"]))

for name, script in runs:
    with tempfile.NamedTemporaryFile("w", suffix=".sh") as file:
        file.write(script)
        file.flush()
        checked = subprocess.run(["bash", "-n", file.name], capture_output=True, text=True)
    if checked.returncode != 0:
        problems.append(f"{name}: bash -n: {checked.stderr.strip()}")
    for path in re.findall(r"\bscripts/[\w.-]+\.sh\b", script):
        full = os.path.join(root, path)
        if not os.path.isfile(full):
            problems.append(f"{name}: {path} does not exist")
        elif subprocess.run(["bash", "-n", full]).returncode != 0:
            problems.append(f"{name}: {path} fails bash -n")

everything = "\n".join(script for _, script in runs)
# Every target a step builds is one the project defines.
defined = set()
for folder, _, files in os.walk(os.path.join(root, "backend")):
    for file in files:
        if file == "CMakeLists.txt" or file.endswith(".cmake"):
            text = open(os.path.join(folder, file)).read()
            defined.update(re.findall(r"add_(?:executable|custom_target|library)\(\s*([\w-]+)", text))
for targets in re.findall(r"--target((?:[ \t]+[\w-]+)+)", everything):
    for target in targets.split():
        if target not in defined:
            problems.append(f"target {target} is not defined by the build")

# The bundle sits where the build puts the launcher executable on other systems.
for bundle in set(re.findall(r"build[\w-]*/([\w/]+)/launcher\.app", everything)):
    if not os.access(os.path.join(build, bundle, "launcher"), os.X_OK):
        problems.append(f"no launcher in {bundle}/ of the build: the bundle path is wrong")

if "scripts/mac-smoke.sh" not in everything:
    problems.append("no step runs scripts/mac-smoke.sh")
if not any(condition == "always()" and "mac-smoke" in str(path) for condition, path in uploads):
    problems.append("the smoke run's folder is not kept as an artefact whatever the outcome")

for problem in problems:
    print("  " + problem)
sys.exit(1 if problems else 0)
PY

echo "4. scripts/mac-smoke.sh --no-window against $BUILD"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin"
ln -s "$BUILD/tools/ditto/ditto" "$scratch/bin/ditto"
PATH=$scratch/bin:$PATH bash "$ROOT/scripts/mac-smoke.sh" --no-window "$BUILD" "$scratch/out" || {
  for log in "$scratch"/out/*.err "$scratch"/out/*.log "$scratch"/out/cli.jsonl; do
    [[ -f $log ]] && { echo "== $log"; tail -n 20 "$log"; }
  done
  exit 1
}
echo "mac workflow: no complaints"
