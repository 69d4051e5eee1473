# shellcheck shell=bash
# Sourced by scripts/release.sh and dist/apt_repository.sh: signing with an
# OpenPGP key of the caller's GNUPGHOME. Every signature carries one time,
# SOURCE_DATE_EPOCH, or the key's last change where that is later (a
# signature older than its key does not verify), so that the same files
# signed again by gpg-agent give the same bytes.

# Sets OPENPGP_KEY to the fingerprint of the one key that KEYID names,
# OPENPGP_SIGNER to the (sub)key that signs and OPENPGP_TIME, and signs a
# line with it once, so that a key that cannot sign (no secret part,
# expired, revoked, its passphrase refused) shows before anything is built.
# The key and its signing subkey must be valid now, not only at the
# signing time: apt refuses a repository signed by a key that has expired
# since. Otherwise one line on standard error naming it and status 2; one
# line of warning when the key expires within 30 days.
openpgp_key() {
  local id=$1 me=${OPENPGP_NAME:-openpgp} listing count time t now keys why err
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
  keys=$(gpg --batch --with-colons --fixed-list-mode --list-keys -- "$OPENPGP_KEY")
  # The key, its subkeys and its user IDs' self-signatures: the latest.
  time=${SOURCE_DATE_EPOCH:-0}
  for t in $(awk -F: '/^(pub|sub|uid):/ { print $6 }' <<<"$keys"); do
    [ -z "$t" ] || [ "$t" -le "$time" ] || time=$t
  done
  OPENPGP_TIME=$time
  now=$(date +%s)
  day() { date -u -d "@$1" +%Y-%m-%d; }
  # Each key and subkey: kind, validity, expiry, own capabilities, fingerprint.
  # The signing (sub)key is the newest one that can sign now, as gpg
  # would choose it today; it is named with "!" so that gpg takes it at
  # the signing time too.
  OPENPGP_SIGNER='' OPENPGP_EXPIRES=''
  why=
  local newest=-1 kind valid created expires caps fpr
  while IFS=: read -r kind valid created expires caps fpr; do
    if [ "$kind" = pub ]; then
      if [ "$valid" = r ]; then
        echo "$me: the OpenPGP key $OPENPGP_KEY is revoked" >&2
        return 2
      elif [ "$valid" = e ] || { [ -n "$expires" ] && [ "$expires" -le "$now" ]; }; then
        echo "$me: the OpenPGP key $OPENPGP_KEY expired on $(day "$expires"): extend it (gpg --quick-set-expire) or give another" >&2
        return 2
      fi
    fi
    [[ $caps == *s* ]] || continue
    if [ "$valid" = r ]; then
      why="its signing subkey $fpr is revoked"
    elif [ "$valid" = e ] || { [ -n "$expires" ] && [ "$expires" -le "$now" ]; }; then
      why="its signing subkey $fpr expired on $(day "$expires")"
    elif [ "$created" -gt "$newest" ] && grep -q "^fpr:.*:$fpr:" <<<"$listing" &&
      awk -F: -v f="$fpr" '/^(sec|ssb):/ { s = $15 } /^fpr:/ && $10 == f { exit s == "#" }' <<<"$listing"; then
      newest=$created
      OPENPGP_SIGNER=$fpr
      OPENPGP_EXPIRES=$expires
    fi
  done < <(awk -F: '/^(pub|sub):/ { k = $1; v = $2; c = $6; e = $7; p = $12 }
    /^fpr:/ && k != "" { print k ":" v ":" c ":" e ":" p ":" $10; k = "" }' <<<"$keys")
  if [ -z "$OPENPGP_SIGNER" ]; then
    echo "$me: the OpenPGP key $OPENPGP_KEY cannot sign (${why:-no secret signing key})" >&2
    return 2
  fi
  OPENPGP_SIGNER+='!'
  # Into a file of its own: gpg removes its output when it fails, and as
  # root that would be /dev/null.
  local probe status=0
  probe=$(mktemp -d)
  err=$(echo "signing test" | openpgp_sign clear - "$probe/test.asc" 2>&1) || status=$?
  rm -rf "$probe"
  if [ "$status" -ne 0 ]; then
    if [[ $err == *[Pp]inentry* || $err == *"Inappropriate ioctl"* || $err == *"No passphrase"* ||
      $err == *"cancelled"* ]] && [ -z "${GPG_TTY:-}" ]; then
      echo "$me: the OpenPGP key $OPENPGP_KEY has a passphrase that gpg could not ask for: export GPG_TTY=\$(tty) and run again" >&2
    else
      echo "$me: the OpenPGP key $OPENPGP_KEY cannot sign (expired, revoked, no secret signing key, or its passphrase was not given)" >&2
    fi
    return 2
  fi
  # apt refuses the repository once the key or the subkey has expired.
  for t in $(awk -F: '/^pub:/ { print $7; exit }' <<<"$keys"); do
    if [ -z "$OPENPGP_EXPIRES" ] || [ "$t" -lt "$OPENPGP_EXPIRES" ]; then
      OPENPGP_EXPIRES=$t
    fi
  done
  if [ -n "$OPENPGP_EXPIRES" ] && [ "$OPENPGP_EXPIRES" -le $((now + 30 * 86400)) ]; then
    echo "$me: warning: the OpenPGP key $OPENPGP_KEY expires on $(day "$OPENPGP_EXPIRES"), in $(((OPENPGP_EXPIRES - now) / 86400)) days: apt refuses the repository from then on, until the key is extended (gpg --quick-set-expire) and the repository signed again" >&2
  fi
  return 0
}

# openpgp_sign armor|clear IN OUT: an armoured detached signature of IN, or
# IN clear-signed (apt's InRelease), into OUT, by OPENPGP_SIGNER at OPENPGP_TIME.
openpgp_sign() {
  local how=--detach-sign
  [ "$1" = armor ] || how=--clearsign
  gpg --batch --yes --quiet --local-user "${OPENPGP_SIGNER:-$OPENPGP_KEY}" --faked-system-time "$OPENPGP_TIME!" \
    --digest-algo SHA512 --armor "$how" --output "$3" -- "$2" 2>&1 |
    { grep -v -F 'faked system time' >&2 || true; }
  return "${PIPESTATUS[0]}"
}
