#!/bin/sh
# Test certificates in DIR: ca.pem (the trusted CA), other-ca.pem (a CA nobody uses), good/server.pem for
# IP 127.0.0.1 signed by ca, wrongname/server.pem for the name "push.invalid" signed by ca.
set -eu
dir=$1
mkdir -p "$dir/good" "$dir/wrongname"
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 -subj /CN=PushTestCA 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem -days 3650 \
  -subj /CN=OtherCA 2>/dev/null
for name in good wrongname; do
  if [ "$name" = good ]; then san="IP:127.0.0.1"; else san="DNS:push.invalid"; fi
  printf 'subjectAltName=%s\n' "$san" > "$name/ext.cnf"
  openssl req -newkey rsa:2048 -nodes -keyout "$name/server.key" -out "$name/server.csr" -subj /CN=push 2>/dev/null
  openssl x509 -req -in "$name/server.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
    -extfile "$name/ext.cnf" -out "$name/server.pem" 2>/dev/null
done
