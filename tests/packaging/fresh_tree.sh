# Sourced by the script tests that work on a copy of the source tree.

# copy_fresh_tree SOURCE_DIR DEST: the tree as a fresh clone has it: no git
# data, no build directories (build*/ as .gitignore has them, build-target/
# among them, or any other configured build).
copy_fresh_tree() {
    local entry name
    mkdir "$2"
    for entry in "$1"/* "$1"/.[!.]*; do
        name=${entry##*/}
        case $name in
        .git | .cache | build*) continue ;;
        esac
        [ ! -e "$entry/CMakeCache.txt" ] || continue
        cp -a "$entry" "$2/"
    done
}
