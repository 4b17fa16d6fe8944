# Trees and reference figures for the installed-software and folder
# migration end-to-end tests (tst_Software.qml, tst_Migration.qml). Sourced
# by a wrapper that has set HOME and the XDG folders to a sandbox and that
# runs the QML tests with VEMTRA_E2E_WORK=WORK:
#
#   software_migration_fixtures CLEANUP_CLI WORK   before the QML tests
#   software_migration_check CLEANUP_CLI WORK      after them
#   software_migration_cleanup WORK                on exit (the target on /dev/shm)
#
# What the tests read is written under WORK/software and WORK/migration.
# POSIX sh; the caller runs with set -eu.

_sm_fail() { echo "FAIL: $*" >&2; exit 1; }

# The registry's Uninstall key as cleanup-cli takes it: backslashes escaped.
_sm_uninstall_key='HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall'

_sm_reg() {
    "$_sm_cli" reg --hive-dir "$_sm_hive" "$@" >/dev/null || _sm_fail "cleanup-cli reg $*"
}

# One Uninstall entry: ID followed by NAME TYPE DATA triples.
_sm_entry() {
    id=$1
    shift
    while [ $# -ge 3 ]; do
        _sm_reg set "$_sm_uninstall_key\\\\$id" "$1" "$2" "$3"
        shift 3
    done
}

# "kind<TAB>path<TAB>octal mode<TAB>modification seconds<TAB>SHA-256" per
# entry below FOLDER, sorted by path bytes; the same lines the QML tests get
# from e2eFiles.treeManifest.
_sm_manifest() {
    (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r entry; do
        path=${entry#./}
        kind=$(find "$entry" -maxdepth 0 -printf '%y')
        hash=
        [ "$kind" = f ] && hash=$(sha256sum <"$entry" | cut -d' ' -f1)
        printf '%s\t%s\t%s\t%s\t%s\n' "$kind" "$path" "$(stat -c %a "$entry")" "$(stat -c %Y "$entry")" "$hash"
    done)
}

_sm_software() {
    dir=$1/software
    mkdir -p "$dir/Alpha Editor"
    # The Uninstall entries live in the sandbox's machine hive, as the
    # controller reads them.
    _sm_hive=${XDG_CONFIG_HOME:-$HOME/.config}/Vemtra/registry
    # The package database is an empty stand-in's: only these entries are listed.
    mkdir -p "$1/tools"
    printf '#!/bin/sh\nexit 0\n' >"$1/tools/dpkg-query"
    chmod 755 "$1/tools/dpkg-query"
    PATH=$1/tools:$PATH
    export PATH
    convert -size 48x32 gradient:'#2563EB-#4DD4AD' "$dir/alpha.png" || _sm_fail "ImageMagick cannot draw the icon"
    printf 'Alpha Editor program data\n' >"$dir/Alpha Editor/data.txt"
    # An uninstaller that takes a second and then removes its own entry,
    # as a real one does at its end; it also names the install location.
    cat >"$dir/bravo-uninstall.sh" <<EOF
#!/bin/sh
sleep 1
exec "$_sm_cli" reg --hive-dir "$_sm_hive" delete '$_sm_uninstall_key\\\\e2e.bravo'
EOF
    chmod 755 "$dir/bravo-uninstall.sh"
    _sm_entry e2e.alpha DisplayName sz "Alpha Editor" DisplayVersion sz "2.4.1" Publisher sz "E2E Labs" \
        EstimatedSize dword 2048 InstallLocation sz "$dir/Alpha Editor" DisplayIcon sz "$dir/alpha.png" \
        UninstallString sz /bin/false
    _sm_entry e2e.bravo DisplayName sz "Bravo Remover" DisplayVersion sz "1.0" Publisher sz "Quill Works" \
        EstimatedSize dword 4194304 InstallLocation sz "$dir/bravo-uninstall.sh" \
        UninstallString sz "/bin/sh \"$dir/bravo-uninstall.sh\""
    _sm_entry e2e.charlie DisplayName sz "Charlie Notes" Publisher sz "E2E Labs"
    # An uninstaller that never ends until it is cancelled, and one that
    # is not there.
    _sm_entry e2e.echo DisplayName sz "Echo Waiter" UninstallString sz "/bin/sleep 3600"
    _sm_entry e2e.foxtrot DisplayName sz "Foxtrot Gone" UninstallString sz "$dir/missing/uninstall"
    _sm_entry e2e.delta DisplayName sz "Delta Runtime Component" SystemComponent dword 1 \
        EstimatedSize dword 100 UninstallString sz /bin/true
    # The names the backend lists, for the page's list to equal.
    "$_sm_cli" apps | awk -F'\t' '$1 == "app" { print $3 }' | LC_ALL=C sort >"$dir/names.txt"
    [ "$(wc -l <"$dir/names.txt")" -eq 5 ] || _sm_fail "cleanup-cli apps lists $(cat "$dir/names.txt")"
}

_sm_migration() {
    dir=$1/migration
    mkdir -p "$dir/receipts"
    source="$HOME/Migrate Me"
    mkdir -p "$source/nested/deeper/deepest" "$source/empty folder"
    printf 'top file\n' >"$source/top.txt"
    head -c 300000 /dev/urandom >"$source/nested/blob.bin"
    printf 'deep\n' >"$source/nested/deeper/deepest/deep.txt"
    printf 'secret\n' >"$source/nested/secret.txt"
    chmod 600 "$source/nested/secret.txt"
    printf '#!/bin/sh\n' >"$source/nested/run.sh"
    chmod 750 "$source/nested/run.sh"
    touch -h -d '2021-03-04 05:06:07' "$source/top.txt" "$source/nested/blob.bin"
    touch -d '2019-12-31 23:59:59' "$source/nested/deeper/deepest/deep.txt" "$source/empty folder" \
        "$source/nested/deeper/deepest" "$source/nested/deeper"
    _sm_manifest "$source" >"$dir/manifest.tsv"
    find "$source" -type f -printf '%s\n' | awk '{ total += $1 } END { print total }' >"$dir/bytes.txt"
    # A second folder, whose backup goes missing before its rollback.
    mkdir -p "$HOME/Second Source"
    printf 'second\n' >"$HOME/Second Source/file.txt"
    # The target on another file system where one is writable, as a second
    # drive would be.
    parent=
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then
        parent=$(mktemp -d /dev/shm/vemtra-migration-e2e.XXXXXX) || parent=
    fi
    [ -n "$parent" ] || parent=$(mktemp -d "$1/target.XXXXXX")
    printf '%s\n' "$parent" >"$dir/target-parent.txt"
    printf '%s\n' "$source" >"$dir/source.txt"
    # A folder that holds a name the migration would take already.
    mkdir -p "$dir/taken/Migrate Me"

    # Crafted receipts: none may take the card's place.
    backup="$HOME/Migrate Me.ovk_backup_20260101-000000"
    _sm_receipt() {
        printf '%s' "$2" >"$dir/receipts/$1.json"
        chmod 600 "$dir/receipts/$1.json"
    }
    _sm_receipt relative "{\"source\": \"Migrate Me\", \"backup\": \"Migrate Me.ovk_backup_1\", \"target\": \"$parent/Migrate Me\", \"linked\": true}"
    _sm_receipt elsewhere "{\"source\": \"$source\", \"backup\": \"/tmp/Migrate Me.ovk_backup_1\", \"target\": \"$parent/Migrate Me\", \"linked\": true}"
    _sm_receipt prefix "{\"source\": \"$source\", \"backup\": \"$HOME/Other.ovk_backup_1\", \"target\": \"$parent/Migrate Me\", \"linked\": true}"
    _sm_receipt unlinked "{\"source\": \"$source\", \"backup\": \"$backup\", \"target\": \"$parent/Migrate Me\", \"linked\": false}"
    _sm_receipt bad '{"source": "'"$source"'", "linked": tru'
    # One byte over the 1 MiB a receipt may have, valid JSON otherwise.
    opening=$(printf '{"source": "%s", "backup": "%s", "target": "%s", "linked": true, "pad": "' \
        "$source" "$backup" "$parent/Migrate Me")
    pad=$((1048577 - $(printf '%s' "$opening" | wc -c) - 2))
    {
        printf '%s' "$opening"
        head -c "$pad" /dev/zero | tr '\0' 'x'
        printf '"}'
    } >"$dir/receipts/big.json"
    chmod 600 "$dir/receipts/big.json"
    [ "$(stat -c %s "$dir/receipts/big.json")" -eq 1048577 ] || _sm_fail "big.json is not 1,048,577 bytes"
}

software_migration_fixtures() {
    # The uninstaller script runs it from the program's folder, not from here.
    _sm_cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
    _sm_software "$2"
    _sm_migration "$2"
}

software_migration_check() {
    _sm_cli=$1
    work=$2
    _sm_hive=${XDG_CONFIG_HOME:-$HOME/.config}/Vemtra/registry
    # The self-removing uninstaller took its entry; the failing one left its own.
    names=$("$_sm_cli" apps | awk -F'\t' '$1 == "app" { print $3 }' | LC_ALL=C sort | tr '\n' '|')
    [ "$names" = "Alpha Editor|Charlie Notes|Echo Waiter|Foxtrot Gone|" ] || _sm_fail "after the uninstalls the backend lists [$names]"
    # The rollback put the folder back as it was and kept the target copy.
    source=$(cat "$work/migration/source.txt")
    parent=$(cat "$work/migration/target-parent.txt")
    [ -d "$source" ] && [ ! -L "$source" ] || _sm_fail "$source is not a plain folder after the rollback"
    _sm_manifest "$source" | cmp -s - "$work/migration/manifest.tsv" || _sm_fail "the rolled-back folder differs"
    [ -d "$parent/Migrate Me" ] || _sm_fail "the rollback removed the target copy"
    _sm_manifest "$parent/Migrate Me" | cut -f1,2,5 >"$work/migration/copy.tsv"
    cut -f1,2,5 "$work/migration/manifest.tsv" | cmp -s - "$work/migration/copy.tsv" ||
        _sm_fail "the target copy's content differs from the source"
    echo "software and migration e2e: uninstall entries and rolled-back folder checked"
}

software_migration_cleanup() {
    [ -f "$1/migration/target-parent.txt" ] || return 0
    parent=$(cat "$1/migration/target-parent.txt")
    case $parent in /dev/shm/vemtra-migration-e2e.*) rm -rf "$parent" ;; esac
}
