# Links with lld where the compiler can use it. Each tree links some twenty
# test programs with the sanitizers' runtimes, and a compiler cache cannot
# keep a link: GNU ld took 6.2 s for the web shell's tests where lld takes
# 2.4 s (median of 3, debug tree), on every build of every fresh clone.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" TALDROVE_LINKER_LLD)
if(TALDROVE_LINKER_LLD)
  add_link_options("-fuse-ld=lld")
endif()
