#!/usr/bin/env bash
# Whether CHANGELOG.md has a section for a version ("## [VERSION]"): a
# release of a version the changelog does not name is refused.
#   scripts/changelog-names.sh VERSION [CHANGELOG]
set -euo pipefail
version=${1:?usage: scripts/changelog-names.sh VERSION [CHANGELOG]}
changelog=${2:-$(dirname "$0")/../CHANGELOG.md}
if grep -qF "## [$version]" "$changelog" 2>/dev/null; then
    exit 0
fi
echo "error: $changelog names no version $version: add its section (## [$version] - date) before packing it" >&2
exit 1
