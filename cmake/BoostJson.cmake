# Boost.JSON, used header-only: its own sources are built once here, for the
# client's listing reader and the server's writer alike, since a program that
# links both (a benchmark) would otherwise hold two copies.
find_package(Boost 1.81 REQUIRED)
add_library(seat8426_boost_json STATIC ${CMAKE_CURRENT_LIST_DIR}/BoostJson.cpp)
target_link_libraries(seat8426_boost_json PUBLIC seat8426_options Boost::headers)
