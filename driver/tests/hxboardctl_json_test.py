#!/usr/bin/env python3
"""hxboardctl_json_test.py BIN_DIR: hxboardctl's --json against a private hxboardd.

Each document must parse with Python's json module, carry exactly the documented keys
and say the same as the text columns of the same command."""
import json
import os
import subprocess
import sys
import tempfile
import time

BIN = sys.argv[1]
CONFIG = """
[[board]]
type = 0x0600
family = "main"
bus = 2
device = 11

[[board]]
type = 0x0610
family = "main"
slot = 4

[[board]]
type = 0x0320
family = "second"
bus = 3
device = 9
"""
STATISTICS = ["blocksEncrypted", "blocksDecrypted", "bitsEncrypted", "bitsDecrypted", "keyOps",
              "cryptoErrs", "keyErrs", "unused", "selfTestErrs", "boardStatus"]
STATUS = ["connections", "max_connections", "max_connections_per_user", "sessions", "event_waits", "subscriptions",
          "connection_memory", "shared_regions", "workers"]
INFORMATION = ["path", "InstanceName", "hxKeyOps", "hxKeyErrs", "hxBitsEncrypted", "hxBitsDecrypted",
               "hxBlocksEncrypted", "hxBlocksDecrypted", "hxCryptoErrs", "hxSelfTestErrs", "hxBoardStatus",
               "hxDevName"]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)


def ctl(device_dir, *args):
    run = subprocess.run([os.path.join(BIN, "hxboardctl"), "--device-dir", device_dir, *args],
                         capture_output=True, text=True, timeout=20)
    if run.returncode != 0:
        raise SystemExit(f"hxboardctl {' '.join(args)} exited {run.returncode}: {run.stderr}")
    return run.stdout


def document(device_dir, *args):
    text = ctl(device_dir, *args, "--json")
    try:
        return json.loads(text)
    except json.JSONDecodeError as error:
        raise SystemExit(f"hxboardctl {' '.join(args)} --json is no JSON document ({error}):\n{text}")


def figures(text):
    return [(name, int(value)) for name, value in (line.split(" ") for line in text.splitlines())]


with tempfile.TemporaryDirectory() as work:
    device_dir = os.path.join(work, "dev")
    config = os.path.join(work, "boards.toml")
    with open(config, "w") as out:
        out.write(CONFIG)
    # Also in the environment: wmi set finds its instance through HX_DEVICE_DIR alone.
    os.environ["HX_DEVICE_DIR"] = device_dir
    daemon = subprocess.Popen([os.path.join(BIN, "hxboardd"), "--foreground", "--config", config,
                               "--device-dir", device_dir, "--system-dir", os.path.join(work, "system")],
                              stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if os.path.exists(os.path.join(device_dir, "HXD6W2K")):
                break
            time.sleep(0.05)
        else:
            raise SystemExit("hxboardd made no device sockets")

        # A failed board, and counters up to the top of their 32 bits.
        ctl(device_dir, "wmi", "set", "HXD6W2K2", "hxKeyOps=4294967295", "hxBoardStatus=1", "hxKeyErrs=7")

        listed = document(device_dir, "list")
        check(list(listed) == ["boards"], f"list: keys {list(listed)}")
        boards = listed["boards"]
        check([list(b) for b in boards] == [["board", "family", "number", "model", "location", "state"]] * 3,
              f"list: board keys {[list(b) for b in boards]}")
        columns = [line.split("\t") for line in ctl(device_dir, "list").splitlines()]
        check([[b["board"], b["model"], b["location"], b["state"]] for b in boards] == columns,
              f"list: {boards} against the columns {columns}")
        check([(b["family"], b["number"]) for b in boards] == [("main", 1), ("main", 2), ("second", 1)],
              f"list: families and numbers {boards}")
        check(boards[1]["state"] == "failed" and boards[0]["state"] == "healthy", f"list: states {boards}")

        for board, key_ops in (("2", 4294967295), ("total", 4294967295), ("second:1", 0)):
            stats = document(device_dir, "stats", board)
            check(list(stats) == ["board", "statistics"] and stats["board"] == board, f"stats {board}: {stats}")
            check(list(stats["statistics"]) == STATISTICS, f"stats {board}: keys {list(stats['statistics'])}")
            check(list(stats["statistics"].items()) == figures(ctl(device_dir, "stats", board)),
                  f"stats {board}: {stats} against the text")
            check(stats["statistics"]["keyOps"] == key_ops, f"stats {board}: keyOps {stats['statistics']['keyOps']}")

        status = document(device_dir, "status")
        check(list(status) == STATUS, f"status: keys {list(status)}")
        check(all(isinstance(v, int) for v in status.values()) and status["connections"] >= 1,
              f"status: {status}")

        instances = document(device_dir, "wmi", "get")["instances"]
        check([list(i) for i in instances] == [INFORMATION] * 3, f"wmi get: keys {[list(i) for i in instances]}")
        check([i["InstanceName"] for i in instances] == ["HXD6W2K1", "HXD6W2K2", "HXD3W2K1"],
              f"wmi get: instances {instances}")
        second = instances[1]
        check(second["path"] == 'HelixorDeviceInformation.InstanceName="HXD6W2K2"', f"wmi get: path {second}")
        check((second["hxKeyOps"], second["hxKeyErrs"], second["hxBoardStatus"]) == (4294967295, 7, 1),
              f"wmi get: counters {second}")
        check("slot 4" in second["hxDevName"], f"wmi get: name {second}")
        check(all(isinstance(i[k], int) for i in instances for k in INFORMATION[2:-1]), f"wmi get: types {instances}")
        # The same instance lines as the text command, field by field.
        texts = ctl(device_dir, "wmi", "get").splitlines()
        check(all(f"hxDevName={i['hxDevName']}" in t and f"hxKeyOps={i['hxKeyOps']}\t" in t
                  for i, t in zip(instances, texts)), f"wmi get: {instances} against {texts}")

        # A refused command prints nothing on stdout.
        refused = subprocess.run([os.path.join(BIN, "hxboardctl"), "--device-dir", device_dir, "stats", "9", "--json"],
                                 capture_output=True, text=True, timeout=20)
        check(refused.returncode != 0 and refused.stdout == "", f"stats 9 --json: {refused}")
    finally:
        daemon.terminate()
        daemon.wait(timeout=20)

if failures:
    sys.exit(f"{len(failures)} checks failed")
print("hxboardctl --json: all checks passed")
