# Included before any target when TAVON_BUILD_FUZZERS is on: everything the harnesses
# link is built for libFuzzer with AddressSanitizer and UBSan.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzzers need clang (scripts/setup.sh --fuzz chooses it)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
  -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
# libstdc++ 12 offers std::expected only to compilers that announce C++20 concepts in
# full; clang 16 implements them (conditionally trivial members included) but still
# announces the older value. Remove when the compiler announces 202002L itself.
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts>
    $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>)
endif()
