#!/usr/bin/env bash
# Makes a throw-away certificate authority and a certificate it signs for the
# balancer, for a deployment that has no certificate of its own yet (or a
# test): FOLDER/ca.pem is what a client verifies against (orvane-cli
# --ca-file, OrvaneConfig::setCAFile), FOLDER/balancer.pem (certificate and
# key) is HAProxy's ORVANE_LB_CERT. The certificate names every NAME given (IP
# addresses and host names; default 127.0.0.1 and localhost) and lasts 30
# days. The keys stay in FOLDER, readable by its owner only.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: make-certificates.sh FOLDER [NAME...]" >&2; exit 2; }
folder=$1
shift
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(127.0.0.1 localhost)

alt=
for name in "${names[@]}"; do
  if [[ "$name" =~ ^[0-9.]+$ || "$name" =~ ^[0-9A-Fa-f:]*:[0-9A-Fa-f:]*$ ]]; then
    alt+="${alt:+,}IP:$name"
  elif [[ "$name" =~ ^[A-Za-z0-9.-]+$ ]]; then
    alt+="${alt:+,}DNS:$name"
  else
    echo "make-certificates: not a host name or address: \"$name\"" >&2
    exit 2
  fi
done

mkdir -p "$folder"
umask 077
cd "$folder"
# openssl's words only when it fails.
quietly() {
  local out
  out=$("$@" 2>&1) || { echo "$out" >&2; return 1; }
}
curve=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
quietly openssl req -x509 "${curve[@]}" -keyout ca.key -out ca.pem -days 30 \
  -subj "/CN=orvane throw-away CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign
quietly openssl req "${curve[@]}" -keyout balancer.key -out balancer.csr -subj "/CN=${names[0]}"
printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$alt" >balancer.ext
quietly openssl x509 -req -in balancer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
  -extfile balancer.ext -out balancer.crt
cat balancer.crt balancer.key >balancer.pem
rm -f balancer.csr balancer.ext balancer.crt balancer.key ca.srl
chmod 644 ca.pem
