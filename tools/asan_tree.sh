# Sourced by tools/fuzz.sh and tools/sanitize.sh. One clang tree with AddressSanitizer and
# UndefinedBehaviorSanitizer serves both: the fuzz targets (linked with libFuzzer) and every test
# program, so the program is compiled once under the sanitizers. libFuzzer's coverage hooks are
# in the whole tree; outside a fuzz target they cost a little time and report nothing.
# VELMORAN_ASAN_DIR: another tree of the same kind (a folder inside the checkout), e.g. to compare flags.
asan_dir="${VELMORAN_ASAN_DIR:-build-asan}"
# clang 14 cannot emit its function-type check (-fsanitize=function) into coroutine bodies
# ("Cannot represent a difference across sections"), so that one check is left out.
asan_flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

asan_opt="-O1 -g -DNDEBUG"

asan_configure() {
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/velmoran-ccache}"
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
  export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  # The front end is a shared library here (fast links of the many test and fuzz programs); a
  # tree configured before that is switched over.
  if [ -f "$asan_dir/CMakeCache.txt" ] && ! grep -q '^VELMORAN_FRONT_LIBRARY_TYPE:STRING=SHARED' "$asan_dir/CMakeCache.txt"; then
    cmake -S . -B "$asan_dir" -DVELMORAN_FRONT_LIBRARY_TYPE=SHARED > /dev/null
  fi
  # The sanitizers make the programs several times slower: each test program may take twice as
  # long as in the plain tree (the 10,000-file transfer alone took over five minutes there on a
  # machine at four times its cores' load).
  if [ -f "$asan_dir/CMakeCache.txt" ] && ! grep -q '^VELMORAN_TEST_TIMEOUT:STRING=1800$' "$asan_dir/CMakeCache.txt"; then
    cmake -S . -B "$asan_dir" -DVELMORAN_TEST_TIMEOUT=1800 > /dev/null
  fi
  # -O1, the sanitizers' own advice: their reports are as good, and the tree compiles a tenth
  # faster than at -O2 (most of a file's time is the code the sanitizers add, not the parse).
  if [ -f "$asan_dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_FLAGS_RELWITHDEBINFO:STRING=-O1 ' "$asan_dir/CMakeCache.txt"; then
    cmake -S . -B "$asan_dir" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$asan_opt" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$asan_opt" > /dev/null
  fi
  if [ ! -f "$asan_dir/build.ninja" ]; then
    cmake -S . -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DBUILD_TESTING=ON -DVELMORAN_BUILD_BENCH=OFF -DVELMORAN_BUILD_FUZZ=ON -DVELMORAN_FRONT_LIBRARY_TYPE=SHARED \
      -DVELMORAN_TEST_TIMEOUT=1800 -DCMAKE_C_FLAGS="$asan_flags" -DCMAKE_CXX_FLAGS="$asan_flags" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="$asan_opt" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$asan_opt"
  fi
}
