#!/usr/bin/env bash
# The main job, step by step: each command is shown, then its output.
set -euo pipefail
bin=${QUVAR_BIN:-build/quvar}
run() { printf '\n\033[1m$ %s\033[0m\n' "$*"; "$@"; }

if [ ! -x "$bin" ]; then
  echo "The quvar program is not built yet; the libraries and their tests are:"
  ls build/*/*_tests 2>/dev/null || true
  exit 0
fi

# A throw-away home directory, so the demo never touches the user's own.
demo_home=$(mktemp -d)
trap 'rm -rf "$demo_home"' EXIT
export QUVAR_HOME="$demo_home/quvar-home"

run "$bin" --version
run "$bin" version
run "$bin" version --json

# Configuration: create, read, change, show.
run "$bin" config path
run "$bin" config init
run "$bin" config get defaults.suite
run "$bin" config set defaults.suite pq3
run "$bin" config show
run "$bin" config show --json
printf '\n\033[1m$ %s\033[0m\n' "$bin config set defaults.suite mte-pq5   # refused"
"$bin" config set defaults.suite mte-pq5 || echo "(exit status $?)"

# A key bundle for Alice in the throw-away home: the private key file (owner-only) and the
# public key file beside it, both secrets wrapped under the passphrase in a file.
keys_dir="$QUVAR_HOME/keys"
printf 'correct horse battery staple\n' > "$demo_home/alice.pass"
run "$bin" keygen --subject alice@example.org --name Alice \
  --passphrase-file "$demo_home/alice.pass" --out-dir "$keys_dir"
run ls -l "$keys_dir"
# The public key file again, after proving the passphrase opens the private key.
run "$bin" pub --key "$keys_dir/alice_example_org.qkey" --passphrase-file "$demo_home/alice.pass"

# A file encrypted to Alice's public key and signed with her key; the container is written
# beside its input.
printf 'Quarterly numbers: 42\n' > "$demo_home/report.txt"
run "$bin" encrypt file --recipient "$keys_dir/alice_example_org.qpub" \
  --input "$demo_home/report.txt" --sign-key "$keys_dir/alice_example_org.qkey" \
  --sign-passphrase-file "$demo_home/alice.pass"
run ls -l "$demo_home/report.txt.quvar"

# The container's header, read without any key, with each field's place in the file.
run "$bin" container inspect --input "$demo_home/report.txt.quvar" --header-map

# Alice opens it with her private key: the sender's signature is checked against her public
# key file, the plaintext written to a new file and compared with the original.
run "$bin" decrypt file --key "$keys_dir/alice_example_org.qkey" \
  --input "$demo_home/report.txt.quvar" --out "$demo_home/report.decrypted.txt" \
  --passphrase-file "$demo_home/alice.pass" --verify-sender "$keys_dir/alice_example_org.qpub" \
  --show-metadata
run cmp "$demo_home/report.txt" "$demo_home/report.decrypted.txt"
echo "The decrypted file is identical to the original."
