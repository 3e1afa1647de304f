#!/bin/sh
# Signs the update tests' sample program with a throwaway test publisher made here and kept nowhere:
# the keys live in a temporary folder that goes when the script ends.
# Usage: sign_sample.sh INPUT.exe OUTPUT.exe
set -eu
input=$1
output=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/extensions.cnf" <<'END'
[req]
distinguished_name = name
[name]
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[publisher]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
END

quiet() { "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -days 36500 -subj "/CN=Nivo Update Test Root" \
  -config "$work/extensions.cnf" -extensions root -keyout "$work/root.key" -out "$work/root.pem"
quiet openssl req -newkey rsa:2048 -nodes -subj "/CN=Nivo Update Test Publisher" \
  -config "$work/extensions.cnf" -keyout "$work/publisher.key" -out "$work/publisher.csr"
quiet openssl x509 -req -days 36500 -in "$work/publisher.csr" -CA "$work/root.pem" -CAkey "$work/root.key" \
  -CAcreateserial -extfile "$work/extensions.cnf" -extensions publisher -out "$work/publisher.pem"
cat "$work/publisher.pem" "$work/root.pem" >"$work/chain.pem"
rm -f "$output.part"
quiet osslsigncode sign -certs "$work/chain.pem" -key "$work/publisher.key" -n "Nivo update test" \
  -in "$input" -out "$output.part"
mv "$output.part" "$output"
