# Sourced by the scripts that build a Debian source package for the Windows cross build.
# fetch_debian_source PACKAGE VERSION WORK unpacks Debian's sources of PACKAGE=VERSION into
# WORK/src. The sources come through apt-get source with a private list of deb-src entries made
# from the machine's own apt sources, kept under WORK; nothing under /etc is changed.
# Its account goes to WORK/apt.log and is shown only when it fails.
fetch_debian_source() {
    local package=$1 version=$2 work=$3
    mkdir -p "$work/apt/lists/partial" "$work/apt/parts" "$work/apt/cache/archives/partial"
    # deb-src twins of the machine's deb entries, in both of apt's formats.
    local file
    shopt -s nullglob
    for file in /etc/apt/sources.list.d/*.sources; do
        sed -E 's/^Types:.*/Types: deb-src/' "$file" >"$work/apt/parts/$(basename "$file")"
    done
    {
        for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
            [[ -f $file ]] && sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$file"
        done
    } >"$work/apt/sources.list"
    shopt -u nullglob
    local apt_private=(
        -o "Dir::Etc::SourceList=$work/apt/sources.list"
        -o "Dir::Etc::SourceParts=$work/apt/parts"
        -o "Dir::State::Lists=$work/apt/lists"
        -o "Dir::Cache=$work/apt/cache"
    )
    apt-get "${apt_private[@]}" -qq update >"$work/apt.log" 2>&1 &&
        (cd "$work" && apt-get "${apt_private[@]}" -qq source --download-only \
            "$package=$version") >>"$work/apt.log" 2>&1 &&
        (cd "$work" && dpkg-source -x ./*.dsc src) >>"$work/apt.log" 2>&1 ||
        { cat "$work/apt.log" >&2; return 1; }
}
