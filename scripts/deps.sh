# Debian packages the build needs; sourced by the scripts in this folder.
# Installs what is missing when run as root, non-interactively.

HALVEX_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev zlib1g-dev libbz2-dev libicu-dev libreadline-dev
                 libdeflate-dev nlohmann-json3-dev ccache qt6-translations-l10n xz-utils
                 qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev)

halvex_install_deps() {
  local missing=()
  local pkg
  for pkg in "${HALVEX_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]} (run as root, or install them with apt-get)" >&2
    return 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# ccache keys builds by paths relative to the checkout, so that another clone
# of the same tree (CI's) finds what an earlier build compiled.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(pwd)}"
