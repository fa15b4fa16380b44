#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent: does nothing when all packages are present already.
# --fuzz adds the compiler and tools of the fuzz build (scripts/fuzz.sh).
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

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
