#!/usr/bin/env bash
# The release script's changelog check: the module's own version is named,
# and a version the changelog lacks is refused.
#   changelog-check.sh SOURCE_DIR VERSION
set -uo pipefail
src=$1
version=$2
status=0
if ! "$src/scripts/changelog-names.sh" "$version" "$src/CHANGELOG.md"; then
    echo "FAILED: CHANGELOG.md does not name $version, the version the module carries"
    status=1
fi
if "$src/scripts/changelog-names.sh" "$version.99" "$src/CHANGELOG.md" 2>/dev/null; then
    echo "FAILED: a version the changelog lacks ($version.99) was let through"
    status=1
fi
[ $status -eq 0 ] && echo "changelog check: $version named, $version.99 refused"
exit $status
