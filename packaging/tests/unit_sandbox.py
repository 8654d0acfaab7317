#!/usr/bin/env python3
"""unit_sandbox.py UNIT IDS -- PROGRAM [ARG...]: runs PROGRAM as far as a test can
confine it without systemd the way the service UNIT confines its own program, so that
a package test sees the packaged program start and serve under its unit's settings.

From the unit's [Service] section it takes:
  User=, Group=, SupplementaryGroups=  as numeric ids from IDS ("helixor=64001,..."):
                                       the test needs no users of the machine
  UMask=
  SystemCallFilter=, SystemCallErrorNumber=
                                       the allowed system calls (systemd's groups,
                                       expanded by systemd-analyze syscall-filter);
                                       any other fails with the error number
  SystemCallArchitectures=native       other ABIs' system calls kill the process
  RestrictAddressFamilies=             socket() of another family: EAFNOSUPPORT
  MemoryDenyWriteExecute=yes           writable and executable mappings, and making
                                       memory executable later: EPERM
  NoNewPrivileges=, CapabilityBoundingSet=
                                       no new privileges, no capabilities left
  PrivateNetwork=yes                   the caller runs it under `unshare --net`
                                       (printed by --needs-network-namespace)

The file-system settings (ProtectSystem= and the like) are not reproduced: the
programs run from the test's unpacked copy. Filters are loaded through libseccomp
(Debian's libseccomp2, which systemd itself uses)."""
import ctypes
import ctypes.util
import errno
import os
import subprocess
import sys

SCMP_ACT_ALLOW = 0x7FFF0000
SCMP_CMP_EQ = 4
SCMP_CMP_GE = 5
SCMP_CMP_MASKED_EQ = 7
PROT_WRITE, PROT_EXEC = 0x2, 0x4
SHM_EXEC = 0o100000
AF_MAX = 46  # one past the highest address family Linux knows
FAMILIES = {"AF_UNIX": 1, "AF_LOCAL": 1, "AF_INET": 2, "AF_INET6": 10, "AF_NETLINK": 16, "AF_PACKET": 17}


def act_errno(number):
    return 0x00050000 | (number & 0xFFFF)


class ArgCmp(ctypes.Structure):
    _fields_ = [("arg", ctypes.c_uint), ("op", ctypes.c_int), ("datum_a", ctypes.c_uint64),
                ("datum_b", ctypes.c_uint64)]


def service_settings(unit):
    """The [Service] section's settings: name -> list of values in file order."""
    settings, section = {}, None
    with open(unit) as lines:
        for line in lines:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                section = line
                continue
            if section == "[Service]" and "=" in line:
                name, value = line.split("=", 1)
                settings.setdefault(name, []).append(value)
    return settings


def last(settings, name, default=None):
    return settings.get(name, [default])[-1]


def expand(names, seen=None):
    """System call names, with systemd's @groups expanded (recursively)."""
    seen = set() if seen is None else seen
    calls = set()
    for name in names:
        if not name.startswith("@"):
            calls.add(name)
            continue
        if name in seen:
            continue
        seen.add(name)
        listing = subprocess.run(["systemd-analyze", "syscall-filter", name], capture_output=True, text=True,
                                 check=True).stdout.splitlines()
        members = [entry.strip() for entry in listing[1:] if entry.strip() and not entry.strip().startswith("#")]
        calls |= expand(members, seen)
    return calls


def allowed_calls(settings):
    """The system calls that SystemCallFilter= lines allow (None: no filter). The first
    line is an allow list; later lines add to it, or take from it with ~."""
    lines = settings.get("SystemCallFilter", [])
    if not lines:
        return None
    if lines[0].startswith("~"):
        raise SystemExit("unit_sandbox: a SystemCallFilter= that begins with a deny list is not supported")
    allowed = set()
    for value in lines:
        names = expand(value.lstrip("~").split())
        allowed = allowed - names if value.startswith("~") else allowed | names
    return allowed


class Filter:
    def __init__(self, seccomp, default):
        self.seccomp = seccomp
        self.context = seccomp.seccomp_init(default)
        if not self.context:
            raise SystemExit("unit_sandbox: seccomp_init failed")

    def add(self, action, call, *comparisons):
        number = self.seccomp.seccomp_syscall_resolve_name(call.encode())
        if number < 0:
            return  # not a system call of this architecture
        array = (ArgCmp * max(1, len(comparisons)))(*comparisons)
        result = self.seccomp.seccomp_rule_add_array(self.context, ctypes.c_uint32(action), number,
                                                     len(comparisons), array)
        if result != 0:
            raise SystemExit(f"unit_sandbox: a rule for {call} failed: {os.strerror(-result)}")

    def load(self):
        result = self.seccomp.seccomp_load(self.context)
        if result != 0:
            raise SystemExit(f"unit_sandbox: loading the filter failed: {os.strerror(-result)}")


def main():
    if len(sys.argv) >= 3 and sys.argv[2] == "--needs-network-namespace":
        print("yes" if last(service_settings(sys.argv[1]), "PrivateNetwork", "no") == "yes" else "no")
        return
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        raise SystemExit(__doc__)
    unit, ids, command = sys.argv[1], sys.argv[2], sys.argv[4:]
    settings = service_settings(unit)
    id_of = {name: int(number) for name, number in (pair.split("=") for pair in ids.split(","))}

    def ident(name):
        if name not in id_of:
            raise SystemExit(f"unit_sandbox: no id given for {name} ({unit})")
        return id_of[name]

    seccomp = ctypes.CDLL(ctypes.util.find_library("seccomp") or "libseccomp.so.2", use_errno=True)
    seccomp.seccomp_init.restype = ctypes.c_void_p
    seccomp.seccomp_init.argtypes = [ctypes.c_uint32]
    seccomp.seccomp_rule_add_array.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int, ctypes.c_uint,
                                               ctypes.POINTER(ArgCmp)]
    seccomp.seccomp_load.argtypes = [ctypes.c_void_p]
    seccomp.seccomp_syscall_resolve_name.argtypes = [ctypes.c_char_p]

    calls = allowed_calls(settings)
    # The identity first, while the test's root may still change it.
    user, group = last(settings, "User"), last(settings, "Group")
    if user is None or last(settings, "CapabilityBoundingSet", "x") != "":
        raise SystemExit(f"unit_sandbox: {unit} runs as root or keeps capabilities; this sandbox is for neither")
    groups = [ident(name) for value in settings.get("SupplementaryGroups", []) for name in value.split()]
    gid = ident(group or user)
    os.setgroups(groups)
    os.setresgid(gid, gid, gid)
    os.setresuid(ident(user), ident(user), ident(user))
    os.umask(int(last(settings, "UMask", "0022"), 8))

    # The filters: the kernel applies every loaded filter and the strictest answer wins.
    # The allow list comes last, so that loading the others needs none of its calls.
    restrictions = Filter(seccomp, SCMP_ACT_ALLOW)
    families = last(settings, "RestrictAddressFamilies")
    if families:
        kept = {FAMILIES[name] for name in families.split()}
        for family in range(AF_MAX):
            if family not in kept:
                restrictions.add(act_errno(errno.EAFNOSUPPORT), "socket", ArgCmp(0, SCMP_CMP_EQ, family, 0))
        restrictions.add(act_errno(errno.EAFNOSUPPORT), "socket", ArgCmp(0, SCMP_CMP_GE, AF_MAX, 0))
    if last(settings, "MemoryDenyWriteExecute", "no") == "yes":
        write_exec = PROT_WRITE | PROT_EXEC
        restrictions.add(act_errno(errno.EPERM), "mmap", ArgCmp(2, SCMP_CMP_MASKED_EQ, write_exec, write_exec))
        for call in ("mprotect", "pkey_mprotect"):
            restrictions.add(act_errno(errno.EPERM), call, ArgCmp(2, SCMP_CMP_MASKED_EQ, PROT_EXEC, PROT_EXEC))
        restrictions.add(act_errno(errno.EPERM), "shmat", ArgCmp(2, SCMP_CMP_MASKED_EQ, SHM_EXEC, SHM_EXEC))
    restrictions.load()  # also sets no_new_privs, as NoNewPrivileges=yes does
    if calls is not None:
        number = getattr(errno, last(settings, "SystemCallErrorNumber", "EPERM"))
        allow = Filter(seccomp, act_errno(number))
        for call in sorted(calls):
            allow.add(SCMP_ACT_ALLOW, call)
        allow.load()

    os.execv(command[0], command)


if __name__ == "__main__":
    main()
