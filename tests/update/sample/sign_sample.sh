#!/bin/sh
# Signs the update tests' sample program with two throwaway test publishers made here and kept
# nowhere (the keys live in a temporary folder that goes when the script ends): "ours" signs the
# update and, under another description, the program that stands for the running Nivo.exe; "other"
# carries the same names as ours but its own keys.
# Usage: sign_sample.sh INPUT.exe OURS.exe OURS_PROGRAM.exe OTHER.exe
set -eu
input=$1
ours=$2
ours_program=$3
other=$4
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

# make_publisher NAME: a root and a code-signing publisher below it, both in $work/NAME.*
make_publisher() {
  quiet openssl req -x509 -newkey rsa:2048 -nodes -days 36500 -subj "/CN=Nivo Update Test Root" \
    -config "$work/extensions.cnf" -extensions root -keyout "$work/$1.root.key" -out "$work/$1.root.pem"
  quiet openssl req -newkey rsa:2048 -nodes -subj "/CN=Nivo Update Test Publisher" \
    -config "$work/extensions.cnf" -keyout "$work/$1.key" -out "$work/$1.csr"
  quiet openssl x509 -req -days 36500 -in "$work/$1.csr" -CA "$work/$1.root.pem" \
    -CAkey "$work/$1.root.key" -CAcreateserial -extfile "$work/extensions.cnf" -extensions publisher \
    -out "$work/$1.pem"
  cat "$work/$1.pem" "$work/$1.root.pem" >"$work/$1.chain.pem"
}

# sign PUBLISHER DESCRIPTION OUTPUT
sign() {
  rm -f "$3.part"
  quiet osslsigncode sign -certs "$work/$1.chain.pem" -key "$work/$1.key" -n "$2" -in "$input" -out "$3.part"
  mv "$3.part" "$3"
}

make_publisher ours
make_publisher other
sign ours "Nivo update test" "$ours"
sign ours "Nivo" "$ours_program"
sign other "Nivo update test" "$other"
