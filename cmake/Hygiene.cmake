# Warnings and sanitizers reach targets through INTERFACE libraries, never
# through global flags, so third-party code keeps its own settings.
add_library(hearthmill_warnings INTERFACE)
target_compile_options(hearthmill_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wimplicit-fallthrough -Wswitch-enum)
if(HEARTHMILL_WERROR)
  target_compile_options(hearthmill_warnings INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # gcc 12 reports false positives on std::variant/optional moves at -O2.
  target_compile_options(hearthmill_warnings INTERFACE
    -Wno-maybe-uninitialized -Wno-restrict -Wno-array-bounds -Wno-stringop-overflow)
endif()

add_library(hearthmill_sanitizers INTERFACE)
if(HEARTHMILL_SANITIZE)
  target_compile_options(hearthmill_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(hearthmill_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
if(HEARTHMILL_SANITIZE_THREAD)
  if(HEARTHMILL_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot share a build")
  endif()
  target_compile_options(hearthmill_sanitizers INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(hearthmill_sanitizers INTERFACE -fsanitize=thread)
endif()

# Settings every first-party target takes.
add_library(hearthmill_options INTERFACE)
target_link_libraries(hearthmill_options INTERFACE hearthmill_warnings hearthmill_sanitizers)
# Each function and object in its own section, so the executables' links
# (--gc-sections) drop what nothing calls: an idle tray app has most of its
# code resident, because the kernel maps code in chunks around each page run.
target_compile_options(hearthmill_options INTERFACE -ffunction-sections -fdata-sections)

# Line coverage (scripts/coverage): unoptimised, so each line counts where it
# is written.
if(HEARTHMILL_COVERAGE)
  target_compile_options(hearthmill_options INTERFACE --coverage -O0)
  target_link_options(hearthmill_options INTERFACE --coverage)
endif()

# Fuzz builds instrument the libraries too, or libFuzzer sees no coverage in
# the decoders it drives.
if(HEARTHMILL_BUILD_FUZZ)
  target_compile_options(hearthmill_sanitizers INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  target_link_options(hearthmill_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
