#!/usr/bin/env bash
# Succeeds when this machine runs 32-bit x86 programs. Some kernels of our kind have the 32-bit
# emulation switched off ("Exec format error"), so the answer comes from running one: a 96-byte i386
# ELF written here that only exits with code 42 (no 32-bit libraries needed).
set -uo pipefail
# Written into the build folder: a temporary folder may be mounted without the right to execute.
build=$(cd "$(dirname "$0")/.." && pwd)/build
mkdir -p "$build" && probe=$(mktemp "$build/i386-probe.XXXXXX") || exit 1
trap 'rm -f "$probe"' EXIT
{
  # ELF header: 32-bit, little-endian, executable for the 80386, entry 0x08048054, one program header.
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00'
  printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00'
  printf '\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00'
  # One loadable, readable and executable segment: the whole file at 0x08048000.
  printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08'
  printf '\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00'
  # mov eax, 1 (exit); mov ebx, 42; int 0x80
  printf '\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80'
} >"$probe"
chmod +x "$probe"
"$probe" 2>/dev/null
[ $? -eq 42 ]
