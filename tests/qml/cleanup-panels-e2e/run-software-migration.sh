#!/bin/sh
# Runs the installed-software and folder migration end-to-end tests alone, in
# a sandboxed home, with the trees of software-migration-fixtures.sh.
# usage: run-software-migration.sh QML_TESTS CLEANUP_CLI
set -eu
qml_tests=$1 cleanup_cli=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
. "$here/software-migration-fixtures.sh"
trap 'software_migration_cleanup "$work"; rm -rf "$work"' EXIT
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
software_migration_fixtures "$cleanup_cli" "$work"
for test in tst_Software.qml tst_Migration.qml; do
    VEMTRA_QML_REAL_CLEANUP=1 VEMTRA_E2E_WORK="$work" timeout 1200 "$qml_tests" -input "$here/$test"
done
software_migration_check "$cleanup_cli" "$work"
