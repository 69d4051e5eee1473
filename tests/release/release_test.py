#!/usr/bin/env python3
"""A signed release, as a lab's administrator takes it.

  release_test.py fixture SOURCE_DIR WORK_DIR   scripts/release.sh with both signings
  release_test.py openpgp WORK_DIR              SHA256SUMS.asc and the keyring
  release_test.py apt WORK_DIR                  apt/ through apt, and an upgrade
  release_test.py authenticode WORK_DIR         the Windows programs, and under Wine
  release_test.py errors SOURCE_DIR             what release.sh refuses to sign with

The fixture copies the source into WORK_DIR/"release source", a git
repository of its own with one old commit, makes a throw-away OpenPGP key
(no passphrase, a temporary GNUPGHOME) and a self-signed code-signing
certificate (its password in RELEASE_P12_PASSWORD only), and runs
release.sh --sign-gpg --sign-windows there. It leaves the release in
WORK_DIR/release, the certificate (public part only) in cert.pem, the zip
unpacked in unpacked/, and beside them two apt repositories that
dist/apt_repository.sh makes as release.sh does: next-apt, the release's
packages repacked at a higher version and signed by the same key, and
other-apt, the release's packages signed by another key. The secret keys
and the password go with the fixture's temporary folders.

apt runs with state, cache and sources folders of its own: nothing of the
machine's apt is read or changed.
"""
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

COMMIT_TIME = 1704067200  # 2024-01-01, older than any key or certificate made here
ARCHS = ("amd64", "arm64", "armhf")


def run(*command, check=True, **kw):
    done = subprocess.run([str(c) for c in command], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, **kw)
    if check and done.returncode != 0:
        sys.exit(f"{' '.join(map(str, command))}: status {done.returncode}\n"
                 f"{done.stdout.decode(errors='replace')}")
    return done


def copy_source(source, into):
    """The source's files in a repository of their own, one commit at
    COMMIT_TIME."""
    into.mkdir(parents=True)
    tar = subprocess.Popen(["tar", "-C", source, "--exclude=./build*", "--exclude=./.git",
                            "-c", "."], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-C", into, "-x"], stdin=tar.stdout, check=True)
    if tar.wait() != 0:
        sys.exit("tar of the source failed")
    env = dict(os.environ, GIT_AUTHOR_DATE=f"@{COMMIT_TIME} +0000",
               GIT_COMMITTER_DATE=f"@{COMMIT_TIME} +0000", GIT_AUTHOR_NAME="test",
               GIT_AUTHOR_EMAIL="test@example.org", GIT_COMMITTER_NAME="test",
               GIT_COMMITTER_EMAIL="test@example.org")
    for command in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "release test"]):
        run("git", "-C", into, *command, env=env)


def version_of(source):
    text = (Path(source) / "CMakeLists.txt").read_text()
    return re.search(r"^project\(s19load VERSION ([0-9.]+)", text, re.M).group(1)


class GnuPG:
    """A temporary GNUPGHOME (short: its agent's socket lives there) with
    throw-away keys of no passphrase."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="gpg-")
        os.chmod(self.home, 0o700)
        self.env = dict(os.environ, GNUPGHOME=self.home)

    def gpg(self, *args, check=True, **kw):
        return run("gpg", "--batch", *args, check=check, env=self.env, **kw)

    def forget_passphrases(self):
        run("gpgconf", "--kill", "gpg-agent", env=self.env)

    def new_key(self, uid, expire="1y", usage="sign", made=None):
        """A key made at the time made (now when None) that expires after
        expire; its fingerprint."""
        at = [f"--faked-system-time={made}!"] if made else []
        self.gpg(*at, "--passphrase", "", "--quick-gen-key", uid, "ed25519", usage, expire)
        listing = self.gpg("--with-colons", "--list-secret-keys", uid).stdout.decode()
        return re.search(r"^fpr:+([0-9A-F]{40}):", listing, re.M).group(1)

    def close(self):
        subprocess.run(["gpgconf", "--kill", "all"], env=self.env, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.home, ignore_errors=True)


def make_certificate(folder, name, usage):
    """A self-signed certificate and its key in folder/name.p12, with the
    password of RELEASE_P12_PASSWORD, and its public part as name.pem."""
    key, cert = folder / f"{name}.key", folder / f"{name}.pem"
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
        "-days", "2", "-subj", f"/CN=s19load test {name}", "-addext",
        f"extendedKeyUsage={usage}", "-addext", "keyUsage=digitalSignature")
    run("openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", folder / f"{name}.p12",
        "-passout", "env:RELEASE_P12_PASSWORD")
    key.unlink()
    return folder / f"{name}.p12"


def dated_certificate(folder, name, not_before, not_after):
    """A self-signed code-signing certificate valid from not_before to
    not_after (Unix times) in folder/name.p12, with the password of
    RELEASE_P12_PASSWORD."""
    import datetime
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.hazmat.primitives.serialization import pkcs12
    from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, f"s19load test {name}")])
    when = lambda t: datetime.datetime.fromtimestamp(t, datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(when(not_before)).not_valid_after(when(not_after))
            .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CODE_SIGNING]), False)
            .sign(key, hashes.SHA256()))
    password = os.environ["RELEASE_P12_PASSWORD"].encode()
    data = pkcs12.serialize_key_and_certificates(
        name.encode(), key, cert, None, serialization.BestAvailableEncryption(password))
    (folder / f"{name}.p12").write_bytes(data)
    return folder / f"{name}.p12"


def repack(deb, version, into):
    """deb at another version."""
    with tempfile.TemporaryDirectory() as tmp:
        tree = Path(tmp) / "tree"
        run("dpkg-deb", "-R", deb, tree)
        control = tree / "DEBIAN" / "control"
        control.write_text(re.sub(r"^Version: .*$", f"Version: {version}", control.read_text(),
                                  flags=re.M))
        arch = re.search(r"^Architecture: (\S+)", control.read_text(), re.M).group(1)
        out = into / f"s19load_{version}_{arch}.deb"
        run("dpkg-deb", "--root-owner-group", "-Zxz", "-b", tree, out)
        return out


def fixture(source, work):
    source = Path(source).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    version = version_of(source)
    src = work / "release source"
    copy_source(source, src)
    gnupg = GnuPG()
    private = Path(tempfile.mkdtemp(prefix="p12-"))
    try:
        # Both expire within 30 days: a warning each, and the release made.
        key = gnupg.new_key("s19load test releases <releases@example.org>", expire="1d")
        other = gnupg.new_key("someone else <else@example.org>")
        password = secrets.token_urlsafe(12) + " x"  # a blank, as a person's may have
        env = dict(gnupg.env, RELEASE_P12_PASSWORD=password)
        os.environ["RELEASE_P12_PASSWORD"] = password
        p12 = make_certificate(private, "signing", "codeSigning")
        shutil.copy(private / "signing.pem", work / "cert.pem")
        # An earlier release, whose folder the new one replaces.
        (src / "build-release").mkdir()
        (src / "build-release" / "stale").write_text("earlier\n")
        done = run(src / "scripts" / "release.sh", "--sign-gpg", key, "--sign-windows", p12,
                   env=env, check=False)
        (work / "release.log").write_bytes(done.stdout)
        out = done.stdout.decode(errors="replace")
        if done.returncode != 0:
            sys.exit(f"release.sh: status {done.returncode}\n{out}")
        if password.encode() in done.stdout:
            sys.exit("release.sh printed the certificate's password")
        if b"not signed" in done.stdout:
            sys.exit("release.sh --sign-gpg says apt/ is not signed")
        problems = release_problems(src, version, out)
        if problems:
            sys.exit("\n".join(problems) + f"\n{out}")
        shutil.move(src / "build-release", work / "release")
        (work / "fingerprint").write_text(key + "\n")
        (work / "version").write_text(version + "\n")

        # The next release: the same packages one version on, signed alike.
        parts = version.split(".")
        nxt = ".".join(parts[:-1] + [str(int(parts[-1]) + 1)])
        debs = work / "next-debs"
        debs.mkdir()
        next_debs = [repack(work / "release" / f"s19load_{version}_{a}.deb", nxt, debs)
                     for a in ARCHS]
        repository = src / "dist" / "apt_repository.sh"
        run(repository, "--sign-gpg", key, work / "next-apt", *next_debs,
            env=dict(gnupg.env, SOURCE_DATE_EPOCH=str(COMMIT_TIME + 86400)))
        run(repository, "--sign-gpg", other, work / "other-apt",
            *[work / "release" / f"s19load_{version}_{a}.deb" for a in ARCHS],
            env=dict(gnupg.env, SOURCE_DATE_EPOCH=str(COMMIT_TIME)))
        name = f"s19load-{version}-windows-x64"
        with zipfile.ZipFile(work / "release" / f"{name}.zip") as z:
            z.extractall(work / "unpacked")
    finally:
        gnupg.close()
        shutil.rmtree(private, ignore_errors=True)
    shutil.rmtree(src)
    print(f"signed release {version} in {work / 'release'}")
    return 0


def release_problems(src, version, out):
    """What a release run left besides its files: build-release/ holding
    exactly them, named at the end with their paths, the tag, and a warning
    for the key and the certificate that expire soon."""
    problems = []
    folder = src / "build-release"
    sums = folder / "SHA256SUMS"
    listed = [line.split()[1] for line in sums.read_text().splitlines()] if sums.is_file() else []
    want = sorted(listed + ["SHA256SUMS", "SHA256SUMS.asc", "apt"])
    held = sorted(p.name for p in folder.iterdir())
    if held != want:
        problems.append(f"build-release/ holds {held}, not {want}")
    named = out.split(f"in {folder}/:\n")[-1].splitlines()
    if named != sorted(f"{folder}/{n}" + ("/" if n == "apt" else "") for n in want):
        problems.append(f"release.sh does not end by naming the release's files: {named}")
    tagged = run("git", "-C", src, "rev-parse", f"v{version}^{{commit}}", check=False).stdout
    head = run("git", "-C", src, "rev-parse", "HEAD").stdout
    if tagged != head:
        problems.append(f"v{version} is {tagged!r}, not the commit {head!r}")
    for warned in ("warning: the OpenPGP key", "warning: the certificate"):
        if not re.search(rf"^release\.sh: {warned} .* expires on .*, in \d+ days", out, re.M):
            problems.append(f"no \"{warned} ... expires\" line")
    return problems


def gpgv(keyring, *args):
    return subprocess.run(["gpgv", "--keyring", str(keyring), *map(str, args)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT).returncode == 0


def check_openpgp(work):
    release = work / "release"
    keyring = release / "s19load-archive-keyring.gpg"
    problems = []
    data = keyring.read_bytes()
    # Binary packets, not armour: a public key packet first.
    if not data or not data[0] & 0x80 or b"BEGIN PGP" in data:
        problems.append("the keyring is not a binary OpenPGP keyring")
    gnupg = GnuPG()
    try:
        shown = gnupg.gpg("--with-colons", "--show-keys", keyring).stdout.decode()
    finally:
        gnupg.close()
    fingerprints = re.findall(r"^fpr:+([0-9A-F]{40}):", shown, re.M)
    if not fingerprints or fingerprints[0] != (work / "fingerprint").read_text().strip():
        problems.append(f"the keyring holds {fingerprints}, not the release's key")
    if re.search(r"^sec", shown, re.M):
        problems.append("the keyring holds a secret key")
    if not gpgv(keyring, release / "SHA256SUMS.asc", release / "SHA256SUMS"):
        problems.append("SHA256SUMS.asc does not verify")
    if not (release / "SHA256SUMS.asc").read_bytes().startswith(b"-----BEGIN PGP SIGNATURE-----"):
        problems.append("SHA256SUMS.asc is not armoured")
    if run("sha256sum", "-c", "--quiet", "SHA256SUMS", cwd=release, check=False).returncode:
        problems.append("sha256sum -c SHA256SUMS fails")
    listed = {line.split()[1] for line in (release / "SHA256SUMS").read_text().splitlines()}
    if keyring.name not in listed or "SHA256SUMS.asc" in listed:
        problems.append(f"SHA256SUMS lists {sorted(listed)}")
    with tempfile.TemporaryDirectory() as tmp:
        changed = Path(tmp) / "SHA256SUMS"
        text = (release / "SHA256SUMS").read_text()
        changed.write_text(text[:10] + ("0" if text[10] != "0" else "1") + text[11:])
        if gpgv(keyring, release / "SHA256SUMS.asc", changed):
            problems.append("SHA256SUMS.asc verifies a changed SHA256SUMS")
    return problems


class Apt:
    """apt with folders of its own, in a temporary folder whose path has no
    blank (a sources line splits at blanks); the repository is reached
    through a link there."""

    def __init__(self, root, keyring, arch, status=""):
        self.root = Path(root)
        for d in ("state/lists/partial", "cache/archives/partial", "etc/apt.conf.d",
                  "etc/sources.list.d", "etc/preferences.d", "etc/trusted.gpg.d", "log"):
            (self.root / d).mkdir(parents=True, exist_ok=True)
        shutil.copy(keyring, self.root / "keyring.gpg")
        (self.root / "status").write_text(status)
        sandbox = 'APT::Sandbox::User "root";\n' if os.geteuid() == 0 else ""
        (self.root / "apt.conf").write_text(
            f'Dir::State "{self.root}/state";\nDir::State::status "{self.root}/status";\n'
            f'Dir::Cache "{self.root}/cache";\nDir::Etc "{self.root}/etc";\n'
            f'Dir::Log "{self.root}/log";\nAPT::Architecture "{arch}";\n'
            f'APT::Architectures {{ "{arch}"; }};\nAcquire::Languages "none";\n{sandbox}')
        (self.root / "etc" / "sources.list").write_text(
            f"deb [signed-by={self.root}/keyring.gpg] file:{self.root}/repo stable main\n")
        self.env = dict(os.environ, APT_CONFIG=str(self.root / "apt.conf"), LC_ALL="C")

    def serve(self, repository):
        link = self.root / "repo"
        if link.is_symlink():
            link.unlink()
        link.symlink_to(Path(repository).resolve())

    def __call__(self, *args):
        done = subprocess.run(list(args), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        return done.returncode, done.stdout.decode(errors="replace")


def check_apt(work):
    release = work / "release"
    keyring = release / "s19load-archive-keyring.gpg"
    version = (work / "version").read_text().strip()
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        # apt install s19load takes the package of the PC's architecture.
        for arch in ARCHS:
            apt = Apt(tmp / arch, keyring, arch)
            apt.serve(release / "apt")
            status, out = apt("apt-get", "update")
            if status != 0 or re.search(r"^[WE]:", out, re.M):
                problems.append(f"{arch}: apt-get update: status {status}\n{out}")
                continue
            _, out = apt("apt-cache", "show", "s19load")
            found = re.findall(r"^Version: (\S+)\nArchitecture: (\S+)|"
                               r"^Architecture: (\S+)\nVersion: (\S+)", out, re.M)
            found = [(v or v2, a or a2) for v, a, a2, v2 in found]
            if found != [(version, arch)]:
                problems.append(f"{arch}: apt-cache show s19load: {out}")

        # Refused: a Packages file changed after signing, and a repository
        # signed by another key.
        changed = tmp / "changed"
        shutil.copytree(release / "apt", changed)
        for arch in ARCHS:
            packages = changed / "dists/stable/main" / f"binary-{arch}" / "Packages"
            packages.write_text(packages.read_text().replace(f"Version: {version}",
                                                             f"Version: {version}+x"))
            run("sh", "-c", 'gzip -9n <"$0" >"$0.gz"', packages)
        for name, repository in (("a changed Packages file", changed),
                                 ("a repository signed by another key", work / "other-apt")):
            apt = Apt(tmp / "refused", keyring, "amd64")
            shutil.rmtree(tmp / "refused" / "state" / "lists")
            (tmp / "refused" / "state" / "lists" / "partial").mkdir(parents=True)
            apt.serve(repository)
            status, out = apt("apt-get", "update")
            _, policy = apt("apt-cache", "policy", "s19load")
            if status == 0 or "Candidate: (none)" not in policy and policy.strip():
                problems.append(f"{name}: apt-get update: status {status}\n{out}\n{policy}")

        # The next release copied over the first: an upgrade, for a PC that
        # has the first installed (its other packages as this machine has them).
        arch = run("dpkg", "--print-architecture").stdout.decode().strip()
        machine = Path("/var/lib/dpkg/status").read_text()
        machine = "\n\n".join(s for s in machine.split("\n\n")
                              if not s.startswith("Package: s19load\n"))
        control = run("dpkg-deb", "-f", release / f"s19load_{version}_{arch}.deb").stdout.decode()
        installed = control.replace("Package: s19load\n",
                                    "Package: s19load\nStatus: install ok installed\n", 1)
        share = tmp / "share"
        shutil.copytree(release / "apt", share)
        apt = Apt(tmp / "upgrade", keyring, arch, machine.rstrip("\n") + "\n\n" + installed)
        apt.serve(share)
        status, out = apt("apt-get", "update")
        _, first = apt("apt-get", "-s", "upgrade")
        shutil.copytree(work / "next-apt", share, dirs_exist_ok=True)
        status2, out2 = apt("apt-get", "update")
        _, second = apt("apt-get", "-s", "upgrade")
        nxt = re.search(r"^Version: (\S+)", (share / "dists/stable/main" / f"binary-{arch}" /
                                             "Packages").read_text(), re.M).group(1)
        if status or status2 or re.search(r"^Inst ", first, re.M):
            problems.append(f"upgrade: apt-get update {status}, {status2}; before: {first}\n{out2}")
        if not re.search(rf"^Inst s19load \[{re.escape(version)}\] \({re.escape(nxt)} ", second,
                         re.M):
            problems.append(f"upgrade: {version} to {nxt} not offered: {second}")
    return problems


def check_authenticode(work):
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "wine"))
    import wine
    version = (work / "version").read_text().strip()
    name = f"s19load-{version}-windows-x64"
    cert = work / "cert.pem"
    problems = []

    def verify(what, path):
        done = run("osslsigncode", "verify", "-CAfile", cert, "-in", path, check=False)
        out = done.stdout.decode(errors="replace")
        if done.returncode != 0 or "Signature verification: ok" not in out:
            problems.append(f"{what}: osslsigncode verify: status {done.returncode}\n{out}")
        elif "sha256" not in out.lower():
            problems.append(f"{what}: not a SHA-256 signature:\n{out}")

    programs = sorted((work / "unpacked" / name).glob("*.exe"))
    if [p.name for p in programs] != [f"{p}.exe" for p in
                                      ("linemon", "loadall1", "loadall2", "loadusr1", "loadusr2")]:
        problems.append(f"the zip holds {[p.name for p in programs]}")
    for program in programs:
        verify(f"the zip's {program.name}", program)
    setup = work / "release" / f"{name}-setup.exe"
    verify(setup.name, setup)
    # A certificate that is not the release's does not pass.
    with tempfile.TemporaryDirectory() as tmp:
        os.environ.setdefault("RELEASE_P12_PASSWORD", "")
        make_certificate(Path(tmp), "stranger", "codeSigning")
        if run("osslsigncode", "verify", "-CAfile", Path(tmp) / "stranger.pem", "-in", setup,
               check=False).returncode == 0:
            problems.append("the setup program verifies against another certificate")

    # Installed by the setup program: the same signed programs, and the
    # uninstaller signed too.
    with wine.scratch() as tmp:
        tmp = Path(tmp)
        with wine.Prefix(tmp) as prefix:
            run_setup = prefix.run(setup, tmp, ports=(), args=["/S"])
            folder = prefix.prefix / "drive_c" / "Program Files" / "s19load"
            if run_setup.status != 0:
                problems.append(f"{setup.name} /S: status {run_setup.status}")
            for program in programs:
                installed = folder / program.name
                if not installed.is_file() or installed.read_bytes() != program.read_bytes():
                    problems.append(f"the installed {program.name} is not the zip's")
                else:
                    verify(f"the installed {program.name}", installed)
            if (folder / "uninstall.exe").is_file():
                verify("the installed uninstall.exe", folder / "uninstall.exe")
            else:
                problems.append("no uninstall.exe installed")
        problems += wine.server_problems(prefix)
    return problems


def check_errors(source):
    """Each thing release.sh cannot sign with: one line, status 2, and
    build-release/ neither made nor touched."""
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        src = tmp / "release source"
        copy_source(Path(source).resolve(), src)
        gnupg = GnuPG()
        try:
            key = gnupg.new_key("s19load test releases <releases@example.org>")
            gnupg.new_key("s19load test again <releases@example.org>")
            # Its signing subkey gone: a key that is there but cannot sign.
            gnupg.new_key("no signing <nosign@example.org>", usage="cert")
            # Valid at the commit's time and at their making, ten days ago,
            # not now: the key, its only signing subkey, and a revoked key.
            now = int(time.time())
            made = now - 10 * 86400
            gnupg.new_key("expired <expired@example.org>", expire="2d", made=made)
            subkey_of = gnupg.new_key("expired subkey <subkey@example.org>", usage="cert",
                                      expire="never", made=made)
            gnupg.gpg(f"--faked-system-time={made}!", "--passphrase", "", "--quick-add-key",
                      subkey_of, "ed25519", "sign", "2d")
            revoked = gnupg.new_key("revoked <revoked@example.org>")
            certificate = Path(gnupg.home) / "openpgp-revocs.d" / f"{revoked}.rev"
            gnupg.gpg("--import", "-", input=certificate.read_bytes().replace(b"\n:-----", b"\n-----"))
            # A passphrase, from a file of the test's, and nothing to ask it with.
            secret = tmp / "passphrase"
            secret.write_text(secrets.token_urlsafe(12))
            with open(secret) as f:
                gnupg.gpg("--pinentry-mode", "loopback", "--passphrase-fd", "0", "--quick-gen-key",
                          "passphrase <passphrase@example.org>", "ed25519", "sign", "1y", stdin=f)
            gnupg.forget_passphrases()
            password = secrets.token_urlsafe(12)
            os.environ["RELEASE_P12_PASSWORD"] = password
            certs = tmp / "certs"
            certs.mkdir(mode=0o700)
            good = make_certificate(certs, "signing", "codeSigning")
            web = make_certificate(certs, "web", "serverAuth")
            (certs / "not-a-p12.p12").write_text("not a certificate\n")
            expired = dated_certificate(certs, "expired", now - 10 * 86400, now - 86400)
            early = dated_certificate(certs, "early", now + 86400, now + 100 * 86400)
            rows = [
                # (what, arguments, password or None to unset, what the line says)
                ("no such key", ["--sign-gpg", "nobody@example.org"], password,
                 'no secret OpenPGP key "nobody@example.org"'),
                ("a name of two keys", ["--sign-gpg", "releases@example.org"], password,
                 "names 2 secret OpenPGP keys"),
                ("a key that cannot sign", ["--sign-gpg", "nosign@example.org"], password,
                 "cannot sign"),
                ("no such certificate", ["--sign-windows", certs / "missing.p12"], password,
                 "missing.p12: cannot open"),
                ("not a PKCS#12 file", ["--sign-windows", certs / "not-a-p12.p12"], password,
                 "does not open as a PKCS#12 file"),
                ("a wrong password", ["--sign-windows", good], password + "x", "wrong password"),
                ("no password", ["--sign-windows", good], None, "RELEASE_P12_PASSWORD is not set"),
                ("not for code signing", ["--sign-windows", web], password,
                 "is not for code signing"),
                ("a good key, a bad certificate", ["--sign-gpg", key, "--sign-windows", web],
                 password, "is not for code signing"),
                ("an expired key", ["--sign-gpg", "expired@example.org"], password,
                 "expired on"),
                ("an expired signing subkey", ["--sign-gpg", "subkey@example.org"], password,
                 "cannot sign (its signing subkey"),
                ("a revoked key", ["--sign-gpg", "revoked@example.org"], password, "is revoked"),
                ("a passphrase and no terminal", ["--sign-gpg", "passphrase@example.org"],
                 password, "export GPG_TTY=$(tty)"),
                ("a certificate past its notAfter", ["--sign-windows", expired], password,
                 "expired on"),
                ("a certificate not yet valid", ["--sign-windows", early], password,
                 "is not valid before"),
            ]
            release = src / "build-release"
            for what, args, pw, says in rows:
                for before in (False, True):
                    # A release made earlier stays as it was.
                    if before:
                        release.mkdir(exist_ok=True)
                        (release / "SHA256SUMS").write_text("earlier\n")
                    env = dict(gnupg.env)
                    env.pop("RELEASE_P12_PASSWORD", None)
                    if pw is not None:
                        env["RELEASE_P12_PASSWORD"] = pw
                    env.pop("GPG_TTY", None)
                    done = subprocess.run([str(src / "scripts" / "release.sh"), *map(str, args)],
                                          env=env, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                    err = done.stderr.decode(errors="replace")
                    lines = err.splitlines()
                    if (done.returncode != 2 or len(lines) != 1 or says not in err
                            or not err.startswith("release.sh: ")):
                        problems.append(f"{what}: status {done.returncode}, {err!r}")
                    if password.encode() in done.stdout + done.stderr:
                        problems.append(f"{what}: the password is in the output")
                    left = sorted(p.name for p in src.iterdir() if p.name.startswith("build"))
                    want = ["build-release"] if before else []
                    if left != want or before and \
                            (release / "SHA256SUMS").read_text() != "earlier\n" or \
                            before and len(list(release.iterdir())) != 1:
                        problems.append(f"{what}: left {left}")
                    shutil.rmtree(release, ignore_errors=True)
        finally:
            gnupg.close()

        # A step that fails after the first files are written: the earlier
        # release stays whole, and no part of this one is left.
        broken = tmp / "broken source"
        copy_source(Path(source).resolve(), broken)
        (broken / "scripts" / "package.sh").write_text("#!/bin/sh\necho no package >&2\nexit 1\n")
        run("git", "-C", broken, "-c", "user.name=test", "-c", "user.email=test@example.org",
            "commit", "-q", "-a", "-m", "a package that fails")
        release = broken / "build-release"
        release.mkdir()
        (release / "SHA256SUMS").write_text("earlier\n")
        done = subprocess.run([str(broken / "scripts" / "release.sh")], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        err = done.stderr.decode(errors="replace")
        kept = re.search(r"whole log: (.*)/release/logs/", err)
        if kept:
            shutil.rmtree(kept.group(1), ignore_errors=True)
        left = sorted(p.name for p in broken.iterdir() if p.name.startswith("build"))
        if done.returncode != 1 or "package-amd64 failed" not in err:
            problems.append(f"a failing step: status {done.returncode}, {err!r}")
        if left != ["build-release"] or sorted(p.name for p in release.iterdir()) != \
                ["SHA256SUMS"] or (release / "SHA256SUMS").read_text() != "earlier\n":
            problems.append(f"a failing step left {left}, "
                            f"build-release/ {sorted(p.name for p in release.iterdir())}")

        # What is not released at all, with nothing built: a version without
        # its NEWS entry (which the build refuses too), a version whose tag
        # is another commit, and a folder that is no clone.
        def refused(what, folder, says):
            done = subprocess.run([str(folder / "scripts" / "release.sh")], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            err = done.stderr.decode(errors="replace")
            left = sorted(p.name for p in folder.iterdir() if p.name.startswith("build"))
            if done.returncode != 2 or len(err.splitlines()) != 1 or says not in err \
                    or not err.startswith("release.sh: ") or left:
                problems.append(f"{what}: status {done.returncode}, {err!r}, left {left}")

        def commit(folder, message):
            run("git", "-C", folder, "-c", "user.name=test", "-c", "user.email=test@example.org",
                "commit", "-q", "-a", "-m", message)

        version = version_of(source)
        bumped = tmp / "bumped source"
        copy_source(Path(source).resolve(), bumped)
        lists = bumped / "CMakeLists.txt"
        lists.write_text(lists.read_text().replace(f"VERSION {version} ", "VERSION 9.8.7 ", 1))
        commit(bumped, "a bump without its NEWS entry")
        refused("a bump without its NEWS entry", bumped, "NEWS has no entry for 9.8.7 on top")
        done = run("cmake", "-S", bumped, "-B", tmp / "bumped build", "-DBUILD_TESTING=OFF",
                   "-DLOADER_DOS=OFF", "-DLOADER_WINDOWS=OFF", "-DLOADER_ARM=OFF", check=False)
        if done.returncode == 0 or b"the newest entry is" not in done.stdout:
            problems.append(f"cmake on a bump without its NEWS entry: status {done.returncode}")

        again = tmp / "released source"
        copy_source(Path(source).resolve(), again)
        run("git", "-C", again, "tag", f"v{version}")
        (again / "NEWS").write_text((again / "NEWS").read_text() + "\n")
        commit(again, "a change after the release")
        refused("a release again from another commit", again, f"v{version} is ")

        plain = tmp / "not a clone"
        copy_source(Path(source).resolve(), plain)
        shutil.rmtree(plain / ".git")
        refused("not a clone", plain, "run it in a git clone")

        # Ctrl-C, as a terminal sends it to the whole run, while a step
        # builds: no work folder left in the temporary folder, nor a part.
        temporary = tmp / "temporary"
        temporary.mkdir()
        run("git", "-C", again, "tag", "-d", f"v{version}")
        started = subprocess.Popen([str(again / "scripts" / "release.sh")], start_new_session=True,
                                   env=dict(os.environ, TMPDIR=str(temporary)),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 120
        while not list(temporary.glob("*/release/logs/*.log")) and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(1)
        os.killpg(started.pid, signal.SIGINT)
        status = started.wait(timeout=120)
        left = sorted(p.name for p in again.iterdir() if p.name.startswith("build"))
        if status == 0 or list(temporary.iterdir()) or left:
            problems.append(f"Ctrl-C: status {status}, left {list(temporary.iterdir())} and {left}")
    return problems


def main(argv):
    if argv[:1] == ["fixture"] and len(argv) == 3:
        return fixture(argv[1], Path(argv[2]).resolve())
    checks = {"openpgp": check_openpgp, "apt": check_apt, "authenticode": check_authenticode}
    if len(argv) == 2 and argv[0] in checks:
        problems = checks[argv[0]](Path(argv[1]).resolve())
    elif len(argv) == 2 and argv[0] == "errors":
        problems = check_errors(argv[1])
    else:
        sys.exit(__doc__)
    for problem in problems:
        print(problem)
    print(f"{argv[0]}: {len(problems)} problems" if problems else f"{argv[0]}: ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
