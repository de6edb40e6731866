#!/usr/bin/env bash
# Runs the installation tests (letter case, links and copies, profiles,
# add-ons, file fallbacks) with their temporary folders on loop-mounted
# ext4, xfs and btrfs images, as Linux players have their game folders.
#
# Usage: scripts/loop-mounts.sh <folder of the test programs>
# Needs root and loop devices. Exits 77 (skipped) with the reason when the
# machine allows no loop mount at all; a file system whose mkfs is missing
# or whose mount fails is skipped with its reason, the others still run.
set -u
bin=${1:?usage: loop-mounts.sh <folder of the test programs>}

skip() { echo "SKIPPED: $*"; exit 77; }
[[ $(id -u) -eq 0 ]] || skip "not root: loop mounts need root"
command -v losetup >/dev/null || skip "no losetup"
[[ -e /dev/loop-control ]] || skip "no /dev/loop-control: this machine offers no loop devices"

work=$(mktemp -d "${TMPDIR:-/tmp}/taldrove-loop-XXXXXX")
# Some tests drop root in a child, which must still reach its folders.
chmod 755 "$work"
mounted=()
cleanup() {
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# Each program with the tests that touch the file system in the ways that
# differ between file systems.
runs=(
  "test_platform ResolveCasePath.*:Refusals.*:NewFile.*"
  "test_install *"
  "test_profile *"
  "test_packages AddonOps.Installs*:AddonOps.Packs*:AddonOps.ListAndToggle:AddonOps.ReinstallReplacesTheWholeFolder"
  "test_downloader DownloadFile.LandsIn*:DownloadFile.WorksWhere*:DownloadFile.ReplacesAHardLink*"
)

ran=0 failed=0
for fs in ext4 xfs btrfs; do
  if ! command -v "mkfs.$fs" >/dev/null; then
    echo "== $fs: skipped, mkfs.$fs is not installed"
    continue
  fi
  img="$work/$fs.img" mnt="$work/$fs"
  mkdir -p "$mnt"
  # xfs wants 300 MB at least.
  truncate -s 512M "$img"
  force=-f
  [[ $fs == ext4 ]] && force=-F
  if ! out=$("mkfs.$fs" -q "$force" "$img" 2>&1); then
    echo "== $fs: skipped, mkfs failed: $out"
    continue
  fi
  if ! out=$(mount -o loop "$img" "$mnt" 2>&1); then
    echo "== $fs: skipped, mount failed: $out"
    continue
  fi
  mounted+=("$mnt")
  mkdir -p "$mnt/tmp" && chmod 1777 "$mnt" "$mnt/tmp"
  for r in "${runs[@]}"; do
    prog=${r%% *} filter=${r#* }
    if ! TMPDIR="$mnt/tmp" "$bin/$prog" --gtest_filter="$filter" --gtest_brief=1 >"$work/$fs-$prog.log" 2>&1; then
      echo "== $fs: $prog FAILED"
      grep -E -B2 -A8 'Failure|FAILED' "$work/$fs-$prog.log" | cut -c1-400 | head -60
      failed=$((failed + 1))
    else
      echo "== $fs: $prog $(grep -E '^\[  PASSED  \]' "$work/$fs-$prog.log")"
    fi
  done
  ran=$((ran + 1))
  umount "$mnt" && mounted=("${mounted[@]/$mnt/}")
done

[[ $ran -gt 0 ]] || skip "no file system could be made and mounted"
echo "$ran file systems, $failed failed runs"
[[ $failed -eq 0 ]]
