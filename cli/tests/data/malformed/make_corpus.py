#!/usr/bin/env python3
"""Rebuilds the malformed-file corpus beside this script with a built quvar program.

    cli/tests/data/malformed/make_corpus.py build/quvar

Good files first (two key bundles with tiny Argon2id costs, a container, a signed MTE-PQ5
container, a detached signature, a certificate), then one file per fault, each a copy of a
good one with exactly one thing wrong. MANIFEST lists the command line each is given to and a
fragment its one error line must hold.
"""
import base64
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
Q = os.path.abspath(sys.argv[1])
GOOD = os.path.join(HERE, "good")
BAD = os.path.join(HERE, "bad")


def run(*args, cwd=GOOD, env=None):
    e = {"PATH": "/usr/bin:/bin", "HOME": cwd}
    e.update(env or {})
    subprocess.run([Q, *args], cwd=cwd, env=e, check=True, stdout=subprocess.DEVNULL)


def read(name):
    with open(os.path.join(GOOD, name), "rb") as f:
        return f.read()


def put(name, data):
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(BAD, name), "wb") as f:
        f.write(data)


def record(name):
    return json.loads(read(name))


def dump(obj):
    return json.dumps(obj, indent=2, ensure_ascii=False)


for d in (GOOD, BAD):
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
for who in ("alice", "bob"):
    with open(os.path.join(GOOD, who + ".pass"), "w") as f:
        f.write("pw-" + who + "\n")
    run("keys", "generate", "--subject", who + "@example.org", "--passphrase-file", who + ".pass",
        "--out", who, "--kdf-memory", "8", "--kdf-time", "1", "--kdf-threads", "1",
        "--suite", "mte-pq5" if who == "alice" else "pq5", "--expires-days", "0")
with open(os.path.join(GOOD, "note.txt"), "w") as f:
    f.write("meet at noon\n")
run("encrypt", "file", "-i", "note.txt", "-r", "bob.qpub", "-o", "to-bob.quvar", "--suite", "pq5")
# --armor writes "{out}.asc".
run("encrypt", "file", "-i", "note.txt", "-r", "bob.qpub", "-o", "armored.quvar", "--suite", "pq5",
    "--armor")
run("encrypt", "file", "-i", "note.txt", "-r", "bob.qpub", "-o", "signed-to-bob.quvar",
    "--suite", "pq5", "--sign-key", "alice.qkey", "--sign-passphrase-file", "alice.pass")
run("sign", "-k", "bob.qkey", "-i", "note.txt", "-o", "note.qsig", "--passphrase-file", "bob.pass")
run("sign", "-k", "bob.qkey", "-i", "note.txt", "-o", "armored.qsig", "--passphrase-file",
    "bob.pass", "--armor")
run("cert", "issue", "--issuer-key", "bob.qkey", "--self-signed", "--passphrase-file", "bob.pass",
    "--out", "bob.qcert")
for leftover in os.listdir(GOOD):
    if leftover.startswith(".") or leftover.endswith(".tmp"):
        p = os.path.join(GOOD, leftover)
        shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)

# ---- containers ----
c = read("to-bob.quvar")
put("truncated-header.quvar", c[:100])
put("truncated-payload.quvar", c[:-5])
put("bad-magic.quvar", b"XXXX" + c[4:])
put("tag-flipped.quvar", c[:-1] + bytes([c[-1] ^ 1]))
put("kem-ct-flipped.quvar", c[:200] + bytes([c[200] ^ 1]) + c[201:])
signed = read("signed-to-bob.quvar")
put("trailing-byte.quvar", c + b"\0")
put("signature-cut.quvar", signed[:-10])
a = read("armored.quvar.asc").decode()
put("bad-label.asc", a.replace("QUVAR MESSAGE", "QUVAR \x1b]0;PWNED\x07"))
lines = a.split("\n")
lines[2] = "!" + lines[2][1:]
put("bad-base64.asc", "\n".join(lines))
put("no-end-line.asc", a.split("-----END")[0])

# ---- key files ----
k = record("bob.qkey")
put("truncated.qkey", read("bob.qkey")[:300])
put("type-qpub.qkey", dump(dict(k, type="qpub")))
put("no-kdf.qkey", dump({m: v for m, v in k.items() if m != "kdf"}))
put("huge-time.qkey", dump(dict(k, kdf=dict(k["kdf"], time_cost=4294967295))))
put("huge-memory.qkey", dump(dict(k, kdf=dict(k["kdf"], memory_cost=2097152))))
put("max-memory.qkey", dump(dict(k, kdf=dict(k["kdf"], memory_cost=4294967295))))
put("huge-lanes.qkey", dump(dict(k, kdf=dict(k["kdf"], memory_cost=1048576, parallelism=65))))
blob = base64.b64decode(k["kem_secret_encrypted"]["ciphertext"])
blob = bytes([blob[0] ^ 1]) + blob[1:]
put("garbled-secret.qkey",
    dump(dict(k, kem_secret_encrypted=dict(k["kem_secret_encrypted"],
                                           ciphertext=base64.b64encode(blob).decode()))))
al = record("alice.qkey")
put("swapped.qkey", dump(dict(k, kem_public_key=al["kem_public_key"],
                              sig_public_key=al["sig_public_key"])))

# ---- public key files ----
p = record("bob.qpub")
ap = record("alice.qpub")
put("swapped.qpub", dump(dict(p, kem_public_key=ap["kem_public_key"],
                              sig_public_key=ap["sig_public_key"])))
# Bob's name and fingerprint with Alice's signature key: Alice's signature would pass as Bob's.
put("swapped-sig-only.qpub", dump(dict(p, sig_public_key=ap["sig_public_key"])))
put("type-qkey.qpub", dump(dict(p, type="qkey")))
put("not-json.qpub", "this is not a key\n")
put("kem-not-base64.qpub", dump(dict(p, kem_public_key="@@@@")))
put("kem-short.qpub", dump(dict(p, kem_public_key=base64.b64encode(b"short").decode())))

# ---- tau files ----
t = record("alice.qtau")
put("huge-time.qtau", dump(dict(t, kdf=dict(t["kdf"], time_cost=4294967295))))
put("wrong-suite.qtau", dump(dict(t, suite_id=257)))
put("truncated.qtau", read("alice.qtau")[:150])

# ---- certificates and signatures ----
cert = record("bob.qcert")
put("truncated.qcert", read("bob.qcert")[:200])
put("swapped-key.qcert", dump(dict(cert, subject_public_key=dict(
    cert["subject_public_key"], sig_public_key=ap["sig_public_key"]))))
s = record("note.qsig")
put("truncated.qsig", read("note.qsig")[:80])
put("signature-not-base64.qsig", dump(dict(s, signature="%%%%")))
sa = read("armored.qsig.asc").decode().split("\n")
sa[3] = sa[3][::-1]
put("garbled.qsig.asc", "\n".join(sa))

# ---- configuration ----
put("broken.toml", "[defaults\nsuite = ")
put("wrong-type.toml", "[defaults]\nsuite = 5\n")
print("corpus written")
