# Sourced by scripts/windows-test and scripts/windows-package. configure_windows_build BUILD
# configures the Windows cross build in BUILD: the mingw toolchain, and RE2 and Qt for Windows
# from Debian's sources, each built once into the cache when it is missing.
configure_windows_build() {
    local build=$1 re2 qt launcher=()
    command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    re2=$(scripts/build-re2-windows | tail -1)
    qt=$(scripts/build-qt-windows | tail -1)
    cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXTO_WERROR="${WERROR:-OFF}" "${launcher[@]}" \
        -Dre2_DIR="$re2/lib/cmake/re2" -DVEXTO_QT_WINDOWS="$qt" -DVEXTO_WITH_QT=ON >/dev/null
}
