#!/usr/bin/env bash
# Installs the peers the bench scripts time zark beside (pigz, libdeflate's gzip, gpg,
# openssl; gzip, tar and shred come with every Debian) and GNU time for the peak memory,
# from Debian's packages. Runs apt-get as root, through sudo otherwise; does nothing when
# everything is already there.
set -euo pipefail
. "$(dirname "$0")/lib/packages.sh"
install_packages pigz libdeflate-tools gnupg openssl time
