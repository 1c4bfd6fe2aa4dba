# Strict warnings and Qt defines for every target of the project.
add_library(seat8426_options INTERFACE)
target_compile_options(seat8426_options INTERFACE
  -Wall -Wextra -pedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
target_compile_definitions(seat8426_options INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_KEYWORDS
  QT_NO_FOREACH
  QT_USE_QSTRINGBUILDER
  QT_DISABLE_DEPRECATED_UP_TO=0x060400)
if(SEAT8426_WERROR)
  target_compile_options(seat8426_options INTERFACE -Werror)
endif()
if(SEAT8426_SANITIZE)
  target_compile_options(seat8426_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(seat8426_options INTERFACE -fsanitize=address,undefined)
endif()
if(SEAT8426_FUZZ)
  # Coverage for libFuzzer in every library; the targets link the driver.
  target_compile_options(seat8426_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  # libstdc++ 12 only declares std::expected when the compiler claims C++20
  # concepts in full; clang implements what <expected> uses (conditionally
  # trivial special members) from 16 on, but announces it only from 19.
  target_compile_options(seat8426_options INTERFACE -Wno-macro-redefined -D__cpp_concepts=202002L)
endif()
