# The migration part of the cleanup controller's end-to-end test (bash), run
# by the modes script with DRIVE (the cleanup-drive program), WORK (a temporary
# folder) and HOME (a private home) set. A program's folder moves to another
# file system and back, judged by what find, sha256sum and stat see on disk;
# a failure ends the test with exit 1 and says why.

migration_fail() {
    echo "migration: $*" >&2
    [ -n "${migration_other:-}" ] && rm -rf "$migration_other"
    exit 1
}

# Kinds, modes and times to the nanosecond of everything below a folder, the
# sizes and digests of its files; a folder's own size depends on the file
# system and is left out.
migration_listing() {
    (cd "$1" && find . -mindepth 1 -type d -printf '%P\tdir\t%m\t%T@\n' &&
        find . -type f -printf '%P\tfile\t%m\t%T@\t%s\n' &&
        find . -type f -print0 | xargs -0 -r sha256sum) | LC_ALL=C sort
}

# The value of KEY in the "migration" lines of a drive's output.
migration_value() {
    awk -F '\t' -v key="$2" '$1 == "migration" && $2 == key { print $3 }' "$1"
}

# The phase of the "done" line of STEP in a drive's output.
migration_phase() {
    awk -F '\t' -v step="$2" '$1 == "done" && $2 == step { print $5 }' "$1"
}

migration_run() {
    "$DRIVE" "$@" > "$WORK/migration.out" 2> "$WORK/migration.err" ||
        migration_fail "cleanup-drive $* ended with $?: $(cat "$WORK/migration.err")"
}

migration_other=$(mktemp -d /dev/shm/vemtra-migration.XXXXXX 2>/dev/null || true)
if [ -z "$migration_other" ] || [ "$(stat -c %d "$migration_other")" = "$(stat -c %d "$HOME")" ]; then
    [ -n "$migration_other" ] && rm -rf "$migration_other"
    echo "migration: skipped, no writable file system other than the home's at /dev/shm"
else
    migration_source="$HOME/.cache/vemtra-player"
    mkdir -p "$migration_source/covers/large" "$migration_source/empty-folder"
    head -c 300000 /dev/urandom > "$migration_source/covers/large/one.jpg"
    printf 'volume=7\n' > "$migration_source/settings.ini"
    : > "$migration_source/covers/empty"
    printf '#!/bin/sh\n' > "$migration_source/hook.sh"
    chmod 600 "$migration_source/settings.ini"
    chmod 750 "$migration_source/hook.sh"
    chmod 700 "$migration_source/covers/large"
    touch -d '2021-03-04 05:06:07.123456789' "$migration_source/covers/large/one.jpg" "$migration_source/settings.ini"
    touch -d '2019-01-01 00:00:00' "$migration_source/covers/large" "$migration_source/empty-folder"
    migration_before=$(migration_listing "$migration_source")

    migration_run mode migration path "$migration_source" migrate-check "$migration_other" migrate print migration
    [ "$(migration_phase "$WORK/migration.out" migrate-check)" = "计划就绪" ] ||
        migration_fail "the check did not pass: $(cat "$WORK/migration.out")"
    [ "$(migration_phase "$WORK/migration.out" migrate)" = "迁移完成" ] ||
        migration_fail "the migration did not complete: $(cat "$WORK/migration.out")"
    migration_target="$migration_other/vemtra-player"
    [ "$(readlink "$migration_source")" = "$migration_target" ] || migration_fail "no link to the target at the source"
    [ "$(migration_listing "$migration_target")" = "$migration_before" ] ||
        migration_fail "the copy differs: $(diff <(echo "$migration_before") <(migration_listing "$migration_target"))"

    # The receipt: the panel's map at the time of writing, indented JSON in
    # key order, readable by the user alone.
    migration_receipt=$(migration_value "$WORK/migration.out" receiptPath)
    migration_backup=$(migration_value "$WORK/migration.out" backup)
    migration_size=$(migration_value "$WORK/migration.out" size)
    [ -f "$migration_receipt" ] || migration_fail "no receipt file"
    case "$migration_receipt" in
    "$HOME"/.local/share/*/migrations/[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]-[0-9][0-9][0-9][0-9][0-9][0-9]-[0-9][0-9][0-9].json) ;;
    *) migration_fail "receipt at an unexpected place: $migration_receipt" ;;
    esac
    [ "$(stat -c %a "$migration_receipt")" = 600 ] || migration_fail "receipt mode $(stat -c %a "$migration_receipt")"
    [ "$(stat -c %a "$(dirname "$migration_receipt")")" = 700 ] || migration_fail "receipt folder not private"
    # What a rollback after a restart checks: the copy's fingerprint (each
    # file's relative path and digest, in byte order) and the backup's
    # device and inode.
    migration_fingerprint=$(cd "$migration_target" && find . -type f -printf '%P\n' | LC_ALL=C sort |
        while IFS= read -r f; do printf '%s' "$f"; sha256sum < "$f" | cut -c1-64 | tr -d '\n'; done |
        sha256sum | cut -c1-64)
    migration_identity=$(stat -c '%d:%i' "$migration_backup")
    migration_expected() {
        printf '{\n    "backup": "%s",\n    "canRollback": %s,\n    "copied": true,\n    "linked": %s,\n' \
            "$migration_backup" "$1" "$1"
        printf '    "notes": [\n        "migrated-copy-sha256-tree:%s",\n        "migration-backup-identity:%s"\n    ],\n' \
            "$migration_fingerprint" "$migration_identity"
        printf '    "ready": false,\n'
        [ -n "$2" ] && printf '    "receiptPath": "%s",\n' "$2"
        printf '    "size": "%s",\n    "source": "%s",\n    "target": "%s",\n    "verified": true\n}\n' \
            "$migration_size" "$migration_source" "$migration_target"
    }
    cmp -s "$migration_receipt" <(migration_expected true "") ||
        migration_fail "receipt after the migration: $(diff <(migration_expected true "") "$migration_receipt")"

    # Another start of the program rolls back from the receipt file alone.
    migration_run mode migration load-receipt "$migration_receipt" rollback print migration
    [ "$(migration_phase "$WORK/migration.out" rollback)" = "回滚完成" ] ||
        migration_fail "the rollback did not complete: $(cat "$WORK/migration.out")"
    [ -d "$migration_source" ] && [ ! -L "$migration_source" ] || migration_fail "the source is not a folder again"
    [ ! -e "$migration_backup" ] || migration_fail "the backup is still there"
    [ "$(migration_listing "$migration_source")" = "$migration_before" ] || migration_fail "the restored folder differs"
    cmp -s "$migration_receipt" <(migration_expected false "$migration_receipt") ||
        migration_fail "receipt after the rollback: $(diff <(migration_expected false "$migration_receipt") "$migration_receipt")"

    # A rolled-back migration cannot be loaded again.
    migration_run mode migration load-receipt "$migration_receipt" print state
    [ "$(awk -F '\t' '$1 == "state" { print $3 }' "$WORK/migration.out")" = "回执无效或迁移已回滚。" ] ||
        migration_fail "a rolled-back receipt was accepted: $(cat "$WORK/migration.out")"
    echo "migration: moved to $(stat -f -c %T "$migration_other") and back, receipt as written"
    rm -rf "$migration_other"
fi
