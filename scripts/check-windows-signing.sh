#!/usr/bin/env bash
# Checks the signing of the players' package: makes a throwaway code-signing certificate with
# openssl (a root and a code-signing certificate it issued), packages the program signed with
# it (arguments go to scripts/package-windows.sh), and checks that the signature in the package
# chains to that root and to no other.
set -euo pipefail
cd "$(dirname "$0")/.."

pki="$(mktemp -d)"
trap 'rm -rf "$pki"' EXIT
root() { # name
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$1" -keyout "$pki/$1.key" -out "$pki/$1.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
root test-ladder-root
root other-root
openssl req -newkey rsa:2048 -nodes -subj "/CN=Test Ladder" -keyout "$pki/signer.key" -out "$pki/signer.csr" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$pki/signer.ext"
openssl x509 -req -in "$pki/signer.csr" -CA "$pki/test-ladder-root.pem" -CAkey "$pki/test-ladder-root.key" \
  -CAcreateserial -days 2 -extfile "$pki/signer.ext" -out "$pki/signer.pem" 2>/dev/null
export SIGNING_PASSWORD='a password with spaces'
openssl pkcs12 -export -inkey "$pki/signer.key" -in "$pki/signer.pem" -certfile "$pki/test-ladder-root.pem" \
  -passout env:SIGNING_PASSWORD -out "$pki/signer.p12"

SC2V_SIGN_PKCS12="$pki/signer.p12" SC2V_SIGN_PASSWORD="$SIGNING_PASSWORD" bash scripts/package-windows.sh "$@"
bash scripts/check-windows-package.sh --signed-by "$pki/test-ladder-root.pem"
if bash scripts/check-windows-package.sh --signed-by "$pki/other-root.pem" >/dev/null 2>&1; then
  echo "check-windows-signing: the signature chains to a root that did not issue the certificate" >&2
  exit 1
fi
echo "check-windows-signing: the package's program is signed, and its signature chains to the test root alone"
