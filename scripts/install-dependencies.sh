#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent: does nothing when all packages are present already.
# --fuzz adds the compiler and tools of the fuzz build (scripts/fuzz.sh).
# Waits up to KELMIRO_PACKAGE_LOCK_WAIT seconds (default 300) for another
# package manager that holds the package locks.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev
  libboost1.81-all-dev
  liblog4cplus-dev
  libhdf5-dev hdf5-tools
  libxerces-c-dev
  libopenexr-dev libimath-dev
  libfreeimage-dev libtiff-dev
  # The JPEG tests write their files with the libjpeg FreeImage decodes with.
  libjpeg-dev
  libopencv-core-dev libopencv-imgproc-dev
  libeigen3-dev
  libqhull-dev
  zlib1g-dev libbz2-dev
  # Inflates the one-chunk Ymf datasets several times faster than zlib.
  libdeflate-dev
  libglew-dev libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0
  colord-data
  # The tests of what a replaced file carries set access ACLs through libacl.
  libacl1-dev
  # Compiles the legacy decoders' GLSL texts in their tests.
  glslang-tools
  # The file-system tests make and mount small ext2/ext4, btrfs and xfs disks.
  e2fsprogs btrfs-progs xfsprogs
  python3
)

# clang-19 with its sanitizer, libFuzzer and OpenMP runtimes; llvm-19 brings the
# symbolizer for readable reports. Debian 12's default clang cannot build
# the code.
if [[ "${1:-}" == --fuzz ]]; then
  packages+=(clang-19 libclang-rt-19-dev llvm-19 libomp-19-dev)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

# Another package manager may hold the package locks: a fresh machine runs its
# daily upgrade soon after boot. apt-get waits for dpkg's locks itself
# (DPkg::Lock::Timeout), but apt 2.6 fails at once on the locks of the package
# lists (update) and of the download folder, so a run that failed on a lock is
# tried again until the wait is over.
lock_wait="${KELMIRO_PACKAGE_LOCK_WAIT:-300}"
if [[ ! "$lock_wait" =~ ^[0-9]+$ ]]; then
  echo "KELMIRO_PACKAGE_LOCK_WAIT must be a number of seconds, not \"$lock_wait\"" >&2
  exit 2
fi
# Decimal whatever its leading zeros: bash's arithmetic reads 010 as octal 8
# and fails on 08.
lock_wait=$((10#$lock_wait))
package_locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi

# Prints "<lock> (process <pid>, <name>)" for each package lock another process
# holds, asking as apt does (fcntl), without taking it; prints nothing where
# python3 is not installed yet.
package_lock_holders() {
  command -v python3 >/dev/null || return 0
  "${sudo_cmd[@]}" python3 - "${package_locks[@]}" 2>/dev/null <<'EOF' || true
import ctypes, fcntl, os, sys

class Flock(ctypes.Structure):
    _fields_ = [("l_type", ctypes.c_short), ("l_whence", ctypes.c_short),
                ("l_start", ctypes.c_int64), ("l_len", ctypes.c_int64), ("l_pid", ctypes.c_int)]

for path in sys.argv[1:]:
    try:
        fd = os.open(path, os.O_RDONLY)
    except OSError:
        continue
    try:
        query = Flock(l_type=fcntl.F_WRLCK, l_whence=os.SEEK_SET)
        answer = Flock.from_buffer_copy(fcntl.fcntl(fd, fcntl.F_GETLK, bytes(query)))
    finally:
        os.close(fd)
    if answer.l_type != fcntl.F_UNLCK:
        try:
            with open(f"/proc/{answer.l_pid}/comm") as comm:
                name = comm.read().strip()
        except OSError:
            name = "?"
        print(f"{path} (process {answer.l_pid}, {name})")
EOF
}

# apt-get's messages of its last run, removed however the script ends.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

# Runs apt-get with the given arguments; a run that failed because another
# package manager holds a lock is tried again until the deadline.
apt_get() {
  local status held remaining announced=""
  while :; do
    remaining=$((deadline - SECONDS))
    ((remaining > 0)) || remaining=0
    # apt-get's errors go into $errors and to standard error, except those of a
    # lock, which are shown only once the wait is over.
    set +e
    { "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout="$remaining" "$@" 2>&1 1>&3 3>&- |
        tee "$errors" | grep -v -e '^E: Could not get lock ' -e '^E: Unable to lock ' 1>&2 3>&-; } 3>&1
    status=${PIPESTATUS[0]}
    set -e
    # apt's words for a lock another process holds (not for one it may not take).
    held=$(sed -n -e 's/^E: Could not get lock \([^ ]*\)\. It is held by .*/\1/p' \
      -e 's/^E: Could not get lock \([^ ]*\) - .*(1[13]: [^)]*)$/\1/p' \
      -e 's/^E: Unable to .* (\([^)]*\)), is another process using it?$/\1/p' "$errors" | head -n 1)
    if ((status == 0)) || [[ -z "$held" ]]; then
      ((status == 0)) || grep -e '^E: Could not get lock ' -e '^E: Unable to lock ' "$errors" >&2 || true
      return "$status"
    fi
    if ((SECONDS >= deadline)); then
      grep -e '^E: Could not get lock ' -e '^E: Unable to lock ' "$errors" >&2 || true
      echo "Another package manager held $held for longer than the $lock_wait s this" \
        "command waits for it (KELMIRO_PACKAGE_LOCK_WAIT); run the command again once it is done." >&2
      return "$status"
    fi
    if [[ "$announced" != *"[$held]"* ]]; then
      echo "Waiting for $held, which another package manager holds (up to $lock_wait s in all)."
      announced+="[$held]"
    fi
    sleep 2
  done
}

echo "Installing missing packages: ${missing[*]}"
holders=$(package_lock_holders)
if [[ -n "$holders" ]]; then
  echo "Another package manager holds the package lock; waiting up to $lock_wait s for it" \
    "(KELMIRO_PACKAGE_LOCK_WAIT):"
  sed 's/^/  /' <<<"$holders"
fi
export DEBIAN_FRONTEND=noninteractive
deadline=$((SECONDS + lock_wait))
apt_get update -q
apt_get install -y -q --no-install-recommends "${missing[@]}"
