#!/usr/bin/env python3
"""The vennic.fleet collection as an operator runs it: three sites on this machine.

Each site is an inventory host with two in.tftpd devices of its own on loopback; site1 and site2
are reached with ansible_connection=local, site3 over ssh, through an sshd of the test's own on
127.0.0.1 with Ansible's own ssh settings (a ControlPersist master, no pipelining, a terminal for
each module). The collection is built and installed into a temporary folder, and its playbook
vennic.fleet.update_sites runs with the built vennic-cli (the role's install step is off):
  1. check mode (--diff): every site runs vennic-cli update --dry-run; nothing reaches any
     device, no report is fetched; the wrong model, a bad address or a device named twice fails
     the first site and the others are not touched; "$HOME:69" is taken literally; a roll-out
     name that leads out of the reports' folder is refused before anything is made or sent;
  2. the modules and the role on their own (module_cases.yml): a temporary report, a vennic-cli
     that is not there, a refused run that must not return an earlier run's report, records
     matched as vennic-cli matches devices, a summary over unreadable records;
  3. the roll-out: every device of every site updated, each site's report fetched, the summary
     says all three sites were updated; run again it sends nothing and changes nothing, force
     sends again, and every roll-out keeps its own folder beside a planted file; a second pass
     over a report whose devices were all updated sends nothing and the summary says updated;
  4. the same with a dead device (a bound socket that answers nothing) in the second site: the
     first site is updated, the second fails naming that device, the third is never touched
     (no file reaches its devices, nothing is copied to it), and the summary says so; resumed
     with --limit site2 and the dead address corrected, only the corrected device is sent the
     image, and the summary counts every device of site2 and still names site1 updated and site3
     not reached;
  5. a second site where vennic-cli is missing: it fails without a report, and the summary
     still says failed (with the reason) rather than not reached;
  6. SIGTERM to ansible-playbook, or Ctrl-C or a hang-up (SIGINT, SIGHUP to its process group),
     while a site uploads to a silent device, locally and over ssh (also with pipelining):
     vennic-cli ends within seconds, nothing more reaches the device, the site's report says
     interrupted, and the resumed roll-out fetches it;
  7. a missing image, and variables of the wrong type or choice: the site fails, the summary
     names each reason.
"""
import argparse
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from loopback_devices import SIGNATURE, TFTPD, Tftpd  # noqa: E402
from process_table import command_lines  # noqa: E402
from script_checks import SKIP, Failures  # noqa: E402
import sshd  # noqa: E402

SITES = ["site1", "site2", "site3"]
OVER_SSH = "site3"
PLAYBOOK = "vennic.fleet.update_sites"


def stop_on_sigterm(signum, frame):
    raise SystemExit(128 + signum)


class Ansible:
    """Runs ansible-playbook with the collection installed in a folder of its own."""

    def __init__(self, top):
        self.top = top
        self.results = os.path.join(top, "results.json")
        collections = os.path.join(top, "collections")
        config = os.path.join(top, "ansible.cfg")
        with open(config, "w") as f:
            f.write("[defaults]\n")
        self.env = dict(
            os.environ,
            ANSIBLE_CONFIG=config,
            ANSIBLE_COLLECTIONS_PATH=collections,
            ANSIBLE_COLLECTIONS_SCAN_SYS_PATH="false",
            ANSIBLE_LOCAL_TEMP=os.path.join(top, "ansible-local"),
            ANSIBLE_REMOTE_TEMP=os.path.join(top, "ansible-remote"),
            ANSIBLE_RETRY_FILES_ENABLED="false",
            ANSIBLE_NOCOLOR="1",
            ANSIBLE_CALLBACK_PLUGINS=os.path.join(HERE, "callback_plugins"),
            ANSIBLE_CALLBACKS_ENABLED="record_results",
            VENNIC_ANSIBLE_RESULTS=self.results,
            ANSIBLE_LOCALHOST_WARNING="false",
            # The ssh connection's ControlPersist masters, in the test's folder.
            ANSIBLE_SSH_CONTROL_PATH_DIR=os.path.join(top, "ssh-control"),
            ANSIBLE_INVENTORY_UNPARSED_WARNING="false",
        )
        # Built and installed as an operator gets it: what the build leaves out is not tested.
        # Its dependency ansible.windows is needed only by Windows sites.
        quiet = dict(check=True, env=self.env, stdout=subprocess.DEVNULL)
        subprocess.run(
            [
                "ansible-galaxy",
                "collection",
                "build",
                "--output-path",
                top,
                os.path.join(ROOT, "contrib", "ansible"),
            ],
            **quiet
        )
        tarball = [n for n in os.listdir(top) if n.startswith("vennic-fleet-")]
        subprocess.run(
            [
                "ansible-galaxy",
                "collection",
                "install",
                # As the README says, with no network: an unreachable Galaxy server, and
                # --offline, so that any dependency to fetch fails the install.
                "--offline",
                "--server",
                "http://127.0.0.1:9/",
                "-p",
                collections,
                os.path.join(top, tarball[0]),
            ],
            **quiet
        )

    def start(self, inventory, playbook, *extra):
        """ansible-playbook running, for a test that stops it; in a process group of its own,
        with Ctrl-C and the hang-up taken as a terminal's job takes them. A test started in the
        background (nohup, a script's "&") has them ignored, and would hand that on."""
        taken = (signal.SIGINT, signal.SIGHUP)
        before = {s: signal.signal(s, signal.SIG_DFL) for s in taken}
        try:
            return subprocess.Popen(
                ["ansible-playbook", "-i", inventory, playbook] + list(extra),
                cwd=self.top,
                env=self.env,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                start_new_session=True,
            )
        finally:
            for s, handler in before.items():
                signal.signal(s, handler)

    def playbook(self, inventory, playbook, *extra):
        """Exit status and the run's results (record_results); its output when it failed."""
        if os.path.exists(self.results):
            os.remove(self.results)
        done = subprocess.run(
            ["ansible-playbook", "-i", inventory, playbook] + list(extra),
            cwd=self.top,
            env=self.env,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=600,
        )
        try:
            with open(self.results, encoding="utf-8") as f:
                run = json.load(f)
        except (OSError, ValueError):
            run = {"results": [], "stats": {}}
        run["output"] = (done.stdout + done.stderr).decode("utf-8", "replace")
        return done.returncode, run


def task_results(run, name):
    """Each host's result of the task called name, over every play and batch."""
    return dict(
        (r["host"], dict(r["result"], status=r["status"]))
        for r in run["results"]
        if r["task"] == name or r["task"].endswith(" : " + name)
    )


def uploading_to(address):
    """The live vennic-cli processes whose command line names the device at address."""
    return [pid for pid, args in command_lines() if "vennic-cli" in args[0] and address in args]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True, help="the built vennic-cli")
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)
    if not os.access(TFTPD, os.X_OK):
        print("in.tftpd is not installed (tftpd-hpa)")
        return SKIP
    if shutil.which("ansible-playbook") is None:
        print("ansible-playbook is not installed (ansible-core)")
        return SKIP
    if not sshd.available():
        print("sshd or ssh is not installed (openssh-server, openssh-client)")
        return SKIP
    signal.signal(signal.SIGTERM, stop_on_sigterm)

    top = tempfile.mkdtemp(prefix="vennic-ansible-")
    servers = {}
    ssh_server = None
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    corrected = None
    failures = Failures()
    check = failures.check
    try:
        ansible = Ansible(top)
        ssh_server = sshd.Sshd(os.path.join(top, "sshd"))
        for site in SITES:
            servers[site] = []
            for i in range(2):
                servers[site].append(Tftpd(os.path.join(top, "devices", "%s-%d" % (site, i))))
        # The device the dead address of site2 should have named.
        corrected = Tftpd(os.path.join(top, "devices", "site2-corrected"))
        silent.bind(("127.0.0.1", 0))
        silent.setblocking(False)
        dead = "127.0.0.1:%d" % silent.getsockname()[1]
        live = {site: ["127.0.0.1:%d" % s.port for s in servers[site]] for site in SITES}

        image = os.path.join(top, "firmware.bin")
        content = bytes((i * 7 + i // 251) & 0xFF for i in range(200000))
        content = content[:100000] + SIGNATURE.encode() + content[100000:]
        with open(image, "wb") as f:
            f.write(content)
        reports = os.path.join(top, "reports")

        def site_folder(site):
            return os.path.join(top, "managed", site)

        def inventory(name, devices, model="Kel Ora NX", site_vars=None):
            hosts = {}
            for site in SITES:
                hosts[site] = {
                    "ansible_connection": "local",
                    "ansible_python_interpreter": sys.executable,
                    "vennic_devices": devices[site],
                    "vennic_remote_dir": site_folder(site),
                }
                if site == OVER_SSH:
                    hosts[site].update(
                        ansible_connection="ssh",
                        ansible_host="127.0.0.1",
                        ansible_port=ssh_server.port,
                        ansible_user=ssh_server.user,
                        ansible_ssh_common_args=" ".join(ssh_server.ssh_args),
                    )
                hosts[site].update((site_vars or {}).get(site, {}))
            document = {
                "all": {
                    "vars": {
                        "vennic_reports_dir": reports,
                        "vennic_image": image,
                        "vennic_model": model,
                        "vennic_install": False,
                        "vennic_cli": cli,
                        "vennic_jobs": 2,
                        "vennic_timeout_ms": 200,
                        "vennic_retries": 2,
                    },
                    "children": {"vennic_sites": {"hosts": hosts}},
                }
            }
            path = os.path.join(top, name + ".yml")
            with open(path, "w") as f:
                json.dump(document, f, indent=1)  # JSON is YAML
            return path

        def received():
            return {s.folder: s.received() for site in SITES for s in servers[site]}

        def clear_devices():
            for folder in received():
                for name in os.listdir(folder):
                    os.remove(os.path.join(folder, name))

        def nothing_sent(what):
            check(
                all(names == [] for names in received().values()),
                what + ": nothing reaches any device",
                received(),
            )
            try:
                silent.recv(2048)
                check(False, what + ": nothing reaches the dead device")
            except BlockingIOError:
                pass

        def image_arrived(what, site):
            for s in servers[site]:
                check(
                    s.received() == [SIGNATURE],
                    "%s: the image reaches %s" % (what, s.folder),
                    s.received(),
                )
                if s.received() == [SIGNATURE]:
                    with open(os.path.join(s.folder, SIGNATURE), "rb") as f:
                        check(f.read() == content, "%s: byte-identical at %s" % (what, s.folder))

        def summary(rollout):
            try:
                with open(os.path.join(reports, rollout, "summary.json"), encoding="utf-8") as f:
                    return json.load(f)
            except (OSError, ValueError) as e:
                return {"error": str(e)}

        # Something of the operator's own beside the records: never touched.
        os.makedirs(reports)
        planted = os.path.join(reports, "notes.txt")
        with open(planted, "w") as f:
            f.write("the operator's own notes\n")

        def rollout(name):
            return ["-e", "vennic_rollout=" + name]

        # 1. Check mode: every check of an update at every site, and nothing is sent.
        all_live = inventory("sites", live)
        code, run = ansible.playbook(all_live, PLAYBOOK, "--check", "--diff", *rollout("check"))
        check(code == 0, "check mode: every site passes", (code, run["stats"], run["output"]))
        results = task_results(run, "Update the devices")
        check(
            sorted(results) == SITES and all(r["status"] == "ok" for r in results.values()),
            "check mode: every site checked",
            results,
        )
        for site, result in results.items():
            check(
                "--dry-run" in result.get("cmd", []) and result.get("changed")
                and all(a in str(result.get("diff")) for a in live[site]),
                "check mode: %s runs vennic-cli update --dry-run, with a diff" % site,
                result.get("cmd"),
            )
        nothing_sent("check mode")
        check(
            not os.path.exists(os.path.join(reports, "check", "site1.json"))
            and not os.path.exists(os.path.join(reports, "check", "summary.json")),
            "check mode: no report fetched, no summary written",
        )

        code, run = ansible.playbook(
            inventory("wrong", live, model="Kel Varuna NX"), PLAYBOOK, "--check", *rollout("check")
        )
        results = task_results(run, "Update the devices")
        check(
            code != 0 and sorted(results) == ["site1"] and results["site1"]["status"] == "failed",
            "check mode, wrong model: the first site fails, the others are not touched",
            (code, results, run["output"]),
        )
        check(
            results.get("site1", {}).get("msg")
            == "The firmware file does not match the selected device. The image carries the "
            "signature of Kel Ora NX.",
            "check mode, wrong model: vennic-cli's message, once, and the model the image carries",
            results.get("site1"),
        )
        nothing_sent("check mode, wrong model")

        # A bad address or a device named twice fails the site in check mode, with nothing sent.
        for what, devices in [
            ("a bad address", [live["site1"][0], "127.0.0.1:99999"]),
            ("a device named twice", [live["site1"][0], live["site1"][0]]),
        ]:
            code, run = ansible.playbook(
                inventory("mistake", dict(live, site1=devices)), PLAYBOOK, "--check",
                *rollout("check"))
            result = task_results(run, "Update the devices").get("site1", {})
            check(code != 0 and result.get("status") == "failed",
                  "check mode with %s: the site fails" % what, (code, result, run["output"]))
            nothing_sent("check mode with " + what)

        # "$HOME:69" reaches vennic-cli as it is written, a host of that name, which no name
        # service knows: that device fails, never the managed host's home folder.
        code, run = ansible.playbook(
            inventory("literal", dict(live, site1=["$HOME:69"])), PLAYBOOK, *rollout("literal"))
        result = task_results(run, "Update the devices").get("site1", {})
        check(code != 0 and result.get("not_updated") == ["$HOME:69"]
              and "--address $HOME:69" in " ".join(result.get("cmd", [])),
              "$HOME:69 is taken literally (and refused)", (code, result))

        # A roll-out's name is one folder in vennic_reports_dir: a name that leads out of it,
        # or holds a control character, is refused before any folder is made or anything sent.
        for name in ["../escaped", "..", "a\\b", "clear\x1b[2J"]:
            made_before = (sorted(os.listdir(top)), sorted(os.listdir(reports)))
            code, run = ansible.playbook(all_live, PLAYBOOK, "-e",
                                         json.dumps({"vennic_rollout": name}))
            check(code != 0 and "vennic_rollout" in run["output"]
                  and (sorted(os.listdir(top)), sorted(os.listdir(reports))) == made_before,
                  "roll-out named %r: refused, nothing made" % name,
                  (code, os.listdir(reports), run["output"]))
            nothing_sent("roll-out named %r" % name)
            clear_devices()

        # 2. The module on its own.
        cases = os.path.join(top, "cases.json")
        with open(cases, "w") as f:
            json.dump(
                {
                    "cli": cli,
                    "image": image,
                    "device": live["site1"][0],
                    "work": os.path.join(top, "cases"),
                },
                f,
            )
        code, run = ansible.playbook(
            all_live, os.path.join(HERE, "module_cases.yml"), "-e", "@" + cases
        )
        stats = run["stats"].get("localhost", {})
        check(
            code == 0 and stats.get("failures") == 0 and stats.get("ok", 0) > 0,
            "module cases pass",
            (code, stats, run["output"]),
        )
        clear_devices()

        # 3. The roll-out: every device of every site updated.
        code, run = ansible.playbook(all_live, PLAYBOOK, *rollout("first"))
        check(code == 0, "roll-out: the playbook succeeds", (code, run["stats"], run["output"]))
        results = task_results(run, "Update the devices")
        whole_success = results.get("site1", {}).get("report_path")
        for site in SITES:
            result = results.get(site, {})
            check(
                result.get("status") == "ok"
                and result.get("changed")
                and result.get("updated") == live[site]
                and result.get("not_updated") == [],
                "roll-out: %s's result" % site,
                result,
            )
            command = result.get("cmd", [])
            check(
                " --jobs 2 --timeout-ms 200 --retries 2 --records " in " ".join(command)
                and not {"--canary", "--max-failures", "--windowsize"} & set(command),
                "roll-out: %s passes the options set, and only those" % site,
                command,
            )
            image_arrived("roll-out", site)
            with open(os.path.join(reports, "first", site + ".json"), encoding="utf-8") as f:
                fetched = json.load(f)
            check(
                [(d["address"], d["result"]) for d in fetched["devices"]]
                == [(a, "updated") for a in live[site]],
                "roll-out: %s's report fetched" % site,
                fetched,
            )
        with open(ssh_server.log, encoding="utf-8", errors="replace") as f:
            logins = f.read().count("Accepted publickey for ")
        masters = os.listdir(ansible.env["ANSIBLE_SSH_CONTROL_PATH_DIR"])
        check(logins >= 1 and len(masters) == 1,
              "roll-out: %s is reached over ssh, through one ControlPersist master" % OVER_SSH,
              (logins, masters))
        got = summary("first")
        check(
            got.get("updated_sites") == SITES
            and got.get("failed_sites") == []
            and got.get("not_reached") == []
            and got.get("devices_updated") == 6,
            "roll-out: the summary says every site was updated",
            got,
        )

        # The same again, as a new roll-out: nothing is sent, nothing is changed, and the new
        # summary says every site holds the image; force sends it again.
        clear_devices()
        code, run = ansible.playbook(all_live, PLAYBOOK, *rollout("again"))
        results = task_results(run, "Update the devices")
        check(code == 0 and all(not r.get("changed") for r in results.values())
              and sorted(results) == SITES,
              "second run: not changed", (code, results, run["output"]))
        nothing_sent("second run")
        got = summary("again")
        check(got.get("updated_sites") == SITES and got.get("devices_updated") == 6
              and all(s.get("message") == "2 of 2 devices, 2 by their record"
                      for s in got.get("sites", [])),
              "second run: the summary counts every device, by its record", got)
        code, run = ansible.playbook(all_live, PLAYBOOK, *rollout("forced"), "-e",
                                     "vennic_force=true")
        check(code == 0 and all(r.get("changed") for r in
                                task_results(run, "Update the devices").values()),
              "force: changed", (code, run["output"]))
        for site in SITES:
            image_arrived("force", site)
        check(os.path.exists(os.path.join(reports, "first", "site1.json"))
              and os.path.exists(os.path.join(reports, "forced", "site1.json")),
              "both roll-outs' records are kept", os.listdir(reports))
        for site in ("site1", OVER_SSH):
            site_runs = sorted(os.listdir(os.path.join(reports, "forced", site)))
            at_site = sorted(os.listdir(os.path.join(site_folder(site), "reports")))
            check(len(site_runs) >= 2 and site_runs == at_site,
                  "every run of %s is kept at the site and fetched" % site, (site_runs, at_site))

        # A second pass over the report of a run that updated every device sends nothing
        # (vennic-cli: "Every device of ... was updated"): the site is updated, its devices by
        # their record, never a site that failed for want of a device in its report.
        clear_devices()
        code, run = ansible.playbook(
            inventory("retry", dict(live, site1=[]),
                      site_vars={"site1": {"vennic_retry_failed": whole_success}}),
            PLAYBOOK, *rollout("retried"), "--limit", "site1")
        got = summary("retried")
        site1 = {s["site"]: s for s in got.get("sites", [])}.get("site1", {})
        check(code == 0 and site1.get("status") == "updated"
              and site1.get("updated") == live["site1"] and got.get("devices_updated") == 2
              and site1.get("message") == "2 of 2 devices, 2 by their record",
              "second pass over a whole success: the site is updated, by its record",
              (code, got, run["output"]))
        nothing_sent("second pass over a whole success")

        # 4. A dead device in the second site: the roll-out stops there.
        clear_devices()
        shutil.rmtree(site_folder("site3"))
        with_dead = dict(live, site2=[live["site2"][0], dead, live["site2"][1]])
        code, run = ansible.playbook(inventory("dead", with_dead), PLAYBOOK, *rollout("dead"),
                                     "-e", "vennic_force=true")
        check(code == 2, "dead device: the playbook fails", (code, run["stats"], run["output"]))
        results = task_results(run, "Update the devices")
        check(
            sorted(results) == ["site1", "site2"],
            "dead device: the third site is not run",
            sorted(results),
        )
        site2 = results.get("site2", {})
        check(
            site2.get("status") == "failed"
            and site2.get("not_updated") == [dead]
            and site2.get("updated") == live["site2"],
            "dead device: the second site names it",
            site2,
        )
        image_arrived("dead device", "site1")
        image_arrived("dead device", "site2")
        check(
            all(s.received() == [] for s in servers["site3"]),
            "dead device: nothing reaches the third site's devices",
        )
        check(not os.path.exists(site_folder("site3")), "dead device: the third site untouched")
        try:
            check(silent.recv(2048)[:2] == b"\x00\x02", "dead device: it got a write request")
        except BlockingIOError:
            check(False, "dead device: it got a write request")
        got = summary("dead")
        sites = {s["site"]: s for s in got.get("sites", [])}
        check(
            got.get("updated_sites") == ["site1"]
            and got.get("failed_sites") == ["site2"]
            and got.get("not_reached") == ["site3"],
            "dead device: the summary's sites",
            got,
        )
        check(
            [(d["address"], d["result"]) for d in sites.get("site2", {}).get("not_updated", [])]
            == [(dead, "timed-out")],
            "dead device: the summary names it",
            got,
        )
        check(
            sites.get("site2", {}).get("updated") == live["site2"]
            and got.get("devices_updated") == 4
            and got.get("devices_not_updated") == 1,
            "dead device: the summary's counts",
            got,
        )
        check(
            not os.path.exists(os.path.join(reports, "dead", "site3.json")),
            "dead device: no report from the third site",
        )

        while True:
            try:
                silent.recv(2048)
            except BlockingIOError:
                break

        # The failed site resumed alone (--limit), its dead address corrected: its live
        # devices hold the image by their record and only the corrected one is sent it; the
        # summary counts every device of the site, keeps the first site and names the third as
        # not reached.
        clear_devices()
        with_corrected = dict(live, site2=[live["site2"][0], corrected.address, live["site2"][1]])
        code, run = ansible.playbook(inventory("corrected", with_corrected), PLAYBOOK,
                                     *rollout("dead"), "--limit", "site2")
        got = summary("dead")
        site2 = {s["site"]: s for s in got.get("sites", [])}.get("site2", {})
        check(
            code == 0
            and [(s["site"], s["status"]) for s in got.get("sites", [])]
            == [("site1", "updated"), ("site2", "updated"), ("site3", "not-reached")]
            and got.get("not_reached") == ["site3"],
            "--limit: the summary keeps the other sites",
            (code, got, run["output"]),
        )
        check(
            sorted(site2.get("updated", [])) == sorted(with_corrected["site2"])
            and site2.get("message") == "3 of 3 devices, 2 by their record"
            and got.get("devices_updated") == 5 and got.get("devices_not_updated") == 0,
            "--limit: the summary counts every device of the resumed site",
            got,
        )
        nothing_sent("--limit, by record")
        check(corrected.received() == [SIGNATURE],
              "--limit: the corrected device is sent the image", corrected.received())

        # 5. A site where vennic-cli cannot run writes no report: the summary still tells it
        #    from a site never reached.
        clear_devices()
        missing = os.path.join(top, "no-such-vennic-cli")
        code, run = ansible.playbook(
            inventory("no-cli", live, site_vars={"site2": {"vennic_cli": missing}}), PLAYBOOK,
            *rollout("no-cli"), "-e", "vennic_force=true"
        )
        check(code == 2, "no vennic-cli: the playbook fails", (code, run["stats"], run["output"]))
        got = summary("no-cli")
        sites = {s["site"]: s for s in got.get("sites", [])}
        check(
            [(s["site"], s["status"]) for s in got.get("sites", [])]
            == [("site1", "updated"), ("site2", "failed"), ("site3", "not-reached")],
            "no vennic-cli: the summary's sites",
            got,
        )
        check(
            sites.get("site2", {}).get("message")
            == "vennic-cli is not an executable file at " + missing,
            "no vennic-cli: the summary says why",
            got,
        )
        nothing_reaches = [s.received() for site in ("site2", "site3") for s in servers[site]]
        check(nothing_reaches == [[]] * 4, "no vennic-cli: nothing sent after the first site")

        # 6. ansible-playbook stopped while a site uploads to a device that never answers (and
        #    would be tried for minutes): the upload stops within seconds, the site's report
        #    records the device as interrupted, and the roll-out resumed fetches that record.
        #    SIGTERM to ansible-playbook alone, or Ctrl-C or a hang-up as a terminal sends them
        #    (SIGINT, SIGHUP to the process group); locally, and over ssh without pipelining
        #    (the module on a terminal of the ssh session) and with it (on pipes).
        def drain_silent():
            while True:
                try:
                    silent.recv(2048)
                except BlockingIOError:
                    return

        def interrupted_records(folder):
            found = []
            names = os.listdir(folder) if os.path.isdir(folder) else []
            for name in sorted(n for n in names if n.endswith(".json")):
                with open(os.path.join(folder, name), encoding="utf-8") as f:
                    devices = json.load(f).get("devices", [])
                if (dead, "interrupted") in [(d["address"], d["result"]) for d in devices]:
                    found.append(name)
            return found

        def interrupt_with(process, how):
            if how == "Ctrl-C":
                os.killpg(process.pid, signal.SIGINT)
            elif how == "hang-up":
                # The terminal closed: the module, which does not catch it, ends at once.
                os.killpg(process.pid, signal.SIGHUP)
            else:
                process.send_signal(signal.SIGTERM)

        patient = {"vennic_timeout_ms": 500, "vennic_retries": 400, "vennic_retransmit": "fixed"}
        interruptions = [
            ("site1", "SIGTERM", []),
            ("site1", "Ctrl-C", []),
            ("site1", "hang-up", []),
            (OVER_SSH, "SIGTERM", []),
            (OVER_SSH, "Ctrl-C", []),
            (OVER_SSH, "SIGTERM", ["-e", "ansible_pipelining=true"]),
        ]
        for site, how, extra in interruptions:
            what = "interrupted (%s, %s%s)" % (site, how, " " + " ".join(extra) if extra else "")
            clear_devices()
            drain_silent()
            site_reports = os.path.join(site_folder(site), "reports")
            before = interrupted_records(site_reports)
            files_before = os.listdir(site_reports) if os.path.isdir(site_reports) else []
            process = ansible.start(
                inventory("interrupted", dict(live, **{site: [live[site][0], dead]}),
                          site_vars={site: patient}),
                PLAYBOOK, *rollout("interrupted"), "--limit", site, "-e", "vennic_force=true",
                *extra)
            ready = select.select([silent], [], [], 120)[0]
            check(ready, what + ": the silent device is being tried")
            interrupt_with(process, how)
            signalled = time.monotonic()
            try:
                process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                check(False, what + ": ansible-playbook ends")
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
            for _ in range(300):  # 15 seconds
                if not uploading_to(dead):
                    break
                time.sleep(0.05)
            left = uploading_to(dead)
            check(left == [], what + ": vennic-cli ends with ansible-playbook", left)
            if not left:
                print("%s: vennic-cli ended %.2f s after the signal"
                      % (what, time.monotonic() - signalled))
            for pid in left:  # not to leave an upload running past the test
                os.kill(pid, signal.SIGTERM)
            drain_silent()
            time.sleep(1.5)  # three times vennic-cli's wait for an answer
            try:
                silent.recv(2048)
                check(False, what + ": nothing more reaches the silent device")
            except BlockingIOError:
                pass
            added = [n for n in interrupted_records(site_reports) if n not in before]
            check(len(added) == 1, what + ": the site's report says so", added)
            files = [n for n in os.listdir(site_reports) if n not in files_before]
            check([n for n in files if n.endswith(".json")] == files,
                  what + ": no temporary file left at the site", files)
        check(not os.path.exists(os.path.join(reports, "interrupted", "site1.json"))
              and not os.path.exists(os.path.join(reports, "interrupted", OVER_SSH + ".json")),
              "interrupted: the controller fetched no site's latest report")
        code, run = ansible.playbook(all_live, PLAYBOOK, *rollout("interrupted"))
        check(code == 0, "interrupted: the roll-out resumed", (code, run["output"]))
        for site in ("site1", OVER_SSH):
            at_site = interrupted_records(os.path.join(site_folder(site), "reports"))
            fetched = interrupted_records(os.path.join(reports, "interrupted", site))
            check(fetched == at_site and len(at_site) == len(
                [i for i in interruptions if i[0] == site]),
                "interrupted: the resumed roll-out fetches %s's records" % site,
                (fetched, at_site))

        # A missing image, or a site missing its variables: the summary keeps the task's
        # reason, never "not reached".
        for what, site_vars, says in [
            ("missing image", {"vennic_image": missing}, None),
            ("missing variables", {"vennic_model": "", "vennic_devices": []},
             "vennic_devices names no device; vennic_model is not set"),
        ]:
            code, run = ansible.playbook(
                inventory("no-image", live, site_vars={"site1": site_vars}),
                PLAYBOOK, *rollout(what.replace(" ", "-")))
            reason = {s["site"]: s for s in summary(what.replace(" ", "-")).get("sites", [])
                      }.get("site1", {})
            check(code != 0 and reason.get("status") == "failed"
                  and reason.get("message") not in ("no report", None)
                  and (says is None or says in reason.get("message")),
                  what + ": the summary says why", (reason, run["output"]))
        # Variables the role refuses (its meta/argument_specs.yml): the site fails before
        # anything is copied or sent, each mistake named on a line of its own, and the summary
        # keeps the reason.
        clear_devices()
        code, run = ansible.playbook(
            inventory("bad-vars", live, site_vars={
                "site1": {"vennic_jobs": "many", "vennic_retransmit": "sometimes"}}),
            PLAYBOOK, *rollout("bad-vars"))
        reason = {s["site"]: s for s in summary("bad-vars").get("sites", [])}.get("site1", {})
        lines = str(reason.get("message")).splitlines()
        check(code != 0 and reason.get("status") == "failed"
              and [n for n in ("vennic_jobs", "vennic_retransmit")
                   if len([line for line in lines if n in line]) == 1
                   and len([line for line in lines if "vennic_" in line]) == 2]
              == ["vennic_jobs", "vennic_retransmit"],
              "refused variables: each named on a line of its own", (reason, run["output"]))
        nothing_sent("refused variables")

        with open(planted) as f:
            check(f.read() == "the operator's own notes\n", "the planted file survives")
    finally:
        if ssh_server is not None:
            ssh_server.stop()
        for s in [s for site_servers in servers.values() for s in site_servers] + [corrected]:
            if s is not None:
                s.stop()
        silent.close()
        shutil.rmtree(top, ignore_errors=True)
    print("%d check(s) failed" % failures.count if failures.count else "all checks passed")
    return 1 if failures.count else 0


if __name__ == "__main__":
    sys.exit(main())
