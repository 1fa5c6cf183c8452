#!/usr/bin/env bash
# Makes a local test certificate authority and a server certificate it signed,
# for the local launch service. Nothing here is ever committed: the keys are
# made fresh on demand, only for tests and local runs.
#
#   make-test-ca.sh DIR NAME...
#
# DIR receives ca.pem (the authority to trust, e.g. curl --cacert DIR/ca.pem),
# server.pem and server-key.pem (for veltra-launch-service --cert/--key).
# Each NAME becomes a subject alternative name: an IP address when it looks
# like one, a DNS name otherwise. An authority already in DIR is reused; the
# server certificate is issued again for the names given.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 DIR NAME..." >&2
  exit 2
fi
dir=$1
shift
mkdir -p "$dir"
umask 077

if [ ! -s "$dir/ca.pem" ] || [ ! -s "$dir/ca-key.pem" ]; then
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$dir/ca-key.pem" -out "$dir/ca.pem" -days 30 \
    -subj "/CN=Veltra Local Test Authority" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
fi

names=""
for name in "$@"; do
  if [[ $name =~ ^[0-9.]+$ || $name == *:* ]]; then
    names+="${names:+,}IP:$name"
  else
    names+="${names:+,}DNS:$name"
  fi
done

extensions=$(mktemp "$dir/extensions.XXXXXX")
trap 'rm -f "$extensions" "$dir/server.csr"' EXIT
cat >"$extensions" <<END
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$names
END

openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$dir/server-key.pem" -out "$dir/server.csr" -subj "/CN=$1" 2>/dev/null
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca-key.pem" \
  -CAcreateserial -out "$dir/server.pem" -days 30 -extfile "$extensions" 2>/dev/null
chmod 644 "$dir/ca.pem" "$dir/server.pem"
