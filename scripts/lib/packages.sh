# install_packages [--i386] PACKAGE...: installs those of Debian's packages that are missing,
# running apt-get as root, through sudo otherwise; does nothing when all are there. --i386
# first adds the i386 architecture when it is not there yet.
install_packages() {
  local i386=0
  if [ "${1:-}" = --i386 ]; then
    i386=1
    shift
  fi
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  if [ "$i386" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${as_root[@]}" dpkg --add-architecture i386
  fi
  "${as_root[@]}" apt-get update
  "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}
