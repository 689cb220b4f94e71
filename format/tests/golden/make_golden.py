#!/usr/bin/env python3
"""Writes the golden record files with Python's own JSON writer, independent of the C++ code.

Python's json.dumps(indent=2, ensure_ascii=False) lays text out exactly as quvar's record
writers must: two-space indentation, ", " free separators, short escapes for \\b \\t \\n \\f \\r,
\\u00xx for other control characters, everything else unchanged, no final line break.
Run from this folder: python3 make_golden.py
"""
import json

FP_A = "0f" * 32
FP_B = "a1b2c3d4" * 8
ODD = "Zo\u00eb \"Q\" \\ a/b \u2713\ttab\nline\u0001\u001f\x7f\b\f\r"

kdf = {"algorithm": "argon2id", "memory_cost": 65536, "time_cost": 3, "parallelism": 4,
       "salt": "c2FsdHNhbHRzYWx0c2FsdA==", "version": 19}
kem_blob = {"algorithm": "aes-256-gcm", "nonce": "bm9uY2Vub25jZTEy",
            "ciphertext": "a2VtLXNlY3JldC1jaXBoZXJ0ZXh0", "tag_included": True}
sig_blob = {"algorithm": "aes-256-gcm", "nonce": "MTIzNDU2Nzg5MDEy",
            "ciphertext": "c2lnLXNlY3JldA==", "tag_included": True}

qkey_full = {
    "type": "qkey", "version": "1.0", "suite_id": 257, "suite_name": "PQ5",
    "subject": "alice@example.org", "display_name": ODD, "organization": "Acme",
    "key_id": "3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e", "fingerprint": FP_A,
    "kdf": kdf, "kem_secret_encrypted": kem_blob, "sig_secret_encrypted": sig_blob,
    "kem_public_key": "S0VNUFVC", "sig_public_key": "U0lHUFVC",
    "key_usage": ["encrypt", "decrypt", "sign", "verify"],
    "export_policy": "non_exportable", "hardware_bound": False,
    "created_at": "2026-01-02T03:04:05Z", "expires_at": "2027-01-02T03:04:05Z",
}
qkey_minimal = {k: v for k, v in qkey_full.items()
                if k not in ("display_name", "organization", "expires_at")}
qkey_minimal.update({"suite_id": 256, "suite_name": "PQ3", "key_usage": [],
                     "export_policy": "hardware_bound", "hardware_bound": True})

qpub_full = {
    "type": "qpub", "version": "1.0", "suite_id": 258, "suite_name": "PQ5-SLH",
    "subject": "bob@example.org", "display_name": "Bob", "organization": "",
    "key_id": "00000000-0000-4000-8000-000000000000", "fingerprint": FP_B,
    "kem_public_key": "S0VN", "sig_public_key": "U0lH", "key_usage": ["sign", "verify"],
    "policy_hash": "policy", "created_at": "2026-01-02T03:04:05Z",
    "expires_at": "2026-12-31T23:59:59Z",
}
qpub_minimal = {k: v for k, v in qpub_full.items()
                if k not in ("display_name", "organization", "policy_hash", "expires_at")}

qcert = {
    "type": "qcert", "version": "1.0", "serial": "0123456789abcdef",
    "issuer": "ca:root", "subject": "bob@example.org", "suite_id": 257, "suite_name": "PQ5",
    "subject_public_key": qpub_minimal,
    "validity": {"not_before": "2026-01-02T03:04:05Z", "not_after": "2027-01-02T03:04:05Z"},
    "key_usage": ["encrypt", "verify"], "certificate_fingerprint": FP_A,
    "issuer_signature": "U0lHTkFUVVJF", "signature_algorithm": "ML-DSA-87",
    "self_signed": False,
}

tau_blob = {"algorithm": "aes-256-gcm", "nonce": "dGF1bm9uY2UxMjM0",
            "ciphertext": "dGF1LXNlY3JldA==", "tag_included": True}
qtau_full = {
    "type": "qtau", "version": "1.0", "suite_id": 512, "suite_name": "MTE-PQ5",
    "key_fingerprint": FP_B, "section_count": 8, "policy_label": "default",
    "created_at": "2026-01-02T03:04:05Z", "expires_at": "2026-06-01T00:00:00Z",
    "kdf": kdf, "tau_encrypted": tau_blob,
}
qtau_minimal = {k: v for k, v in qtau_full.items() if k != "expires_at"}
qtau_minimal.update({"section_count": 255, "policy_label": "high-assurance"})

qsig_context = {
    "type": "qsig", "version": "1.0", "suite_id": 256, "suite_name": "PQ3",
    "algorithm": "ML-DSA-65", "signer_fingerprint": FP_A, "created_at": "2026-01-02T03:04:05Z",
    "context": "release 1.2 \u00e9", "signature": "c2lnbmF0dXJl",
}
qsig_plain = {k: v for k, v in qsig_context.items() if k != "context"}

files = {
    "qkey_full.json": qkey_full, "qkey_minimal.json": qkey_minimal,
    "qpub_full.json": qpub_full, "qpub_minimal.json": qpub_minimal,
    "qcert.json": qcert, "qtau_full.json": qtau_full, "qtau_minimal.json": qtau_minimal,
    "qsig_context.json": qsig_context, "qsig_plain.json": qsig_plain,
}
for name, obj in files.items():
    with open(name, "w", encoding="utf-8", newline="") as f:
        f.write(json.dumps(obj, indent=2, ensure_ascii=False))

secret = {"decoding_seed": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", "policy_id": 2}
with open("tau_secret.json", "w", encoding="utf-8", newline="") as f:
    f.write(json.dumps(secret, separators=(",", ":"), ensure_ascii=False))
