#!/usr/bin/env bash
# Signs Windows programs in place (Authenticode, SHA-256, osslsigncode) with
# the certificate and key of a PKCS#12 file whose password is in
# RELEASE_P12_PASSWORD (set and empty for a file without one). The password
# reaches osslsigncode and openssl through a pipe or the environment, never
# a command line. The signing time is SOURCE_DATE_EPOCH, or the start of the
# certificate where that is later, so that signing the same file again with
# the same certificate gives the same bytes. No timestamp server is asked.
# Usage: dist/sign_windows.sh --check FILE.p12   only checks that it can sign
#        dist/sign_windows.sh FILE.p12 PROGRAM.exe...
# A certificate that cannot sign is one line on standard error, status 2.
set -euo pipefail
me=${SIGN_WINDOWS_NAME:-sign_windows.sh}

fail() {
  echo "$me: $*" >&2
  exit 2
}

check_only=false
if [ "${1:-}" = --check ]; then
  check_only=true
  shift
fi
[ $# -ge 1 ] || {
  sed -n '9,10s/^# //p' "$0" >&2
  exit 2
}
p12=$1
shift

[ -n "${RELEASE_P12_PASSWORD+set}" ] ||
  fail "$p12: RELEASE_P12_PASSWORD is not set: set it to the file's password (empty for none)"
[ -f "$p12" ] && [ -r "$p12" ] || {
  [ -e "$p12" ] && fail "$p12: cannot open: not a readable file"
  fail "$p12: cannot open: No such file or directory"
}

# The signing certificate, as PEM; openssl's legacy ciphers (RC2, 3DES) for a
# file made by an older tool.
cert_of() {
  openssl pkcs12 -in "$p12" -nokeys -clcerts -passin env:RELEASE_P12_PASSWORD "$@" 2>&1
}
if ! cert=$(cert_of) && ! cert=$(cert_of -legacy); then
  case $cert in
  *"invalid password"* | *"mac verify failure"*) fail "$p12: wrong password (RELEASE_P12_PASSWORD)" ;;
  *) fail "$p12: does not open as a PKCS#12 file (certificate and key, .p12 or .pfx)" ;;
  esac
fi
openssl pkcs12 -in "$p12" -nocerts -nodes -passin env:RELEASE_P12_PASSWORD 2>/dev/null |
  grep -q -e '-----BEGIN .*PRIVATE KEY-----' ||
  openssl pkcs12 -legacy -in "$p12" -nocerts -nodes -passin env:RELEASE_P12_PASSWORD 2>/dev/null |
  grep -q -e '-----BEGIN .*PRIVATE KEY-----' ||
  fail "$p12: holds no private key to sign with"
subject=$(openssl x509 -noout -subject -nameopt RFC2253 <<<"$cert" 2>/dev/null) ||
  fail "$p12: holds no certificate"
subject=${subject#subject=}
openssl x509 -noout -ext extendedKeyUsage <<<"$cert" 2>/dev/null | grep -q -w "Code Signing" ||
  fail "$p12: the certificate \"$subject\" is not for code signing (its extended key usage has no codeSigning)"
# Valid now, not only at the signing time: Windows refuses a signature
# whose certificate has expired (no timestamp server vouches for its time).
day() { date -u -d "$1" +%Y-%m-%d; }
start=$(openssl x509 -noout -startdate <<<"$cert")
start=${start#notBefore=}
end=$(openssl x509 -noout -enddate <<<"$cert")
end=${end#notAfter=}
now=$(date +%s)
[ "$(date -u -d "$start" +%s)" -le "$now" ] ||
  fail "$p12: the certificate \"$subject\" is not valid before $(day "$start") (notBefore)"
openssl x509 -noout -checkend 0 <<<"$cert" >/dev/null ||
  fail "$p12: the certificate \"$subject\" expired on $(day "$end") (notAfter)"
openssl x509 -noout -checkend $((30 * 86400)) <<<"$cert" >/dev/null ||
  echo "$me: warning: the certificate \"$subject\" expires on $(day "$end"), in $((($(date -u -d "$end" +%s) - now) / 86400)) days: renew it before the next release" >&2
$check_only && exit 0

start=$(date -u -d "$start" +%s)
time=${SOURCE_DATE_EPOCH:-$start}
[ "$time" -ge "$start" ] || time=$start

for program in "$@"; do
  rm -f "$program.signed"
  if [ -n "$RELEASE_P12_PASSWORD" ]; then
    # printf is bash's own: the password goes through the pipe only.
    osslsigncode sign -pkcs12 "$p12" -readpass /dev/fd/3 -h sha256 -time "$time" -n s19load \
      -in "$program" -out "$program.signed" 3< <(printf '%s' "$RELEASE_P12_PASSWORD") >/dev/null ||
      fail "$program: osslsigncode could not sign it"
  else
    osslsigncode sign -pkcs12 "$p12" -h sha256 -time "$time" -n s19load \
      -in "$program" -out "$program.signed" </dev/null >/dev/null ||
      fail "$program: osslsigncode could not sign it"
  fi
  chmod --reference="$program" "$program.signed"
  mv "$program.signed" "$program"
done
