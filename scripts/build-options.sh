# Sourced by run-tests.sh and run-viewer.sh: the CMake options of each build
# folder, the same from both, so that neither script reconfigures (and so
# rebuilds) what the other built in build/.
#   korva_build_options normal|sanitize|tsan   fills the array build_opts
# The test builds keep line tables only (-g1 in place of -g): backtraces and
# sanitizer reports still name file and line, and the compiler writes a
# fraction of the debug information, which costs a good part of the compile
# time of the Qt-heavy sources.
korva_build_options() {
  case $1 in
    normal)
      build_opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG") ;;
    sanitize)
      build_opts=(-DCMAKE_BUILD_TYPE=Debug -DKORVA_SANITIZE=ON
        -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1) ;;
    tsan)
      build_opts=(-DCMAKE_BUILD_TYPE=Debug -DKORVA_SANITIZE=thread
        -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1) ;;
    *) echo "korva_build_options: unknown build $1" >&2; return 1 ;;
  esac
}
