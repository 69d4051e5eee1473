# shellcheck shell=bash
# Sourced by scripts/release.sh and dist/apt_repository.sh: signing with an
# OpenPGP key of the caller's GNUPGHOME. Every signature carries one time,
# SOURCE_DATE_EPOCH, or the key's last change where that is later (a
# signature older than its key does not verify), so that the same files
# signed again by gpg-agent give the same bytes.

# Sets OPENPGP_KEY to the fingerprint of the one key that KEYID names and
# OPENPGP_TIME, and signs a line with it once, so that a key that cannot
# sign (no secret part, expired, revoked, its passphrase refused) shows
# before anything is built. Otherwise one line on standard error naming it
# and status 2.
openpgp_key() {
  local id=$1 me=${OPENPGP_NAME:-openpgp} listing count time t
  listing=$(gpg --batch --with-colons --fixed-list-mode --list-secret-keys -- "$id" 2>/dev/null) ||
    listing=
  count=$(grep -c '^sec:' <<<"$listing" || true)
  if [ "$count" -eq 0 ]; then
    echo "$me: no secret OpenPGP key \"$id\" in ${GNUPGHOME:-~/.gnupg} (gpg --list-secret-keys lists them)" >&2
    return 2
  elif [ "$count" -gt 1 ]; then
    echo "$me: \"$id\" names $count secret OpenPGP keys: give the fingerprint of one" >&2
    return 2
  fi
  OPENPGP_KEY=$(awk -F: '/^fpr:/ { print $10; exit }' <<<"$listing")
  # The key, its subkeys and its user IDs' self-signatures: the latest.
  time=${SOURCE_DATE_EPOCH:-0}
  for t in $(gpg --batch --with-colons --fixed-list-mode --list-keys -- "$OPENPGP_KEY" |
    awk -F: '/^(pub|sub|uid):/ { print $6 }'); do
    [ -z "$t" ] || [ "$t" -le "$time" ] || time=$t
  done
  OPENPGP_TIME=$time
  if ! echo "signing test" | openpgp_sign clear - /dev/null 2>/dev/null; then
    echo "$me: the OpenPGP key $OPENPGP_KEY cannot sign (expired, revoked, no secret signing key, or its passphrase was not given)" >&2
    return 2
  fi
}

# openpgp_sign armor|clear IN OUT: an armoured detached signature of IN, or
# IN clear-signed (apt's InRelease), into OUT, by OPENPGP_KEY at OPENPGP_TIME.
openpgp_sign() {
  local how=--detach-sign
  [ "$1" = armor ] || how=--clearsign
  gpg --batch --yes --quiet --local-user "$OPENPGP_KEY" --faked-system-time "$OPENPGP_TIME!" \
    --digest-algo SHA512 --armor "$how" --output "$3" -- "$2" 2>&1 |
    { grep -v -F 'faked system time' >&2 || true; }
  return "${PIPESTATUS[0]}"
}
