#!/usr/bin/env bash
# Two people, one story: Alice and Bob make key bundles and swap public keys, Alice sends Bob
# an encrypted, signed report and a signed note, and a tampered copy is refused. Each command
# is shown, then its output. Everything happens in a temporary folder (their homes included),
# removed at the end.
set -euo pipefail

bin=${QUVAR_BIN:-build/quvar}
if [ ! -x "$bin" ]; then
  echo "demo: $bin is not built; run 'make demo' from the repository." >&2
  exit 1
fi
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")

if [ -t 1 ]; then
  bold=$'\033[1m' dim=$'\033[2m' cyan=$'\033[36m' green=$'\033[32m' off=$'\033[0m'
else
  bold='' dim='' cyan='' green='' off=''
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir "$root/alice" "$root/bob"

step() { printf '\n%s== %s ==%s\n' "$bold$cyan" "$*" "$off"; }
say() { printf '%s%s%s\n' "$dim" "$*" "$off"; }
good() { printf '%s✓ %s%s\n' "$green" "$*" "$off"; }

# The command line as typed, continued on a new line before an option (with its value)
# that would pass the 80th column.
show() {
  local prompt=$1 line=$1 group
  shift
  local words=("$@") i=0
  while [ $i -lt ${#words[@]} ]; do
    group=${words[i]}
    if [[ $group == --* && $((i + 1)) -lt ${#words[@]} && ${words[i + 1]} != -* ]]; then
      i=$((i + 1))
      group+=" ${words[i]}"
    fi
    if [[ $group == --* && $((${#line} + ${#group} + 3)) -gt 80 ]]; then
      printf '%s \\\n' "$line"
      line="   "
    fi
    line+=" $group"
    i=$((i + 1))
  done
  printf '%s\n' "$line"
}

# run WHO COMMAND...: shows "who$ command" and runs it in that person's folder, with a home
# directory of their own, so nothing of the user's own ~/.quvar is read or written.
run() {
  local who=$1
  shift
  printf '\n%s' "$bold"
  show "$who\$" "$@"
  printf '%s' "$off"
  (
    cd "$root/$who"
    export QUVAR_HOME="$root/$who/.quvar"
    quvar() { "$bin" "$@"; }
    "$@"
  )
}

# Flips the lowest bit of one byte of a file in place.
flip_bit() {
  local file=$1 offset=$2 byte
  byte=$(od -An -tu1 -j "$offset" -N1 "$file" | tr -d ' ')
  printf "\\x$(printf '%02x' $((byte ^ 1)))" |
    dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

# Passphrases come from files (never shown); each person's own.
printf 'alice: correct horse battery staple\n' >"$root/alice/alice.pass"
printf 'bob: tr0ub4dor&3 but longer\n' >"$root/bob/bob.pass"
chmod 600 "$root/alice/alice.pass" "$root/bob/bob.pass"

printf '%squvar: post-quantum encryption between two people, step by step%s\n' "$bold" "$off"
say "Each command runs in that person's own folder; the passphrases are read from files"
say "this demo made (alice.pass, bob.pass) and are never shown."

step "1. Alice and Bob each make a key bundle"
say "A Kyber KEM key pair and a Dilithium signature key pair, bound to an identity: the"
say "private halves wrapped under the passphrase in .qkey, the public halves in .qpub."
run alice quvar keygen --subject alice@example.org --name Alice --passphrase-file alice.pass
run bob quvar keygen --subject bob@example.org --name Bob --passphrase-file bob.pass
run alice ls -l

step "2. They swap public keys and check the fingerprints"
say "A .qpub is no secret: send it any way. Before trusting it, compare its fingerprint"
say "with its owner over another channel (in person, on the phone)."
run bob cp bob_example_org.qpub ../alice/
run alice cp alice_example_org.qpub ../bob/
run alice quvar keys fingerprint bob_example_org.qpub
run bob quvar keys fingerprint bob_example_org.qpub
if [ "$(cd "$root/alice" && "$bin" keys fingerprint bob_example_org.qpub)" = \
  "$(cd "$root/bob" && "$bin" keys fingerprint bob_example_org.qpub)" ]; then
  good "Both see the same fingerprint: the key Alice holds is Bob's."
fi

step "3. Alice encrypts a file for Bob and signs it"
printf 'Quarterly numbers: 42\nNext review: Monday\n' >"$root/alice/report.txt"
run alice cat report.txt
run alice quvar encrypt file --recipient bob_example_org.qpub --input report.txt \
  --sign-key alice_example_org.qkey --sign-passphrase-file alice.pass
run alice cp report.txt.quvar ../bob/

step "4. Anyone can read the container's header, without a key"
run bob quvar container inspect --input report.txt.quvar

step "5. Bob decrypts it and checks Alice's signature"
run bob quvar decrypt file --key bob_example_org.qkey --input report.txt.quvar \
  --out report.txt --passphrase-file bob.pass \
  --verify-sender alice_example_org.qpub --require-signature
run bob cat report.txt
cmp -s "$root/alice/report.txt" "$root/bob/report.txt" &&
  good "Bob's copy is byte for byte the report Alice wrote."

step "6. A detached signature: the file stays readable, the .qsig proves who wrote it"
printf 'Meeting moved to 10:00.\n' >"$root/alice/notes.txt"
run alice quvar sign --key alice_example_org.qkey --input notes.txt --passphrase-file alice.pass
run alice cp notes.txt notes.txt.qsig ../bob/
run bob quvar verify --pub-key alice_example_org.qpub --input notes.txt \
  --signature notes.txt.qsig

step "7. A tampered byte is refused"
# The payload of a PQ5 container starts after the 149-byte header and the 1568-byte Kyber1024
# ciphertext.
run bob cp report.txt.quvar tampered.quvar
flip_bit "$root/bob/tampered.quvar" 1717
say "(the demo flipped one bit of tampered.quvar: the first byte of the encrypted report)"
if run bob quvar decrypt file --key bob_example_org.qkey --input tampered.quvar \
  --out tampered.txt --passphrase-file bob.pass --verify-sender alice_example_org.qpub; then
  echo "demo: the tampered container was accepted" >&2
  exit 1
else
  status=$?
fi
[ ! -e "$root/bob/tampered.txt" ] &&
  good "Refused, as it should be (exit status $status): no plaintext was written."

printf '\n%sDone.%s Every file above was made in a temporary folder, now removed.\n' "$bold" "$off"
echo "Next: 'man quvar' after make install; 'quvar playground' for the web page at http://127.0.0.1:8888/."
